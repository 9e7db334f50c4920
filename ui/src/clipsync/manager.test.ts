// The manager on a fake clock, fake timers and a fake group on a fake relay;
// the crypto is real, so tiles come from items sealed as another device would.
import { createDecipheriv } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { CLIP_MAX_AGE_MS, CLIP_MAX_SKEW_MS, encryptClipItem, type ClipBinding } from './clipCrypto';
import type { ClipGroup } from './clipGroup';
import { parseClipKey } from './clipGroup';
import { ClipSyncManager, type ClipSyncDeps, type ClipSyncState, type LineupMode, type UploadItem } from './manager';
import type { ClipTile } from './tiles';

const SELF = 'SELF-KEY';
const OTHER = 'OTHER-KEY';
const T0 = 1_700_000_000_000;
const keyOf = (fill: number) => Buffer.alloc(32, fill).toString('base64');
const group = (keyEpoch = 2, fill = 2, groupId = 'g'): ClipGroup => ({ groupId, cgk: keyOf(fill), keyEpoch });

interface Options {
  stored?: ClipGroup | null;
  onCount?: number;
  /** Most cases here are about what a listing does, not how often; the held loop has its own block. */
  lineup?: LineupMode;
}

function harness(opts: Options = {}) {
  let clock = T0;
  const timers = new Map<number, { run: () => void; everyMs: number }>();
  let nextTimer = 1;
  const calls: string[] = [];
  const puts: UploadItem[] = [];
  const placed: ClipTile[] = [];
  const states: ClipSyncState[] = [];
  const tileLists: ClipTile[][] = [];
  const relay = { items: [] as Record<string, unknown>[], onCount: opts.onCount ?? 2, holds: [] as (() => void)[] };
  /** Answers every held listing, as a put or the end of the hold does. */
  const wakeHolds = () => relay.holds.splice(0).forEach((r) => r());
  const keys: unknown[][] = [];
  const faults: Partial<Record<'presence' | 'put' | 'list' | 'getGroup' | 'place' | 'accept' | 'thumbnail', unknown>> = {};
  const thumbnailsAsked: string[] = [];
  let stored: ClipGroup | null = opts.stored === undefined ? group() : opts.stored;
  let ids = 0;
  const gates: Partial<Record<'presence' | 'list' | 'keys', Promise<void>>> = {};

  const fail = (what: keyof typeof faults) => {
    if (faults[what] !== undefined) throw faults[what];
  };
  const deps: ClipSyncDeps = {
    role: 'companion',
    async presence(groupId, on) {
      calls.push(`presence ${groupId} ${on}`);
      await gates.presence;
      fail('presence');
      return relay.onCount;
    },
    async put(item) {
      calls.push(`put ${item.kind}`);
      fail('put');
      puts.push(item);
      return null;
    },
    async list(groupId, held) {
      calls.push(held ? `list ${groupId} held ${held.newest}` : `list ${groupId}`);
      await gates.list;
      // As the relay does: held while the caller already has the newest item.
      const newest = () => (relay.items[relay.items.length - 1]?.itemId as string | undefined) ?? '';
      if (held && newest() === held.newest) await new Promise<void>((r) => relay.holds.push(r));
      fail('list');
      return [...relay.items];
    },
    async getGroup() {
      fail('getGroup');
      return stored;
    },
    selfOrigin: async () => SELF,
    async place(tile) {
      fail('place');
      placed.push(tile);
      return true;
    },
    // Stands in for the native strict decoder: only "PNG" text is accepted.
    async thumbnail(imageB64) {
      thumbnailsAsked.push(imageB64);
      fail('thumbnail');
      return imageB64.startsWith('iVBOR') ? `thumb of ${imageB64}` : null;
    },
    newItemId: () => `d-${++ids}`,
    async pollClipKeys() {
      await gates.keys;
      return keys.shift() ?? [];
    },
    async acceptClipKey(payload) {
      fail('accept');
      const next = parseClipKey(payload);
      if (!next) return null;
      if (stored && stored.groupId === next.groupId && stored.keyEpoch > next.keyEpoch) return stored;
      stored = next;
      return next;
    },
    onTiles: (tiles) => tileLists.push(tiles),
    onState: (state) => states.push(state),
    now: () => clock,
    setTimer(run, everyMs) {
      const id = nextTimer++;
      timers.set(id, { run, everyMs });
      return id;
    },
    clearTimer: (id) => void timers.delete(id as number),
  };
  const manager = new ClipSyncManager(deps, { lineup: opts.lineup ?? 'interval' });
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return {
    manager,
    deps,
    relay,
    calls,
    puts,
    placed,
    states,
    tileLists,
    faults,
    thumbnailsAsked,
    keys,
    gates,
    timers,
    setStored: (g: ClipGroup | null) => (stored = g),
    stored: () => stored,
    advance: (ms: number) => (clock += ms),
    now: () => clock,
    /** Runs every timer with that interval once and lets its work finish. */
    async fire(everyMs: number) {
      for (const t of [...timers.values()]) if (t.everyMs === everyMs) t.run();
      for (let i = 0; i < 20; i++) await settle();
    },
    /** An item as another device uploads it and the relay lists it. */
    async share(
      text: string,
      o: { g?: ClipGroup; origin?: string; createdAt?: number; ttl?: number; image?: boolean; itemId?: string; bind?: false | Partial<ClipBinding> } = {},
    ) {
      const g = o.g ?? stored ?? group();
      const createdAt = o.createdAt ?? clock;
      const content = o.image ? ({ kind: 'image', imageB64: text } as const) : ({ kind: 'text', text } as const);
      const itemId = o.itemId ?? `i-${relay.items.length + 1}`;
      // A current sender binds the item to its group, id and time; an older one (bind: false) does not.
      const binding = o.bind === false ? undefined : { groupId: g.groupId, itemId, sentAt: createdAt, ...o.bind };
      const item = {
        groupId: g.groupId,
        itemId,
        keyEpoch: g.keyEpoch,
        kind: content.kind,
        ciphertext: await encryptClipItem(g.cgk, g.keyEpoch, content, binding),
        origin: o.origin ?? OTHER,
        createdAt,
        expiresAt: createdAt + (o.ttl ?? 60_000),
      };
      relay.items.push(item);
      wakeHolds();
      for (let i = 0; i < 20; i++) await settle();
      return item;
    },
    /** The relay's hold ends with nothing newer. */
    async endHolds() {
      wakeHolds();
      for (let i = 0; i < 20; i++) await settle();
    },
  };
}

