import { describe, expect, it, vi } from 'vitest';
import type { Settings } from '../shared/types';
import { ClipSyncController, type ClipSyncControllerDeps, type ManagedSync } from './controller';
import type { ClipSyncState } from './manager';
import type { ClipTile } from './tiles';

const settings: Settings = {
  relay_url: 'http://127.0.0.1:3100',
  hotkey: 'Ctrl+Alt+F',
  clipboard_clear_secs: 30,
  theme: 'system',
  start_on_login: true,
  clipboard_sync: false,
};

function harness(stored: Partial<Settings> = {}) {
  const log: string[] = [];
  let record: Settings = { ...settings, ...stored };
  const faults: Partial<Record<'load' | 'save' | 'start' | 'stop', unknown>> = {};
  const captures = new Set<(payload: unknown) => void>();
  let hooks!: { onTiles(tiles: ClipTile[]): void; onState(state: ClipSyncState): void };
  const gates: { managerOn?: Promise<void> } = {};
  const manager: ManagedSync & { offers: unknown[][] } = {
    offers: [],
    async setEnabled(on) {
      log.push(`manager ${on}`);
      if (on) await gates.managerOn;
    },
    async offerCapture(kind, value) {
      manager.offers.push([kind, value]);
      if (kind === 'other') throw new Error('must not escape');
      return 'uploaded';
    },
    place: async (itemId) => itemId === 'i-1',
    async forgetGroup() {
      log.push('manager forget');
    },
  };
  const deps: ClipSyncControllerDeps = {
    async settingsLoad() {
      if (faults.load) throw faults.load;
      return { ...record };
    },
    async settingsUpdate(changes) {
      if (faults.save) throw faults.save;
      log.push(`save ${JSON.stringify(changes)}`);
      record = { ...record, ...changes };
      return null;
    },
    async clipWatchStart() {
      log.push('watch start');
      if (faults.start) throw faults.start;
      return null;
    },
    async clipWatchStop() {
      log.push('watch stop');
      if (faults.stop) throw faults.stop;
      return null;
    },
    listenCapture(cb) {
      captures.add(cb);
      log.push('listen');
      return () => {
        captures.delete(cb);
        log.push('unlisten');
      };
    },
    createManager(h) {
      hooks = h;
      log.push('create manager');
      return manager;
    },
  };
  const controller = new ClipSyncController(deps);
  return {
    controller,
    log,
    faults,
    gates,
    manager,
    captures,
    record: () => record,
    hooks: () => hooks,
    emit: (payload: unknown) => [...captures].forEach((cb) => cb(payload)),
  };
}

describe('init at popup start', () => {
  it('switches sync on without saving when the setting is on', async () => {
    const h = harness({ clipboard_sync: true });
    await h.controller.init();
    expect(h.log).toEqual(['create manager', 'manager true', 'watch start', 'listen']);
  });

  it.each([
    ['the setting is off', {}, undefined],
    ['the settings cannot be read', { clipboard_sync: true }, { kind: 'keyring', message: 'keyring: locked' }],
  ])('does nothing when %s', async (_name, stored, fault) => {
    const h = harness(stored);
    if (fault) h.faults.load = fault;
    await h.controller.init();
    expect(h.log).toEqual([]);
  });

  it('never fails, even when the watcher cannot start', async () => {
    const h = harness({ clipboard_sync: true });
    h.faults.start = 'command clip_watch_start not found';
    await expect(h.controller.init()).resolves.toBeUndefined();
  });
});

describe('setEnabled', () => {
  it('on: saves the setting beside the others, then manager, watcher and capture subscription', async () => {
    const h = harness();
    await h.controller.setEnabled(true);
    expect(h.log).toEqual(['save {"clipboard_sync":true}', 'create manager', 'manager true', 'watch start', 'listen']);
    expect(h.record()).toEqual({ ...settings, clipboard_sync: true });
    await h.controller.setEnabled(true);
    expect(h.log.filter((l) => l === 'listen')).toHaveLength(1);
  });

  it('off: saves, manager off, watcher stopped (a failure ignored), subscription ended', async () => {
    const h = harness();
    await h.controller.setEnabled(true);
    h.log.length = 0;
    h.faults.stop = { kind: 'other', message: 'stop failed' };
    await h.controller.setEnabled(false);
    expect(h.log).toEqual(['save {"clipboard_sync":false}', 'manager false', 'watch stop', 'unlisten']);
    expect(h.captures.size).toBe(0);
  });

  it('a failing settings write fails before anything else happens', async () => {
    const h = harness();
    const fault = { kind: 'keyring', message: 'keyring: write refused' };
    h.faults.save = fault;
    await expect(h.controller.setEnabled(true)).rejects.toEqual(fault);
    expect(h.log).toEqual([]);
  });

  it('a watcher that cannot start fails the switch without a subscription', async () => {
    const h = harness();
    h.faults.start = { kind: 'other', message: 'no clipboard' };
    await expect(h.controller.setEnabled(true)).rejects.toEqual(h.faults.start);
    expect(h.captures.size).toBe(0);
  });

  it('on then off in quick succession: off is stored and the watcher ends stopped', async () => {
    const h = harness();
    let release!: () => void;
    h.gates.managerOn = new Promise((r) => (release = r));
    const on = h.controller.setEnabled(true);
    const off = h.controller.setEnabled(false);
    await off;
    release();
    await on;
    expect(h.record().clipboard_sync).toBe(false);
    expect(h.log.filter((l) => l.startsWith('save'))).toEqual(['save {"clipboard_sync":true}', 'save {"clipboard_sync":false}']);
    expect(h.log).not.toContain('watch start');
    expect(h.captures.size).toBe(0);
  });
});

