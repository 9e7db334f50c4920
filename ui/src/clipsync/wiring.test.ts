// The controller wired over a backend, as the app wires it, with the native
// commands played by a fake transport and the relay's mailbox in memory.
import { describe, expect, it } from 'vitest';
import { FakeTransport } from '../../test/fakeTransport';
import { MemoryRelay } from '../protocol/memoryRelay';
import { createSessionRegistry, type SessionEntry } from '../protocol/sessions';
import { createBackend } from '../shared/backend';
import { events } from '../shared/events';
import { clipKeyMailboxId } from './clipKeyMailbox';
import { encryptClipItem } from './clipCrypto';
import { createClipSyncController, thumbnailOf } from './wiring';

const sessionKeys = {
  masterToSlave: Buffer.alloc(32, 3).toString('base64'),
  slaveToMaster: Buffer.alloc(32, 4).toString('base64'),
  transcriptHash: '',
};
const phone: SessionEntry = { publicKey: 'PHONE', role: 'master', sessionId: 'ef'.repeat(32), sessionKeys };
const cgk = Buffer.alloc(32, 6).toString('base64');

function setup() {
  const t = new FakeTransport();
  let stored: string | null = null;
  let settings = { relay_url: 'x', hotkey: 'Ctrl+Alt+F', clipboard_clear_secs: 30, theme: 'system', start_on_login: false, clipboard_sync: true };
  const items: Record<string, unknown>[] = [];
  t.on('settings_load', () => settings)
    .on('settings_update', (a) => void (settings = { ...settings, ...(a.changes as Partial<typeof settings>) }))
    .on('clip_group_load', () => stored)
    .on('clip_group_save', (a) => void (stored = a.json as string))
    .on('clip_presence', () => 2)
    .on('clip_list', () => items)
    .on('clip_put', () => null)
    .on('device_public_key', () => 'SELF')
    .on('copy_secret', () => null)
    .on('clip_place_image', () => null)
    .on('clip_thumbnail', (a) => (a.pngB64 === 'iVBO' ? 'THUMB' : Promise.reject({ kind: 'other', message: 'bad png' })))
    .on('clip_watch_start', () => null)
    .on('clip_watch_stop', () => null);
  const relay = new MemoryRelay();
  const timers: (() => void)[] = [];
  const controller = createClipSyncController({
    backend: createBackend(() => t),
    relay,
    findMaster: async () => phone,
    listenCapture: (cb) => t.listen(events.clipCapture, (e) => cb(e.payload)),
    setTimer: (run) => timers.push(run),
    clearTimer: () => undefined,
  });
  const tick = async () => {
    timers.forEach((run) => run());
    for (let i = 0; i < 30; i++) await new Promise((r) => setTimeout(r, 0));
  };
  return { t, relay, controller, items, tick, stored: () => stored, commands: () => t.calls.map((c) => c.cmd) };
}

describe('clipboard sync over the native commands', () => {
  it('takes the key from the phone’s mailbox, uploads a capture, shows a tile and places it', async () => {
    const s = setup();
    await s.controller.init();
    expect(s.commands()).toEqual(['settings_load', 'clip_group_load', 'clip_watch_start']);

    // The phone hands out the key in the clip-key mailbox.
    const box = await clipKeyMailboxId(phone.sessionId);
    const phoneSide = createSessionRegistry({ transport: s.relay, mailboxId: () => box });
    await phoneSide.sendOnSession({ ...phone, role: 'slave', publicKey: 'DESKTOP' }, 'clip-key', { groupId: 'g', cgk, keyEpoch: 1 });
    await s.tick();
    expect(JSON.parse(s.stored()!)).toEqual({ groupId: 'g', cgk, keyEpoch: 1, sentAt: expect.any(Number) });
    expect(s.controller.getSnapshot().state).toEqual({ enabled: true, onCount: 2, hasKey: true });

    s.t.emit(events.clipCapture, { kind: 'text', text: 'copied here' });
    await s.tick();
    const put = s.t.calls.find((c) => c.cmd === 'clip_put')!;
    expect(put.args.item).toMatchObject({ groupId: 'g', keyEpoch: 1, kind: 'text' });

    const now = Date.now();
    s.items.push(
      { itemId: 'a', kind: 'text', ciphertext: await encryptClipItem(cgk, 1, { kind: 'text', text: 'from B' }), origin: 'B', createdAt: now, expiresAt: now + 60_000 },
      { itemId: 'b', kind: 'image', ciphertext: await encryptClipItem(cgk, 1, { kind: 'image', imageB64: 'iVBO' }), origin: 'B', createdAt: now - 1, expiresAt: now + 60_000 },
      { itemId: 'c', kind: 'image', ciphertext: await encryptClipItem(cgk, 1, { kind: 'image', imageB64: 'R0lG' }), origin: 'B', createdAt: now - 2, expiresAt: now + 60_000 },
    );
    await s.tick();
    // The image the native decoder refused is not shown; the other draws its native thumbnail.
    expect(s.controller.getSnapshot().tiles.map((t) => [t.itemId, 'thumbB64' in t ? t.thumbB64 : ''])).toEqual([
      ['a', ''],
      ['b', 'THUMB'],
    ]);
    expect(await s.controller.place('a')).toBe(true);
    expect(await s.controller.place('b')).toBe(true);
    expect(s.t.calls.filter((c) => c.cmd === 'copy_secret' || c.cmd === 'clip_place_image').map((c) => c.args)).toEqual([
      { value: 'from B' },
      { pngB64: 'iVBO' },
    ]);

    await s.controller.setEnabled(false);
    expect(s.commands().slice(-4)).toEqual(['settings_update', 'clip_group_load', 'clip_presence', 'clip_watch_stop']);
    expect(s.t.listenerCount(events.clipCapture)).toBe(0);
  });

  it('treats a listing that is not a list as a failed one: the tiles stay until they expire', async () => {
    const s = setup();
    s.t.on('clip_group_load', () => JSON.stringify({ groupId: 'g', cgk, keyEpoch: 1 }));
    const now = Date.now();
    s.items.push({ itemId: 'a', kind: 'unsynced', origin: 'B', createdAt: now, expiresAt: now + 60_000 });
    await s.controller.init();
    expect(s.controller.getSnapshot().tiles.map((t) => t.itemId)).toEqual(['a']);
    s.t.on('clip_list', () => ({ items: 'nope' }));
    await s.tick();
    expect(s.controller.getSnapshot().tiles.map((t) => t.itemId)).toEqual(['a']);
  });

  it.each([
    ['a thumbnail', () => 'iVBORthumb', 'iVBORthumb'],
    ['a refusal of the image', () => Promise.reject({ kind: 'other', message: 'bad png' }), null],
  ])('thumbnailOf turns %s into what the manager expects', async (_name, reply, expected) => {
    const t = new FakeTransport().on('clip_thumbnail', reply);
    await expect(thumbnailOf(createBackend(() => t), 'x')).resolves.toBe(expected);
  });

  it.each([
    ['a failure that is no refusal', () => Promise.reject({ kind: 'other', message: 'bridge: gone' })],
    ['an answer that is no image', () => null],
  ])('thumbnailOf hands on %s, so the image is asked for again later', async (_name, reply) => {
    const t = new FakeTransport().on('clip_thumbnail', reply);
    await expect(thumbnailOf(createBackend(() => t), 'x')).rejects.toBeDefined();
  });
});
