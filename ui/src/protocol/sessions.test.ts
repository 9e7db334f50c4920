import { describe, expect, it, vi } from 'vitest';
import { aesGcmDecrypt } from './aesgcm';
import { base64Decode, base64Encode } from './base64';
import { channelKeysFrom, frameAssociatedData, type FrameBinding } from './envelope';
import { MemoryRelay } from './memoryRelay';
import { defaultCapabilities } from './messageTypes';
import { createSessionRegistry, localRole, sessionStateKey, type SessionEntry } from './sessions';
import { ChannelValidator } from './validator';

const sessionKeys = {
  masterToSlave: base64Encode(new Uint8Array(32).fill(3)),
  slaveToMaster: base64Encode(new Uint8Array(32).fill(4)),
  transcriptHash: '',
};
// What the desktop stores for the phone, and the mirror entry the phone keeps for the desktop.
const phoneEntry: SessionEntry = { publicKey: 'PHONE', role: 'master', sessionId: 'ab'.repeat(32), sessionKeys };
const desktopEntry: SessionEntry = { publicKey: 'DESKTOP', role: 'slave', sessionId: 'ab'.repeat(32), sessionKeys };

function setup() {
  const relay = new MemoryRelay();
  const recv = vi.spyOn(relay, 'recv');
  const touch = vi.fn(async (_key: string) => undefined);
  const desktop = createSessionRegistry({ transport: relay, touch });
  const phone = createSessionRegistry({ transport: relay });
  return { relay, recv, touch, desktop, phone };
}

describe('session keys of the registry', () => {
  it('derive the local role from the entry role', () => {
    expect([localRole(phoneEntry), localRole(desktopEntry), localRole({ role: 'other' as never })]).toEqual(['slave', 'master', 'slave']);
    expect(sessionStateKey(phoneEntry)).toBe('ab'.repeat(32) + ':slave');
  });

  it('keep one validator per session, built from the entry as first seen', () => {
    const { desktop } = setup();
    const v = desktop.channelFor({ ...phoneEntry, capabilities: { ...defaultCapabilities(), ping: false } });
    expect(desktop.channelFor(phoneEntry)).toBe(v);
    expect(v.getCapabilities().ping).toBe(false);
  });
});

describe('sendOnSession and pollSession', () => {
  it('carry a ping to the peer and its pong back; own frames are dropped', async () => {
    const { desktop, phone, touch } = setup();
    const { id } = await desktop.sendOnSession(phoneEntry, 'ping', { t: 1 });
    const atPhone = await phone.pollSession(desktopEntry);
    expect(atPhone).toHaveLength(1);
    expect(atPhone[0]!.decision.message).toMatchObject({ type: 'ping', id, payload: { t: 1 } });
    await phone.sendOnSession(desktopEntry, 'pong', null, { replyTo: id });
    const atDesktop = await desktop.pollSession(phoneEntry);
    expect(atDesktop.map((k) => [k.decision.message.type, k.decision.message.replyTo])).toEqual([['pong', id]]);
    expect(atDesktop[0]!.device).toBe(phoneEntry);
    expect(touch).toHaveBeenCalledWith('PHONE');
  });

  it('read from the stored cursor, which moves past refused frames without touching the roster', async () => {
    const { desktop, relay, recv, touch } = setup();
    await desktop.sendOnSession(phoneEntry, 'ping', null); // the desktop's own frame: refused as bad-frame
    await relay.send(phoneEntry.sessionId, 'garbage');
    expect(await desktop.pollSession(phoneEntry)).toEqual([]);
    expect(touch).not.toHaveBeenCalled();
    await desktop.pollSession(phoneEntry);
    expect(recv.mock.calls.map((c) => c[1])).toEqual([0, 2]);
  });

  it('count every new frame of a poll, own and refused ones too, and none the cursor did not move past', async () => {
    const { desktop, relay, recv } = setup();
    await desktop.sendOnSession(phoneEntry, 'ping', null);
    await relay.send(phoneEntry.sessionId, 'garbage');
    expect(await desktop.pollSessionBatch(phoneEntry)).toEqual({ messages: [], frames: 2 });
    expect(await desktop.pollSessionBatch(phoneEntry)).toEqual({ messages: [], frames: 0 });
    recv.mockResolvedValueOnce({ frames: [{ seq: 1, frame: 'again' }], cursor: 2 });
    expect(await desktop.pollSessionBatch(phoneEntry)).toEqual({ messages: [], frames: 0 });
    recv.mockRejectedValueOnce({ kind: 'relay', message: 'relay: down' });
    expect(await desktop.pollSessionBatch(phoneEntry)).toEqual({ messages: [], frames: 0 });
  });

  it('keep the cursor when the relay fails, and ask from it again', async () => {
    const { desktop, relay, recv } = setup();
    await relay.send(phoneEntry.sessionId, 'x');
    await desktop.pollSession(phoneEntry);
    recv.mockRejectedValueOnce({ kind: 'relay', message: 'relay: down' });
    expect(await desktop.pollSession(phoneEntry)).toEqual([]);
    recv.mockResolvedValueOnce({ frames: 'nope', cursor: 9 } as never);
    expect(await desktop.pollSession(phoneEntry)).toEqual([]);
    await desktop.pollSession(phoneEntry);
    expect(recv.mock.calls.map((c) => c[1])).toEqual([0, 1, 1, 1]);
  });

  it('hand a message to only one of two overlapping polls of the session', async () => {
    const { desktop, phone } = setup();
    await phone.sendOnSession(desktopEntry, 'ping', null);
    const [a, b] = await Promise.all([desktop.pollSession(phoneEntry), desktop.pollSession(phoneEntry)]);
    expect(a.length + b.length).toBe(1);
  });

  it('store the cursor before judging, so a frame failing mid-batch is not fetched again', async () => {
    const { desktop, relay, recv } = setup();
    const v = desktop.channelFor(phoneEntry);
    await relay.send(phoneEntry.sessionId, 'a');
    vi.spyOn(v, 'receive').mockRejectedValueOnce(new Error('boom'));
    await expect(desktop.pollSession(phoneEntry)).rejects.toThrow('boom');
    await desktop.pollSession(phoneEntry);
    expect(recv.mock.calls.map((c) => c[1])).toEqual([0, 1]);
  });

  it('refuse clip-key on the session when the entry has that capability off', async () => {
    const { desktop, phone } = setup();
    const caps = { ...defaultCapabilities() } as Record<string, boolean>;
    delete caps['clip-key'];
    await phone.sendOnSession(desktopEntry, 'clip-key', { groupId: 'g' });
    expect(await desktop.pollSession({ ...phoneEntry, capabilities: caps })).toEqual([]);
  });

  it('do not wait for the roster touch, and survive its failure', async () => {
    const relay = new MemoryRelay();
    let release!: () => void;
    const touch = vi.fn(() => new Promise<undefined>((_r, reject) => (release = () => reject(new Error('keyring: locked')))));
    const desktop = createSessionRegistry({ transport: relay, touch });
    await createSessionRegistry({ transport: relay }).sendOnSession(desktopEntry, 'ping', null);
    expect(await desktop.pollSession(phoneEntry)).toHaveLength(1);
    release();
  });

  it('raise send failures to the caller', async () => {
    const { desktop } = setup();
    await expect(desktop.sendOnSession(phoneEntry, 'credential-response', {})).rejects.toMatchObject({ code: 'bad-direction' });
    const failing = createSessionRegistry({
      transport: { send: async () => Promise.reject({ kind: 'relay', message: 'relay: 503 busy' }), recv: async () => ({ frames: [], cursor: 0 }), close: async () => {} },
    });
    await expect(failing.sendOnSession(phoneEntry, 'ping', null)).rejects.toMatchObject({ kind: 'relay' });
  });
});