function openUpload(item: UploadItem, g: ClipGroup): string {
  if (item.kind === 'unsynced') throw new Error('no ciphertext');
  const raw = Buffer.from(item.ciphertext, 'base64');
  const d = createDecipheriv('aes-256-gcm', Buffer.from(g.cgk, 'base64'), raw.subarray(0, 12));
  d.setAuthTag(raw.subarray(raw.length - 16));
  return Buffer.concat([d.update(raw.subarray(12, raw.length - 16)), d.final()]).toString('utf8');
}

const last = <T>(list: T[]) => list[list.length - 1];

describe('switching sync on and off', () => {
  it('on with a stored group: presence, a listing, then three repeating timers', async () => {
    const h = harness();
    await h.manager.setEnabled(true);
    expect(h.calls).toEqual(['presence g true', 'list g']);
    expect([...h.timers.values()].map((t) => t.everyMs).sort()).toEqual([20_000, 5_000, 5_000].sort());
    expect(h.states[0]).toEqual({ enabled: true, onCount: 0, hasKey: false });
    expect(last(h.states)).toEqual({ enabled: true, onCount: 2, hasKey: true });
    await h.manager.setEnabled(true);
    expect(h.calls).toHaveLength(2);
  });

  it('off: timers stopped, tiles cleared, presence withdrawn, count 0', async () => {
    const h = harness();
    await h.share('hello');
    await h.manager.setEnabled(true);
    expect(last(h.tileLists)).toHaveLength(1);
    await h.manager.setEnabled(false);
    expect(h.timers.size).toBe(0);
    expect(last(h.tileLists)).toEqual([]);
    expect(last(h.calls)).toBe('presence g false');
    expect(h.manager.getState()).toEqual({ enabled: false, onCount: 0, hasKey: true });
    await h.fire(5_000);
    expect(last(h.calls)).toBe('presence g false');
  });

  it('on without a key: idle but for key polls, until a clip-key arrives', async () => {
    const h = harness({ stored: null });
    await h.manager.setEnabled(true);
    expect(h.calls).toEqual([]);
    expect(h.manager.getState()).toEqual({ enabled: true, onCount: 0, hasKey: false });
    await h.fire(20_000);
    expect(h.calls).toEqual([]);
    h.keys.push([{ groupId: 'g', cgk: keyOf(4), keyEpoch: 1 }]);
    await h.fire(5_000);
    expect(h.manager.getState()).toEqual({ enabled: true, onCount: 2, hasKey: true });
    expect(h.calls).toContain('presence g true');
  });

  it('a failing group load on switch-on puts the switch back and fails; switch-off still goes through', async () => {
    const h = harness();
    h.faults.getGroup = { kind: 'keyring', message: 'keyring: locked' };
    await expect(h.manager.setEnabled(true)).rejects.toEqual(h.faults.getGroup);
    expect(h.manager.getState().enabled).toBe(false);
    expect(h.timers.size).toBe(0);
    delete h.faults.getGroup;
    await h.manager.setEnabled(true);
    h.faults.getGroup = { kind: 'keyring', message: 'keyring: locked' };
    await h.manager.setEnabled(false);
    expect(h.manager.getState()).toEqual({ enabled: false, onCount: 0, hasKey: true });
    expect(h.timers.size).toBe(0);
    expect(last(h.calls)).toBe('presence g false');
  });

  it('a switch-on overtaken by a switch-off leaves no timers and no count', async () => {
    const h = harness();
    let release!: () => void;
    h.gates.presence = new Promise((r) => (release = r));
    const on = h.manager.setEnabled(true);
    await new Promise((r) => setTimeout(r, 0));
    const off = h.manager.setEnabled(false);
    release();
    await Promise.all([on, off]);
    expect(h.timers.size).toBe(0);
    expect(h.manager.getState()).toEqual({ enabled: false, onCount: 0, hasKey: true });
  });

  it('with no network: stays on, count 0, and the timers keep trying', async () => {
    const h = harness();
    h.faults.presence = { kind: 'relay', message: 'relay: could not connect' };
    h.faults.list = h.faults.presence;
    await h.manager.setEnabled(true);
    expect(h.manager.getState()).toEqual({ enabled: true, onCount: 0, hasKey: true });
    expect(h.timers.size).toBe(3);
    delete h.faults.presence;
    await h.fire(20_000);
    expect(h.manager.getState().onCount).toBe(2);
  });
});

