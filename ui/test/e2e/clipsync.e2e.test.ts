// Two desktops sharing the clipboard: two zilt-bridge cores (the real native
// core, each with its own Secret Service entries and fake clipboard), one
// zilt-relay, and zilt-phone handing out and rotating the group key. The
// manager's timers run ten times faster than in the app.
import { randomBytes } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PNG } from 'pngjs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { runPhone } from '../../../phone/test/phoneProcess';
import { encryptClipItem, type ClipContent } from '../../src/clipsync/clipCrypto';
import { events } from '../../src/shared/events';
import { findProgram, startRelay, type StartedProcess } from '../bridgeTransport';
import { pairedClipDesktop, type ClipDesktop } from '../clipDesktop';
import { required } from '../required';
import { reportFailures } from './onFailure';

const programs = await Promise.all([findProgram('zilt-bridge'), findProgram('zilt-relay')]);
const ready = programs.every(Boolean) && !!process.env.DBUS_SESSION_BUS_ADDRESS;
required(ready, 'clipboard sync end to end needs zilt-bridge, zilt-relay and a Secret Service session');

type Desktop = ClipDesktop;

async function until<T>(what: string, probe: () => Promise<T | undefined | false> | T | undefined | false, limitMs = 20_000): Promise<T> {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function pngOf(width: number, height: number, seed: number): string {
  const png = new PNG({ width, height, colorType: 6 });
  for (let i = 0; i < png.data.length; i++) png.data[i] = (i * 37 + seed) & 0xff;
  return PNG.sync.write(png, { colorType: 6 }).toString('base64');
}

describe.skipIf(!ready)('two desktops share the clipboard through the relay', { timeout: 120_000 }, () => {
  const run = `${process.pid}-${Date.now()}`;
  let relay: StartedProcess;
  let a: Desktop;
  let b: Desktop;
  let stateFile: string;
  const timers = new Set<ReturnType<typeof setInterval>>();

  const desktop = (name: string): Promise<Desktop> =>
    pairedClipDesktop({
      service: `com.vudiririzere.desktop.test-clip-${name}-${run}`,
      relayUrl: relay.url,
      phoneState: stateFile,
      setTimer: (tick, everyMs) => {
        const t = setInterval(tick, everyMs / 10);
        timers.add(t);
        return t;
      },
      clearTimer: (t) => {
        clearInterval(t as ReturnType<typeof setInterval>);
        timers.delete(t as ReturnType<typeof setInterval>);
      },
    });

  const listed = async (d: Desktop) =>
    (await d.backend.clipList(JSON.parse((await d.backend.clipGroupLoad())!).groupId)) as { origin: string; itemId: string }[];

  type LooseTile = { itemId: string; kind: string; text?: string; imageB64?: string; thumbB64?: string };
  const tileOf = (d: Desktop, match: (t: LooseTile) => boolean): LooseTile | undefined =>
    (d.sync.getSnapshot().tiles as LooseTile[]).find(match);

  // No screen here: each native core runs headless behind its zilt-bridge.
  reportFailures(() => ({ logs: { 'desktop A (zilt-bridge)': a?.bridge.stderr(), 'desktop B (zilt-bridge)': b?.bridge.stderr(), 'zilt-relay': relay?.stderr() } }));

  beforeAll(async () => {
    relay = await startRelay({ args: ['--hold-ms', '300'] });
    stateFile = join(mkdtempSync(join(tmpdir(), 'zilt-clip-e2e-')), 'phone.json');
    a = await desktop('a');
    b = await desktop('b');
    const key = await runPhone(['--relay', relay.url, '--state', stateFile, 'clip-key']);
    expect(key.stdout).toMatch(/^group \S+ epoch 1\n$/);
    await Promise.all([a.sync.setEnabled(true), b.sync.setEnabled(true)]);
  }, 90_000);

  afterAll(async () => {
    for (const t of timers) clearInterval(t);
    for (const d of [a, b]) {
      await d?.sync.setEnabled(false, false).catch(() => undefined);
      await d?.backend.resetAll().catch(() => undefined);
      await d?.bridge.stop();
    }
    await relay?.stop();
  }, 30_000);

  it('each desktop gets the key from the phone and sees the other present', async () => {
    for (const d of [a, b]) {
      await until('key and presence', () => {
        const s = d.sync.getSnapshot().state;
        return s.hasKey && s.onCount >= 2;
      });
      expect(JSON.parse((await d.backend.clipGroupLoad())!)).toMatchObject({ keyEpoch: 1 });
      expect((await d.backend.settingsLoad()).clipboard_sync).toBe(true);
    }
  });

  it('a text copied on A becomes a tile on B and lands on B’s clipboard', async () => {
    await a.bridge.transport.emit(events.clipCapture, { kind: 'text', text: 'shared from A ✓' });
    const tile = await until('text tile on B', () => tileOf(b, (t) => t.text === 'shared from A ✓'));
    expect(tileOf(a, (t) => t.text === 'shared from A ✓')).toBeUndefined();
    expect(await b.sync.place(tile.itemId)).toBe(true);
    expect((await b.bridge.transport.clipboard()).text).toBe('shared from A ✓');
  });

  it('a listing held through B’s native core is answered by A’s upload, not before', async () => {
    const groupId = JSON.parse((await b.backend.clipGroupLoad())!).groupId as string;
    const before = await listed(b);
    const newest = before[before.length - 1]?.itemId ?? '';
    let answered = false;
    const held = b.backend.clipList(groupId, { newest }).then((items) => {
      answered = true;
      return items as { itemId: string }[];
    });
    await new Promise((r) => setTimeout(r, 1_000));
    expect(answered).toBe(false);
    await a.bridge.transport.emit(events.clipCapture, { kind: 'text', text: 'wakes the held listing' });
    const items = await held;
    expect(items.length).toBe(before.length + 1);
    expect(items.slice(0, -1).map((i) => i.itemId)).toEqual(before.map((i) => i.itemId));
    await until('the woken item as a tile on B', () => tileOf(b, (t) => t.text === 'wakes the held listing'));
  });

  it('an image copied on A (read by A’s watcher) becomes an image tile on B and B’s clipboard holds its pixels', async () => {
    const png = pngOf(5, 3, 11);
    await a.bridge.transport.setClipboard({ pngB64: png });
    const tile = await until('image tile on B', () => tileOf(b, (t) => t.kind === 'image'));
    const shown = PNG.sync.read(Buffer.from(tile.imageB64!, 'base64'));
    expect([shown.width, shown.height]).toEqual([5, 3]);
    expect(Buffer.from(shown.data)).toEqual(PNG.sync.read(Buffer.from(png, 'base64')).data);
    // The tile draws the thumbnail B's native side made: a small image keeps its pixels.
    const thumb = PNG.sync.read(Buffer.from(tile.thumbB64!, 'base64'));
    expect([thumb.width, thumb.height, Buffer.from(thumb.data)]).toEqual([5, 3, Buffer.from(shown.data)]);
    expect(await b.sync.place(tile.itemId)).toBe(true);
    const placed = (await b.bridge.transport.clipboard()).image!;
    expect([placed.width, placed.height]).toEqual([5, 3]);
    // B's watcher reads the placed image back; it is not uploaded again.
    await new Promise((r) => setTimeout(r, 1_500));
    const bKey = await b.backend.devicePublicKey();
    expect((await listed(a)).filter((i) => i.origin === bKey)).toHaveLength(0);
  });

  it('an image the native decoder refuses, sealed by a group member, never becomes a tile', async () => {
    // A retired or compromised member holds the key and shares a GIF.
    const group = JSON.parse((await a.backend.clipGroupLoad())!) as { groupId: string; cgk: string; keyEpoch: number };
    const gif = 'R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=';
    const seal = (itemId: string, content: ClipContent) =>
      encryptClipItem(group.cgk, group.keyEpoch, content, { groupId: group.groupId, itemId, sentAt: Date.now() });
    const gifId = `gif-${run}`;
    const textId = `after-gif-${run}`;
    await a.backend.clipPut({ groupId: group.groupId, itemId: gifId, keyEpoch: group.keyEpoch, kind: 'image', ciphertext: await seal(gifId, { kind: 'image', imageB64: gif }) });
    await a.backend.clipPut({ groupId: group.groupId, itemId: textId, keyEpoch: group.keyEpoch, kind: 'text', ciphertext: await seal(textId, { kind: 'text', text: 'after the GIF' }) });
    // Both are in every listing from here on: once the text shows, the GIF was weighed too.
    await until('text tile after the GIF', () => tileOf(b, (t) => t.itemId === textId));
    expect(tileOf(b, (t) => t.itemId === gifId)).toBeUndefined();
  });

  it('after a key rotation, items under the old key no longer show; new ones do', async () => {
    const before = b.sync.getSnapshot().tiles.length;
    expect(before).toBeGreaterThan(0);
    const key = await runPhone(['--relay', relay.url, '--state', stateFile, 'clip-key', '--rotate']);
    expect(key.stdout).toMatch(/epoch 2\n$/);
    for (const d of [a, b]) await until('epoch 2', async () => JSON.parse((await d.backend.clipGroupLoad())!).keyEpoch === 2);
    // The relay still lists the old items; they just do not open under the new key.
    expect((await listed(b)).length).toBeGreaterThanOrEqual(before);
    await until('old tiles gone on B', () => b.sync.getSnapshot().tiles.length === 0);
    await a.bridge.transport.emit(events.clipCapture, { kind: 'text', text: 'after rotation' });
    await until('new tile on B', () => tileOf(b, (t) => t.text === 'after rotation'));
  });

  it('a photo too large to share (read by A’s watcher) shows on B as not synced', async () => {
    // Pure grain does not compress: its PNG (~4.8 MB) is far past the 2.25 MiB the sync layer
    // shares, while the copy still fits through the bridge.
    const photo = new PNG({ width: 1100, height: 1100, colorType: 6 });
    randomBytes(photo.data.length).copy(photo.data);
    await a.bridge.transport.setClipboard({ pngB64: PNG.sync.write(photo, { colorType: 6, deflateLevel: 0 }).toString('base64') });
    const tile = await until('marker on B', () => tileOf(b, (t) => t.kind === 'unsynced'));
    expect(tile).toMatchObject({ kind: 'unsynced', reason: 'Too large' });
  });

  it('switching sync off on B withdraws its presence and stops its uploads', async () => {
    await b.sync.setEnabled(false);
    expect((await b.backend.settingsLoad()).clipboard_sync).toBe(false);
    await until('A sees B gone', () => a.sync.getSnapshot().state.onCount === 1);
    const bKey = await b.backend.devicePublicKey();
    const fromB = async () => (await listed(a)).filter((i) => i.origin === bKey).length;
    const count = await fromB();
    await b.bridge.transport.emit(events.clipCapture, { kind: 'text', text: 'not shared' });
    await b.bridge.transport.setClipboard({ text: 'not shared either' });
    await new Promise((r) => setTimeout(r, 1_500));
    expect(await fromB()).toBe(count);
    expect(b.sync.getSnapshot()).toMatchObject({ state: { enabled: false, onCount: 0 }, tiles: [] });
  });

  it('unpairing A stops its sharing at once, without a restart', async () => {
    await a.roster.clearRoster();
    await a.sync.unpaired();
    expect(a.sync.getSnapshot()).toMatchObject({ state: { enabled: true, onCount: 0, hasKey: false }, tiles: [] });
    const aKey = await a.backend.devicePublicKey();
    const fromA = async () => (await listed(b)).filter((i) => i.origin === aKey).length;
    const count = await fromA();
    await a.bridge.transport.setClipboard({ text: 'copied after unpairing' });
    await new Promise((r) => setTimeout(r, 1_500));
    expect(await fromA()).toBe(count);
    expect(a.sync.getSnapshot().state.hasKey).toBe(false);
  });
});