describe('frames of second-protocol sessions', () => {
  // Both directions under one key, so only the associated data tells them apart.
  const sameKey = { masterToSlave: sessionKeys.masterToSlave, slaveToMaster: sessionKeys.masterToSlave, transcriptHash: '' };
  const sid = 'cd'.repeat(32);
  const at = (role: 'master' | 'slave', binding?: FrameBinding) => new ChannelValidator({ role, keys: channelKeysFrom(role, sameKey, binding) });
  const session: FrameBinding = { sessionId: sid, purpose: 'session' };

  it.each<[string, ChannelValidator, ChannelValidator, string]>([
    ['where it belongs', at('master', session), at('slave', session), 'deliver'],
    ['moved to the clip-key mailbox', at('master', session), at('slave', { sessionId: sid, purpose: 'clip-key' }), 'refused'],
    ['moved from the clip-key mailbox to the session', at('master', { sessionId: sid, purpose: 'clip-key' }), at('slave', session), 'refused'],
    ['sent back the other way', at('slave', session), at('slave', session), 'refused'],
    ['moved to another session', at('master', session), at('slave', { sessionId: 'ef'.repeat(32), purpose: 'session' }), 'refused'],
    ['of a first-protocol session read as a second-protocol one', at('master'), at('slave', session), 'refused'],
    ['of a second-protocol session read as a first-protocol one', at('master', session), at('slave'), 'refused'],
  ])('a frame %s', async (_n, sender, receiver, status) => {
    // A ping may go either way, so only the binding decides.
    const { frame } = await sender.send('ping', { t: 1 });
    expect((await receiver.receive(frame)).status).toBe(status);
  });

  it('carry LP(label) ‖ LP(session id) ‖ LP(purpose) ‖ LP(direction) as associated data; first-protocol frames carry none', async () => {
    const key = base64Decode(sessionKeys.masterToSlave);
    const lp = (t: string) => [t.length >> 8, t.length & 255, ...new TextEncoder().encode(t)];
    const aad = Uint8Array.from([...lp('zilt-pairing/2/frame'), ...lp(sid), ...lp('clip-key'), ...lp('master-to-slave')]);
    expect(frameAssociatedData({ sessionId: sid, purpose: 'clip-key' }, 'master')).toEqual(aad);
    const bound = await at('master', { sessionId: sid, purpose: 'clip-key' }).send('ping', null);
    expect(JSON.parse(new TextDecoder().decode(await aesGcmDecrypt(key, bound.frame, aad))).id).toBe(bound.id);
    await expect(aesGcmDecrypt(key, bound.frame)).rejects.toThrow();
    const plain = await at('master').send('ping', null);
    expect(JSON.parse(new TextDecoder().decode(await aesGcmDecrypt(key, plain.frame))).id).toBe(plain.id);
  });

  it('are bound only for entries that say protocol 2', async () => {
    const { desktop, phone } = setup();
    const v2 = { ...phoneEntry, sessionId: sid, protocol: 2 };
    expect(desktop.channelFor(v2).keys.binding).toEqual(session);
    expect(desktop.channelFor(phoneEntry).keys.binding).toBeUndefined();
    expect(createSessionRegistry({ transport: new MemoryRelay(), purpose: 'clip-key' }).channelFor(v2).keys.binding).toEqual({ sessionId: sid, purpose: 'clip-key' });
    await phone.sendOnSession({ ...desktopEntry, sessionId: sid, protocol: 2 }, 'ping', null);
    expect(await desktop.pollSession(v2)).toHaveLength(1);
  });
});