describe('offerCapture', () => {
  const threeByte = 'ह'; // U+0939, three bytes in UTF-8
  const emoji = '😀'; // a surrogate pair, four bytes
  it.each([
    ['a short text', 'text', { text: 'hello' }, 'uploaded', 'text'],
    ['exactly 65,536 UTF-8 bytes', 'text', { text: 'a'.repeat(65_536) }, 'uploaded', 'text'],
    ['65,537 bytes', 'text', { text: 'a'.repeat(65_537) }, 'unsynced', 'unsynced'],
    ['30,000 characters of a three-byte script', 'text', { text: threeByte.repeat(30_000) }, 'unsynced', 'unsynced'],
    ['16,384 emoji (65,536 bytes)', 'text', { text: emoji.repeat(16_384) }, 'uploaded', 'text'],
    ['16,384 emoji and one letter', 'text', { text: emoji.repeat(16_384) + 'a' }, 'unsynced', 'unsynced'],
    ['an image of 3,145,728 Base64 characters', 'image', { imageB64: 'A'.repeat(3_145_728) }, 'uploaded', 'image'],
    ['an image one character longer', 'image', { imageB64: 'A'.repeat(3_145_729) }, 'unsynced', 'unsynced'],
    ['an image whose PNG the watcher found too large', 'image', { tooLarge: true }, 'unsynced', 'unsynced'],
    ['a too-large mark that is not true', 'image', { tooLarge: 'yes' }, 'skipped', null],
    ['a too-large mark on a text', 'text', { text: 'small', tooLarge: true }, 'uploaded', 'text'],
    ['an empty text', 'text', { text: '' }, 'skipped', null],
    ['a text capture without text', 'text', { imageB64: 'AAAA' }, 'skipped', null],
    ['an image capture without image', 'image', { text: 'x' }, 'skipped', null],
    ['another kind', 'other', { text: 'x' }, 'skipped', null],
  ] as const)('%s → %s', async (_name, kind, value, outcome, putKind) => {
    const h = harness();
    await h.manager.setEnabled(true);
    expect(await h.manager.offerCapture(kind, value)).toBe(outcome);
    expect(h.puts.map((p) => p.kind)).toEqual(putKind ? [putKind] : []);
  }, 30_000); // sealing a 3 MiB image is real work on a loaded machine

  it('uploads the content sealed under the group key, bound inside to its group, id and time', async () => {
    const h = harness();
    await h.manager.setEnabled(true);
    await h.manager.offerCapture('text', { text: 'secret-free text' });
    await h.manager.offerCapture('image', { imageB64: 'iVBORw0KGgo=' });
    const [text, image] = h.puts;
    expect(text).toMatchObject({ groupId: 'g', itemId: 'd-1', keyEpoch: 2, kind: 'text' });
    expect(Object.keys(text!)).toEqual(['groupId', 'itemId', 'keyEpoch', 'kind', 'ciphertext']);
    expect(openUpload(text!, group())).toBe(`{"v":1,"keyEpoch":2,"kind":"text","text":"secret-free text","groupId":"g","itemId":"d-1","sentAt":${T0}}`);
    expect(openUpload(image!, group())).toBe(`{"v":1,"keyEpoch":2,"kind":"image","imageB64":"iVBORw0KGgo=","groupId":"g","itemId":"d-2","sentAt":${T0}}`);
  });

  it('marks a too-large capture with its reason and no content, every time', async () => {
    const h = harness();
    await h.manager.setEnabled(true);
    const big = { text: 'x'.repeat(70_000) };
    expect([await h.manager.offerCapture('text', big), await h.manager.offerCapture('text', big)]).toEqual(['unsynced', 'unsynced']);
    expect(h.puts).toEqual([
      { groupId: 'g', itemId: 'd-1', keyEpoch: 2, kind: 'unsynced', reason: 'Too large' },
      { groupId: 'g', itemId: 'd-2', keyEpoch: 2, kind: 'unsynced', reason: 'Too large' },
    ]);
  });

  it.each([
    ['sync is off', { on: false, onCount: 2, stored: group() }, 'skipped'],
    ['no key is stored', { on: true, onCount: 2, stored: null }, 'skipped'],
    ['presence never answered (count 0)', { on: true, onCount: 0, stored: group() }, 'gated'],
    ['only this device is present (count 1)', { on: true, onCount: 1, stored: group() }, 'uploaded'],
  ])('when %s → %s', async (_name, s, outcome) => {
    const h = harness({ stored: s.stored, onCount: s.onCount });
    if (s.on) await h.manager.setEnabled(true);
    expect(await h.manager.offerCapture('text', { text: 'x' })).toBe(outcome);
    expect(h.puts).toHaveLength(outcome === 'uploaded' ? 1 : 0);
  });

  it('suppresses the same content for 15 s, also after a failed upload', async () => {
    const h = harness();
    await h.manager.setEnabled(true);
    h.faults.put = { kind: 'relay', message: 'relay: 413' };
    expect(await h.manager.offerCapture('text', { text: 'again' })).toBe('uploaded');
    delete h.faults.put;
    h.advance(14_999);
    expect(await h.manager.offerCapture('text', { text: 'again' })).toBe('suppressed');
    expect(await h.manager.offerCapture('text', { text: 'other' })).toBe('uploaded');
    h.advance(1);
    expect(await h.manager.offerCapture('text', { text: 'again' })).toBe('uploaded');
    expect(h.puts).toHaveLength(2);
  });

  it('lists again right after an upload', async () => {
    const h = harness();
    await h.manager.setEnabled(true);
    h.calls.length = 0;
    await h.manager.offerCapture('text', { text: 'x' });
    await new Promise((r) => setTimeout(r, 0));
    expect(h.calls).toEqual(['put text', 'list g']);
  });
});

