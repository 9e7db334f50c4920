import { describe, expect, it } from 'vitest';
import { createRoster, type NewRosterEntry, type Roster, type RosterEntry } from './roster';

/** Secure storage as the native roster commands behave, with hooks to delay or fail them. */
function fakeStore(initial = '[]') {
  const state = {
    stored: initial as string | null,
    tray: '',
    clipGroupCleared: 0,
    failClipClear: false,
    failSave: false,
    failLoad: null as unknown, // roster_load rejects with this when set
    gate: null as Promise<void> | null, // holds roster_load until opened
  };
  const backend = {
    async rosterLoad() {
      if (state.failLoad !== null) throw state.failLoad;
      const text = state.stored ?? '[]';
      if (state.gate) await state.gate;
      return text;
    },
    async rosterSave(json: string) {
      JSON.parse(json);
      if (state.failSave) throw { kind: 'keyring', message: 'keyring: locked' };
      state.stored = json;
      return null;
    },
    async rosterClear() {
      state.stored = null;
      state.tray = 'Not paired';
      return null;
    },
    async clipGroupClear() {
      state.clipGroupCleared++;
      if (state.failClipClear) throw { kind: 'keyring', message: 'keyring: locked' };
      return null;
    },
    async resetAll() {
      state.stored = null;
      return null;
    },
    async setTrayStatus(text: string) {
      state.tray = text;
      return null;
    },
  };
  let now = 1000;
  const roster = createRoster({ backend, now: () => now });
  return { state, roster, tick: (ms: number) => (now += ms), stored: () => JSON.parse(state.stored ?? '[]') as RosterEntry[] };
}

const entry = (publicKey: string, extra: Partial<NewRosterEntry> = {}): NewRosterEntry => ({
  deviceId: publicKey.toLowerCase().padEnd(16, '0'),
  publicKey,
  label: 'My phone',
  role: 'master',
  sessionId: 'cd'.repeat(32),
  sessionKeys: { masterToSlave: 'a', slaveToMaster: 'b', transcriptHash: 'c' },
  ...extra,
});

describe('loadRoster and findMaster', () => {
  it.each(['[]', '', '{}', '[1,', 'null'])('read %j as an empty roster', async (text) => {
    const { roster } = fakeStore(text);
    expect(await roster.loadRoster()).toEqual([]);
    expect(await roster.findMaster()).toBeUndefined();
  });

  it('read a failing roster_load as an empty roster', async () => {
    const { roster, state } = fakeStore();
    state.gate = Promise.reject(new Error('keyring: no secret service'));
    state.gate.catch(() => undefined);
    expect(await roster.loadRoster()).toEqual([]);
  });

  it('findMaster returns the earlier of two masters and skips slaves and junk', async () => {
    const list = [1, { ...entry('S'), role: 'slave' }, entry('M1'), entry('M2')];
    const { roster } = fakeStore(JSON.stringify(list));
    expect((await roster.findMaster())?.publicKey).toBe('M1');
  });
});

describe('addRosterEntry', () => {
  it('fills pairedAt and default capabilities and stores', async () => {
    const { roster, stored } = fakeStore();
    await roster.addRosterEntry(entry('P'));
    expect(stored()).toEqual([
      {
        ...entry('P'),
        pairedAt: 1000,
        capabilities: { ping: true, pong: true, 'credential-request': true, 'credential-response': true, 'clip-key': true },
      },
    ]);
  });

  it('replaces an entry with the same key: the new one stands last, fresh, without lastSeenAt', async () => {
    const { roster, stored, tick } = fakeStore();
    await roster.addRosterEntry(entry('P', { label: 'old' }));
    await roster.addRosterEntry(entry('Q'));
    await roster.touchRosterEntry('P');
    tick(500);
    await roster.addRosterEntry(entry('P', { label: 'new' }));
    expect(stored().map((e) => [e.publicKey, e.label, e.pairedAt, e.lastSeenAt])).toEqual([
      ['Q', 'My phone', 1000, undefined],
      ['P', 'new', 1500, undefined],
    ]);
  });

  it('keeps fields it does not know, in every entry', async () => {
    const { roster, stored } = fakeStore(JSON.stringify([{ ...entry('Q'), pairedAt: 1, future: { x: 1 } }]));
    await roster.addRosterEntry(entry('P', { note: 'n' }));
    await roster.touchRosterEntry('Q');
    expect(stored().map((e) => [e.future, e.note])).toEqual([
      [{ x: 1 }, undefined],
      [undefined, 'n'],
    ]);
  });

  it('fails without touching the stored list when saving fails', async () => {
    const { roster, state } = fakeStore('[]');
    state.failSave = true;
    await expect(roster.addRosterEntry(entry('P'))).rejects.toMatchObject({ kind: 'keyring' });
    expect(state.stored).toBe('[]');
    expect(state.tray).toBe('');
  });
});