describe('captures', () => {
  it.each([
    [{ kind: 'text', text: 'hi' }, ['text', { text: 'hi', imageB64: undefined }]],
    [{ kind: 'image', imageB64: 'AAAA' }, ['image', { text: undefined, imageB64: 'AAAA' }]],
    [{ kind: 'image', tooLarge: true }, ['image', { tooLarge: true }]],
    [{ kind: 'file', text: 'x' }, ['other', { text: 'x', imageB64: undefined }]],
    [null, ['other', { text: undefined, imageB64: undefined }]],
    ['text', ['other', { text: undefined, imageB64: undefined }]],
  ])('hands %o to the manager as %o', async (payload, offer) => {
    const h = harness();
    await h.controller.setEnabled(true);
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    h.emit(payload);
    await new Promise((r) => setTimeout(r, 10));
    process.off('unhandledRejection', unhandled);
    expect(h.manager.offers).toEqual([offer]);
    expect(unhandled).not.toHaveBeenCalled();
  });

  it('reach nobody once sync is off', async () => {
    const h = harness();
    await h.controller.setEnabled(true);
    await h.controller.setEnabled(false);
    h.emit({ kind: 'text', text: 'late' });
    expect(h.manager.offers).toEqual([]);
  });
});

describe('snapshots', () => {
  it('are new objects on each change, keep the unchanged member, and skip repeats', async () => {
    const h = harness();
    const seen: unknown[] = [];
    const unsubscribe = h.controller.subscribe((s) => seen.push(s));
    const first = h.controller.getSnapshot();
    expect(first).toEqual({ state: { enabled: false, onCount: 0, hasKey: false }, tiles: [] });
    h.controller.ensureManager();
    h.hooks().onState({ enabled: true, onCount: 2, hasKey: true });
    const second = h.controller.getSnapshot();
    expect(second).not.toBe(first);
    expect(second.tiles).toBe(first.tiles);
    h.hooks().onState({ enabled: true, onCount: 2, hasKey: true });
    expect(h.controller.getSnapshot()).toBe(second);
    const tiles: ClipTile[] = [{ itemId: 'i-1', kind: 'text', text: 'x', createdAt: 1, expiresAt: 2 }];
    h.hooks().onTiles(tiles);
    expect(h.controller.getSnapshot()).toEqual({ state: second.state, tiles });
    expect(h.controller.getSnapshot().state).toBe(second.state);
    expect(seen).toHaveLength(2);
    unsubscribe();
    h.hooks().onTiles([]);
    expect(seen).toHaveLength(2);
  });

  it('place is false before a manager exists, else the manager’s answer', async () => {
    const h = harness();
    expect(await h.controller.place('i-1')).toBe(false);
    h.controller.ensureManager();
    expect([await h.controller.place('i-1'), await h.controller.place('i-2')]).toEqual([true, false]);
  });
});

describe('after unpair and reset', () => {
  it('unpairing drops the group and leaves the switch and the watcher as they were', async () => {
    const h = harness({ clipboard_sync: true });
    await h.controller.init();
    h.log.length = 0;
    await h.controller.unpaired();
    expect(h.log).toEqual(['manager forget']);
    expect(h.captures.size).toBe(1);
  });

  it('a reset drops the group and switches sync off without saving (the setting is already gone)', async () => {
    const h = harness({ clipboard_sync: true });
    await h.controller.init();
    h.log.length = 0;
    await h.controller.reset();
    expect(h.log).toEqual(['manager forget', 'manager false', 'watch stop', 'unlisten']);
    expect(h.captures.size).toBe(0);
  });

  it('before sync was ever used there is nothing to forget', async () => {
    const h = harness();
    await h.controller.unpaired();
    await h.controller.reset();
    expect(h.log).toEqual([]);
  });
});