describe('tiles from the listing', () => {
  it('shows the other devices’ items newest first, never this device’s own or expired ones', async () => {
    const h = harness();
    await h.share('older', { createdAt: T0 - 5_000 });
    await h.share('newer', { createdAt: T0 - 1_000 });
    await h.share('mine', { origin: SELF });
    await h.share('expired', { createdAt: T0 - 60_000 });
    await h.share('iVBORw0KGgo=', { image: true, createdAt: T0 - 3_000 });
    h.relay.items.push({ itemId: 'm-1', kind: 'unsynced', reason: 'Too large', origin: OTHER, createdAt: T0 - 2_000, expiresAt: T0 + 58_000 });
    h.relay.items.push({ itemId: 'm-2', kind: 'unsynced', origin: OTHER, createdAt: T0 - 4_000, expiresAt: T0 + 56_000 });
    await h.manager.setEnabled(true);
    expect(last(h.tileLists)!.map((t) => [t.itemId, t.kind, 'text' in t ? t.text : 'reason' in t ? t.reason : t.thumbB64])).toEqual([
      ['i-2', 'text', 'newer'],
      ['m-1', 'unsynced', 'Too large'],
      ['i-5', 'image', 'thumb of iVBORw0KGgo='],
      ['m-2', 'unsynced', 'Not synced'],
      ['i-1', 'text', 'older'],
    ]);
  });

  it('skips items of another epoch, another key, no ciphertext, or no usable fields', async () => {
    const h = harness();
    await h.share('old epoch', { g: group(1, 2) });
    await h.share('wrong key', { g: group(2, 9) });
    h.relay.items.push({ itemId: 'x', kind: 'text', origin: OTHER, createdAt: T0, expiresAt: T0 + 60_000 });
    h.relay.items.push({ itemId: 'y', kind: 'text', ciphertext: 'AAAA', origin: OTHER, createdAt: 'soon', expiresAt: T0 + 60_000 });
    h.relay.items.push(null as never, 'junk' as never);
    const good = await h.share('good');
    await h.manager.setEnabled(true);
    expect(last(h.tileLists)!.map((t) => t.itemId)).toEqual([good.itemId]);
  });

  // Markers are not sealed: the relay, or anyone who knows the group id, can list one.
  it.each([
    ['this program’s own reason', 'Too large', 'Too large'],
    ['words of someone else', 'Your phone was reset — call +1 555 0100', 'Not synced'],
    ['no reason', undefined, 'Not synced'],
    ['a reason that is no text', { html: '<b>' }, 'Not synced'],
  ])('a marker with %s reads as the program’s own text', async (_name, reason, shown) => {
    const h = harness();
    h.relay.items.push({ itemId: 'm-1', kind: 'unsynced', reason, origin: OTHER, createdAt: T0, expiresAt: T0 + 60_000 });
    await h.manager.setEnabled(true);
    expect(last(h.tileLists)).toEqual([{ itemId: 'm-1', kind: 'unsynced', reason: shown, createdAt: T0, expiresAt: T0 + 60_000 }]);
  });

  it('shows none of the items listed under one id, so a click can never place another', async () => {
    const h = harness();
    await h.share('genuine', { itemId: 'twice', bind: false });
    await h.share('planted', { itemId: 'twice', bind: false, createdAt: T0 - 1 });
    h.relay.items.push({ itemId: 'once', kind: 'unsynced', origin: OTHER, createdAt: T0, expiresAt: T0 + 60_000 });
    h.relay.items.push({ itemId: 'once', kind: 'unsynced', origin: SELF, createdAt: T0, expiresAt: T0 + 60_000 });
    const other = await h.share('another');
    await h.manager.setEnabled(true);
    expect(last(h.tileLists)!.map((t) => t.itemId)).toEqual([other.itemId]);
    expect(await h.manager.place('twice')).toBe(false);
    expect(h.placed).toEqual([]);
  });

  it.each([
    ['an older sender’s item, without binding', { bind: false as const }, true],
    ['a bound item just sent', {}, true],
    ['a bound item as old as allowed', { bind: { sentAt: T0 - CLIP_MAX_AGE_MS } }, true],
    ['a bound item from a clock as far ahead as allowed', { bind: { sentAt: T0 + CLIP_MAX_SKEW_MS } }, true],
    ['an item sent longer ago (replayed)', { bind: { sentAt: T0 - CLIP_MAX_AGE_MS - 1 } }, false],
    ['an item from further ahead', { bind: { sentAt: T0 + CLIP_MAX_SKEW_MS + 1 } }, false],
    ['an item moved to another id', { bind: { itemId: 'i-99' } }, false],
    ['an item moved from another group', { bind: { groupId: 'other-group' } }, false],
  ])('%s: shown %s', async (_name, o, shown) => {
    const h = harness();
    await h.share('payload', o);
    await h.manager.setEnabled(true);
    expect(last(h.tileLists)!.map((t) => ('text' in t ? t.text : ''))).toEqual(shown ? ['payload'] : []);
  });

  it('draws images from the native thumbnail, shows none the native decoder refused, and asks once per image', async () => {
    const h = harness();
    await h.share('iVBORw0KGgo=', { image: true });
    await h.share('R0lGODlhAQABAAAAACw=', { image: true, createdAt: T0 - 1 }); // a GIF
    await h.manager.setEnabled(true);
    expect(last(h.tileLists)).toEqual([
      expect.objectContaining({ kind: 'image', imageB64: 'iVBORw0KGgo=', thumbB64: 'thumb of iVBORw0KGgo=' }),
    ]);
    await h.fire(5_000);
    await h.fire(5_000);
    expect(h.thumbnailsAsked).toEqual(['iVBORw0KGgo=', 'R0lGODlhAQABAAAAACw=']);
  });

  it('an image whose thumbnail could not be asked for waits for the next listing', async () => {
    const h = harness();
    await h.share('iVBORw0KGgo=', { image: true });
    h.faults.thumbnail = { kind: 'other', message: 'the bridge went away' };
    await h.manager.setEnabled(true);
    expect(last(h.tileLists)).toEqual([]);
    delete h.faults.thumbnail;
    await h.fire(5_000);
    expect(last(h.tileLists)!.map((t) => t.kind)).toEqual(['image']);
  });

  it('after a key rotation, items under the old key no longer become tiles', async () => {
    const h = harness({ stored: group(2, 2) });
    await h.share('before rotation');
    await h.manager.setEnabled(true);
    expect(last(h.tileLists)).toHaveLength(1);
    h.keys.push([{ groupId: 'g', cgk: keyOf(3), keyEpoch: 3 }]);
    await h.fire(5_000); // key poll and listing share the interval
    await h.fire(5_000);
    expect(h.manager.getState().hasKey).toBe(true);
    expect(last(h.tileLists)).toEqual([]);
    await h.share('after rotation');
    await h.fire(5_000);
    expect(last(h.tileLists)!.map((t) => ('text' in t ? t.text : ''))).toEqual(['after rotation']);
  });

  it('a failed listing only drops expired tiles, and says so only when something went', async () => {
    const h = harness();
    await h.share('short', { ttl: 4_000 });
    await h.share('long', { ttl: 60_000 });
    await h.manager.setEnabled(true);
    const lists = h.tileLists.length;
    h.faults.list = { kind: 'relay', message: 'relay: timed out' };
    await h.fire(5_000);
    expect(h.tileLists).toHaveLength(lists);
    h.advance(4_000);
    await h.fire(5_000);
    expect(last(h.tileLists)!.map((t) => ('text' in t ? t.text : ''))).toEqual(['long']);
  });

  it('a listing that finishes after sync went off brings no tiles back', async () => {
    const h = harness();
    await h.share('late');
    await h.manager.setEnabled(true);
    let release!: () => void;
    h.gates.list = new Promise((r) => (release = r));
    const listing = h.manager.refreshLineup();
    await h.manager.setEnabled(false);
    release();
    await listing;
    expect(last(h.tileLists)).toEqual([]);
  });
});