describe('touchRosterEntry', () => {
  it('stamps lastSeenAt on the matching entry; saves the list unchanged when nothing matches', async () => {
    const { roster, stored, tick, state } = fakeStore();
    await roster.addRosterEntry(entry('P'));
    tick(42);
    await roster.touchRosterEntry('P');
    expect(stored()[0]!.lastSeenAt).toBe(1042);
    const before = state.stored;
    await roster.touchRosterEntry('nobody');
    expect(state.stored).toBe(before);
  });
});

describe('a roster that cannot be read', () => {
  const keyringDown = { kind: 'keyring', message: 'keyring: the prompt was dismissed' };
  const ops: [string, (r: Roster) => Promise<void>][] = [
    ['touch of the stored entry', (r) => r.touchRosterEntry('P')],
    ['touch of another key', (r) => r.touchRosterEntry('nobody')],
    ['add of a second phone', (r) => r.addRosterEntry(entry('Q'))],
    ['add replacing the stored entry', (r) => r.addRosterEntry(entry('P'))],
  ];

  it.each(ops)('%s: fails with the read error and keeps the stored roster', async (_name, op) => {
    const { roster, state } = fakeStore();
    await roster.addRosterEntry(entry('P'));
    const before = state.stored;
    state.tray = '';
    state.failLoad = keyringDown;
    await expect(op(roster)).rejects.toBe(keyringDown);
    expect(state.stored).toBe(before);
    expect(state.tray).toBe('');
    state.failLoad = null;
    expect((await roster.findMaster())?.publicKey).toBe('P');
  });

  it('a stored text that is no list: a touch leaves it, an add replaces it', async () => {
    const { roster, state, stored } = fakeStore('{"broken":');
    await roster.touchRosterEntry('P');
    expect(state.stored).toBe('{"broken":');
    await roster.addRosterEntry(entry('P'));
    expect(stored().map((e) => e.publicKey)).toEqual(['P']);
  });
});

describe('clearRoster', () => {
  it('clears the clip group too, and succeeds when that fails', async () => {
    const { roster, state } = fakeStore();
    await roster.addRosterEntry(entry('P'));
    state.failClipClear = true;
    await roster.clearRoster();
    expect([state.stored, state.tray, state.clipGroupCleared]).toEqual([null, 'Not paired', 1]);
  });

  it.each([
    ['clearRoster', (r: Roster) => r.clearRoster()],
    ['resetAll', (r: Roster) => r.resetAll()],
  ])('%s is never undone by a touch that loaded the list before it', async (_name, wipe) => {
    const { roster, state } = fakeStore();
    await roster.addRosterEntry(entry('P'));
    let open!: () => void;
    state.gate = new Promise((r) => (open = r));
    const touch = roster.touchRosterEntry('P'); // held at roster_load
    const wiped = wipe(roster); // the person unpairs or resets meanwhile
    await Promise.resolve();
    open();
    state.gate = null;
    await Promise.all([touch, wiped]);
    expect(state.stored).toBeNull();
  });

  it('keeps the queue going after a failed operation', async () => {
    const { roster, state } = fakeStore();
    state.failSave = true;
    await expect(roster.touchRosterEntry('P')).rejects.toBeDefined();
    state.failSave = false;
    await roster.addRosterEntry(entry('P'));
    expect((await roster.findMaster())?.publicKey).toBe('P');
  });
});
