import { createHash } from 'node:crypto';
import { describe, expect, it, vi } from 'vitest';
import { base64Encode } from '../protocol/base64';
import { MemoryRelay } from '../protocol/memoryRelay';
import { defaultCapabilities } from '../protocol/messageTypes';
import { createSessionRegistry, type SessionEntry } from '../protocol/sessions';
import { createClipGroupStore } from './clipGroup';
import { clipKeyMailboxId, createClipKeyReader } from './clipKeyMailbox';

const sessionKeys = {
  masterToSlave: base64Encode(new Uint8Array(32).fill(3)),
  slaveToMaster: base64Encode(new Uint8Array(32).fill(4)),
  transcriptHash: '',
};
const sessionId = 'cd'.repeat(32);
// The desktop's entry for the phone: clip keys switched off there must not matter.
const phone: SessionEntry = { publicKey: 'PHONE', role: 'master', sessionId, sessionKeys, capabilities: { ...defaultCapabilities(), 'clip-key': false } };
const desktop: SessionEntry = { publicKey: 'DESKTOP', role: 'slave', sessionId, sessionKeys };
const key = (epoch: number) => ({ groupId: 'g', cgk: base64Encode(new Uint8Array(32).fill(epoch)), keyEpoch: epoch });

async function setup() {
  const relay = new MemoryRelay();
  const box = createHash('sha256').update(sessionId + '|zilt-clip-key', 'utf8').digest('hex');
  const phoneSide = createSessionRegistry({ transport: relay, mailboxId: () => box });
  const reader = createClipKeyReader({ transport: relay, findMaster: async () => phone });
  return { relay, box, phoneSide, reader };
}

describe('clipKeyMailboxId', () => {
  it('is SHA-256 of the session id and "|zilt-clip-key", in lower-case hex', async () => {
    const expected = createHash('sha256').update(sessionId + '|zilt-clip-key', 'utf8').digest('hex');
    expect(await clipKeyMailboxId(sessionId)).toBe(expected);
    expect(await clipKeyMailboxId(sessionId)).not.toBe(sessionId);
  });
});

describe('reading the clip-key mailbox', () => {
  it('returns the keys in order, once, and ignores other types, replays and the session mailbox', async () => {
    const { relay, box, phoneSide, reader } = await setup();
    const first = await phoneSide.sendOnSession(desktop, 'clip-key', key(1));
    await phoneSide.sendOnSession(desktop, 'ping', { t: 1 });
    await phoneSide.sendOnSession(desktop, 'clip-key', key(2));
    // A clip-key in the session's own mailbox is not a key delivery.
    await createSessionRegistry({ transport: relay }).sendOnSession(desktop, 'clip-key', key(9));
    expect(await reader.pollClipKeys()).toEqual([key(1), key(2)]);
    expect(await reader.pollClipKeys()).toEqual([]);
    // The same frame posted again is a replay.
    const frames = relay.mailboxes.get(box)!;
    await relay.send(box, frames[0]!.frame);
    expect(await reader.pollClipKeys()).toEqual([]);
    expect(first.id).toBeTruthy();
  });

  it('keeps its cursor when the relay fails, so the next poll reads the key', async () => {
    const { relay, phoneSide, reader } = await setup();
    await phoneSide.sendOnSession(desktop, 'clip-key', key(3));
    const recv = vi.spyOn(relay, 'recv').mockRejectedValueOnce({ kind: 'relay', message: 'relay: timed out' });
    expect(await reader.pollClipKeys()).toEqual([]);
    expect(await reader.pollClipKeys()).toEqual([key(3)]);
    expect(recv.mock.calls.map((c) => c[1])).toEqual([0, 0]);
  });

  it('refuses a key sealed under other session keys, and frames of its own side', async () => {
    const { relay, box, reader } = await setup();
    const stranger = { ...desktop, sessionKeys: { ...sessionKeys, masterToSlave: base64Encode(new Uint8Array(32).fill(8)) } };
    await createSessionRegistry({ transport: relay, mailboxId: () => box }).sendOnSession(stranger, 'clip-key', key(5));
    await createSessionRegistry({ transport: relay, mailboxId: () => box }).sendOnSession(phone, 'ping', { t: 1 });
    expect(relay.mailboxes.get(box)).toHaveLength(2);
    expect(await reader.pollClipKeys()).toEqual([]);
  });

  it.each([
    ['no paired phone', async () => undefined],
    ['a failing roster', async () => Promise.reject(new Error('keyring: locked'))],
    ['an entry without a session', async () => ({ ...phone, sessionId: 5 }) as unknown as SessionEntry],
  ])('gives no keys with %s', async (_name, findMaster) => {
    const reader = createClipKeyReader({ transport: new MemoryRelay(), findMaster });
    expect(await reader.pollClipKeys()).toEqual([]);
  });
});

describe('a relay replaying an earlier group after a restart', () => {
  it('cannot take the desktop back to that group; a new group sent later is taken', async () => {
    const relay = new MemoryRelay();
    const box = await clipKeyMailboxId(sessionId);
    let now = 1_000_000;
    const clock = () => now;
    const phoneSide = createSessionRegistry({ transport: relay, mailboxId: () => box, now: clock });
    const slot = { json: null as string | null };
    const store = createClipGroupStore({ clipGroupLoad: async () => slot.json, clipGroupSave: async (json) => (slot.json = json) });
    const group = (groupId: string) => ({ groupId, cgk: base64Encode(new Uint8Array(32).fill(groupId.length)), keyEpoch: 1 });
    const apply = async (reader: ReturnType<typeof createClipKeyReader>) => {
      for (const d of await reader.pollClipKeyDeliveries()) await store.acceptClipKey(d.payload, d.sentAt);
      return (await store.getGroup())?.groupId;
    };

    await phoneSide.sendOnSession(desktop, 'clip-key', group('old'));
    now += 60_000;
    await phoneSide.sendOnSession(desktop, 'clip-key', group('newer'));
    expect(await apply(createClipKeyReader({ transport: relay, findMaster: async () => phone, now: clock }))).toBe('newer');

    // The app restarts and a fresh reader reads from the start, where the relay now serves the old key last.
    const [oldFrame, newerFrame] = relay.mailboxes.get(box)!;
    relay.mailboxes.set(box, [
      { seq: 1, frame: newerFrame!.frame },
      { seq: 2, frame: oldFrame!.frame },
    ]);
    expect(await apply(createClipKeyReader({ transport: relay, findMaster: async () => phone, now: clock }))).toBe('newer');

    now += 60_000;
    await phoneSide.sendOnSession(desktop, 'clip-key', group('newest'));
    expect(await apply(createClipKeyReader({ transport: relay, findMaster: async () => phone, now: clock }))).toBe('newest');
  });
});