describe('keys and presence', () => {
  it('ignores invalid keys and older epochs; emits and renews presence when keys arrive', async () => {
    const h = harness({ stored: group(5, 5) });
    await h.manager.setEnabled(true);
    h.calls.length = 0;
    h.keys.push([
      { groupId: 'g', cgk: Buffer.alloc(31, 1).toString('base64'), keyEpoch: 9 },
      { groupId: 'g', cgk: keyOf(4), keyEpoch: 4 },
      { groupId: 'g', cgk: keyOf(6), keyEpoch: 1.5 },
    ]);
    await h.manager.pullKeys();
    expect(h.stored()).toEqual(group(5, 5));
    expect(h.calls).toEqual(['presence g true']);
  });

  it('a key that cannot be stored yet is tried again at the next poll, not lost', async () => {
    const h = harness({ stored: group(1, 1) });
    await h.manager.setEnabled(true);
    h.keys.push([{ groupId: 'g', cgk: keyOf(2), keyEpoch: 2 }]);
    h.faults.accept = { kind: 'keyring', message: 'keyring: locked' };
    await h.manager.pullKeys();
    expect(h.stored()).toEqual(group(1, 1));
    delete h.faults.accept;
    await h.manager.pullKeys();
    expect(h.stored()).toEqual({ groupId: 'g', cgk: keyOf(2), keyEpoch: 2 });
  });

  it('a failed renewal keeps the last count; a late answer after switch-off does not restore it', async () => {
    const h = harness();
    await h.manager.setEnabled(true);
    h.faults.presence = { kind: 'relay', message: 'relay: 503' };
    await h.manager.heartbeat();
    expect(h.manager.getState().onCount).toBe(2);
    delete h.faults.presence;
    let release!: () => void;
    h.gates.presence = new Promise((r) => (release = r));
    const renewal = h.manager.heartbeat();
    const off = h.manager.setEnabled(false);
    release();
    await Promise.all([renewal, off]);
    expect(h.manager.getState().onCount).toBe(0);
  });
});

describe('forgetting the pairing (unpair, reset)', () => {
  const hold = () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    return { gate, release };
  };

  it('drops group, tiles and count, withdraws presence, and shares nothing until a new pairing’s key', async () => {
    const h = harness();
    await h.share('from the other desktop');
    await h.manager.setEnabled(true);
    expect(last(h.tileLists)).toHaveLength(1);
    h.calls.length = 0;
    h.setStored(null); // the unpair cleared the stored record
    await h.manager.forgetGroup();
    expect(h.calls).toEqual(['presence g false']);
    expect(last(h.tileLists)).toEqual([]);
    expect(h.manager.getState()).toEqual({ enabled: true, onCount: 0, hasKey: false });

    h.calls.length = 0;
    await h.fire(20_000);
    await h.fire(5_000);
    expect(await h.manager.offerCapture('text', { text: 'after unpair' })).toBe('skipped');
    expect(h.calls).toEqual([]);

    h.keys.push([{ groupId: 'g2', cgk: keyOf(9), keyEpoch: 1 }]);
    await h.manager.pullKeys();
    expect(h.manager.getState()).toEqual({ enabled: true, onCount: 2, hasKey: true });
    expect(await h.manager.offerCapture('text', { text: 'paired again' })).toBe('uploaded');
    expect(last(h.puts).groupId).toBe('g2');
  });

  it('answers of work begun before bring nothing of the old group back', async () => {
    const h = harness();
    await h.share('late');
    await h.manager.setEnabled(true);
    expect(last(h.tileLists)).toHaveLength(1);

    const list = hold();
    const presence = hold();
    const keys = hold();
    h.gates.list = list.gate;
    h.gates.presence = presence.gate;
    h.gates.keys = keys.gate;
    h.keys.push([{ groupId: 'g', cgk: keyOf(3), keyEpoch: 3 }]);
    const work = [h.manager.refreshLineup(), h.manager.heartbeat(), h.manager.pullKeys()];
    await new Promise((r) => setTimeout(r, 0));
    h.setStored(null);
    const forgetting = h.manager.forgetGroup();
    list.release();
    presence.release();
    keys.release();
    await Promise.all([...work, forgetting]);
    expect(last(h.tileLists)).toEqual([]);
    expect(h.manager.getState()).toEqual({ enabled: true, onCount: 0, hasKey: false });
    expect(h.stored()).toBeNull();
  });

  it('a key left unstored before the unpair is not stored after it', async () => {
    const h = harness({ stored: group(1, 1) });
    await h.manager.setEnabled(true);
    h.keys.push([{ groupId: 'g', cgk: keyOf(2), keyEpoch: 2 }]);
    h.faults.accept = { kind: 'keyring', message: 'keyring: locked' };
    await h.manager.pullKeys();
    h.setStored(null);
    await h.manager.forgetGroup();
    delete h.faults.accept;
    await h.manager.pullKeys();
    expect(h.stored()).toBeNull();
    expect(h.manager.getState().hasKey).toBe(false);
  });
});

describe('place', () => {
  it('places a text tile and drops the watcher’s echo of it for 15 s', async () => {
    const h = harness();
    await h.share('from the other desktop');
    await h.share('iVBORw0KGgo=', { image: true });
    await h.manager.setEnabled(true);
    expect(await h.manager.place('i-2')).toBe(true);
    expect(h.placed.map((t) => t.kind)).toEqual(['image']);
    expect(await h.manager.offerCapture('image', { imageB64: 'iVBORw0KGgo=' })).toBe('suppressed');
    expect(await h.manager.place('i-1')).toBe(true);
    expect(await h.manager.offerCapture('text', { text: 'from the other desktop' })).toBe('suppressed');
    h.advance(15_000);
    expect(await h.manager.offerCapture('image', { imageB64: 'iVBORw0KGgo=' })).toBe('uploaded');
  });

  it.each([
    ['an unknown item', 'nope', undefined],
    ['an unsynced marker', 'm-1', undefined],
    ['a failing clipboard', 'i-1', { kind: 'other', message: 'clipboard: no display' }],
  ])('gives false for %s', async (_name, itemId, fault) => {
    const h = harness();
    await h.share('t');
    h.relay.items.push({ itemId: 'm-1', kind: 'unsynced', origin: OTHER, createdAt: T0, expiresAt: T0 + 60_000 });
    await h.manager.setEnabled(true);
    if (fault) h.faults.place = fault;
    expect(await h.manager.place(itemId)).toBe(false);
  });
});

describe('the held listing (the app default)', () => {
  const texts = (tiles: ClipTile[] | undefined) => (tiles ?? []).map((t) => (t.kind === 'text' ? t.text : t.kind));
  const lists = (calls: string[]) => calls.filter((c) => c.startsWith('list'));

  it('keeps one listing open; an upload elsewhere answers it and it lists again at once with the new newest', async () => {
    const h = harness({ lineup: 'held' });
    await h.share('one');
    await h.manager.setEnabled(true);
    for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
    expect(lists(h.calls)).toEqual(['list g', 'list g held i-1']);
    // Presence and key polls keep their timers; no lineup timer.
    expect([...h.timers.values()].map((t) => t.everyMs).sort()).toEqual([20_000, 5_000].sort());
    await h.fire(5_000);
    await h.fire(20_000);
    expect(lists(h.calls)).toHaveLength(2);

    h.advance(1_000);
    await h.share('two');
    expect(texts(last(h.tileLists))).toEqual(['two', 'one']);
    expect(lists(h.calls)).toEqual(['list g', 'list g held i-1', 'list g held i-2']);
    // An item of this device's own is a newer item too, though it makes no tile.
    await h.share('mine', { origin: SELF });
    expect(last(lists(h.calls))).toBe('list g held i-3');
    expect(texts(last(h.tileLists))).toEqual(['two', 'one']);
  });

  it('an unchanged answer at the end of the hold lists again at once; one that came early waits out the interval', async () => {
    const h = harness({ lineup: 'held' });
    await h.manager.setEnabled(true);
    for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
    expect(last(h.calls)).toBe('list g held ');
    h.advance(20_000);
    await h.endHolds();
    expect(lists(h.calls)).toEqual(['list g', 'list g held ', 'list g held ']);
    // A relay that does not hold answers at once: the next listing waits for the rest of 5 s.
    h.advance(1_000);
    await h.endHolds();
    expect(lists(h.calls)).toHaveLength(3);
    const pause = [...h.timers.values()].find((t) => t.everyMs === 4_000);
    expect(pause).toBeDefined();
    pause!.run();
    for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
    expect(lists(h.calls)).toHaveLength(4);
  });

  it('a failed listing backs off one lineup interval, dropping expired tiles meanwhile', async () => {
    const h = harness({ lineup: 'held' });
    await h.share('short', { ttl: 1_000 });
    await h.manager.setEnabled(true);
    for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
    expect(texts(last(h.tileLists))).toEqual(['short']);
    h.faults.list = new Error('relay: 503');
    h.advance(2_000);
    await h.endHolds();
    expect(last(h.tileLists)).toEqual([]);
    const count = lists(h.calls).length;
    await h.endHolds();
    expect(lists(h.calls)).toHaveLength(count);
    delete h.faults.list;
    await h.fire(5_000);
    expect(lists(h.calls)).toHaveLength(count + 1);
    await h.share('back');
    expect(texts(last(h.tileLists))).toEqual(['back']);
  });

  it('switching off while a listing is held: its answer is dropped and nothing more is asked', async () => {
    const h = harness({ lineup: 'held' });
    await h.share('one');
    await h.manager.setEnabled(true);
    for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
    await h.manager.setEnabled(false);
    const asked = h.calls.length;
    await h.share('two');
    await h.endHolds();
    await h.fire(5_000);
    expect(h.calls).toHaveLength(asked);
    expect(last(h.tileLists)).toEqual([]);
    expect(h.timers.size).toBe(0);
  });

  it('a new key rebuilds the tiles at once, and an answer opened under the old key is dropped', async () => {
    const h = harness({ lineup: 'held' });
    await h.share('old key');
    await h.manager.setEnabled(true);
    for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
    expect(texts(last(h.tileLists))).toEqual(['old key']);
    h.keys.push([{ groupId: 'g', cgk: keyOf(9), keyEpoch: 3 }]);
    await h.fire(5_000);
    expect(last(h.tileLists)).toEqual([]);
    // The listing held since before the rotation answers now: its tiles are not brought back.
    h.advance(20_000);
    await h.endHolds();
    expect(last(h.tileLists)).toEqual([]);
    h.advance(1_000);
    await h.share('new key', { g: h.stored()! });
    expect(texts(last(h.tileLists))).toEqual(['new key']);
  });

  it('without a key it asks nothing until one arrives, then holds a listing in that group', async () => {
    const h = harness({ lineup: 'held', stored: null });
    await h.manager.setEnabled(true);
    await h.fire(5_000);
    expect(lists(h.calls)).toEqual([]);
    h.keys.push([{ groupId: 'g', cgk: keyOf(4), keyEpoch: 1 }]);
    await h.fire(5_000);
    await h.fire(5_000);
    expect(last(lists(h.calls))).toBe('list g held ');
  });
});
