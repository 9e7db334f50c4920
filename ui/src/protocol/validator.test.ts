import { describe, expect, it } from 'vitest';
import { base64Encode } from './base64';
import { channelKeysFrom, sealEnvelope, type Envelope } from './envelope';
import type { Role } from './messageTypes';
import { ChannelValidator } from './validator';

const sessionKeys = {
  masterToSlave: base64Encode(new Uint8Array(32).fill(1)),
  slaveToMaster: base64Encode(new Uint8Array(32).fill(2)),
  transcriptHash: '',
};
const NOW = 1_700_000_000_000;

function pair(opts: { capabilities?: Record<string, boolean>; now?: () => number } = {}) {
  const make = (role: Role) =>
    new ChannelValidator({ role, keys: channelKeysFrom(role, sessionKeys), now: opts.now ?? (() => NOW), ...(opts.capabilities ? { capabilities: opts.capabilities } : {}) });
  return { slave: make('slave'), master: make('master') };
}

/** A frame as the master would seal it, with any envelope fields — including ones `send` would refuse. */
function masterFrame(fields: Partial<Envelope>): Promise<string> {
  const e = { v: 1, type: 'ping', id: base64Encode(crypto.getRandomValues(new Uint8Array(16))), ts: NOW, payload: null, ...fields };
  return sealEnvelope(channelKeysFrom('master', sessionKeys), e as Envelope);
}

describe('ChannelValidator.send', () => {
  it.each([
    ['slave', 'hello', 'unknown-type', 'unknown message type hello'],
    ['slave', 'credential-response', 'bad-direction', 'slave may not originate credential-response'],
    ['slave', 'clip-key', 'bad-direction', 'slave may not originate clip-key'],
    ['master', 'credential-request', 'bad-direction', 'master may not originate credential-request'],
  ] as const)('%s sending %s raises %s', async (role, type, code, message) => {
    await expect(pair()[role].send(type, {})).rejects.toMatchObject({ name: 'ChannelError', code, message });
  });

  it('builds a fresh 24-character id, the clock as ts, and replyTo only when non-empty', async () => {
    const { slave } = pair();
    const a = await slave.send('ping', { t: 1 }, { replyTo: '' });
    const b = await slave.send('ping', { t: 1 }, { replyTo: 'abc' });
    expect(a.id).toHaveLength(24);
    expect(a.id).not.toBe(b.id);
    expect(a.message).toEqual({ v: 1, type: 'ping', id: a.id, ts: NOW, payload: { t: 1 } });
    expect('replyTo' in a.message).toBe(false);
    expect(b.message.replyTo).toBe('abc');
  });

  it('does not remember what it sent and ignores the capability map', async () => {
    const { slave, master } = pair({ capabilities: { ping: false } });
    const sent = await master.send('ping', null);
    // The own frame comes back and fails to open; the peer's copy is then delivered, not a replay.
    expect(await master.receive(sent.frame)).toEqual({ status: 'refused', reason: 'bad-frame' });
    expect((await pair().slave.receive(sent.frame)).status).toBe('deliver');
    expect((await slave.receive(sent.frame)).status).toBe('refused');
  });
});

describe('ChannelValidator.receive', () => {
  it.each([
    ['15 min old', NOW - 900_000, 'deliver'],
    ['15 min + 1 ms old', NOW - 900_001, 'stale'],
    ['5 min ahead', NOW + 300_000, 'deliver'],
    ['5 min + 1 ms ahead', NOW + 300_001, 'stale'],
  ])('judges a message %s', async (_n, ts, expected) => {
    const outcome = await pair().slave.receive(await masterFrame({ ts }));
    expect(outcome.status === 'refused' ? outcome.reason : outcome.status).toBe(expected);
  });

  // A frame held for the person's approval was seen all the same: played again, it must not ask twice.
  it.each([
    ['slave', 'ping', 'deliver'],
    ['slave', 'credential-response', 'deliver'],
    ['master', 'ping', 'deliver'],
    ['master', 'credential-request', 'needs-approval'],
  ] as const)('%s: a %s first judged %s is refused as a replay after', async (role, type, first) => {
    const validators = pair();
    const { frame } = await validators[role === 'master' ? 'slave' : 'master'].send(type, {});
    expect((await validators[role].receive(frame)).status).toBe(first);
    expect(await validators[role].receive(frame)).toMatchObject({ status: 'refused', reason: 'replay' });
  });

  it('checks replay before age: a replayed stale message reads as replay', async () => {
    let now = NOW;
    const { slave } = pair({ now: () => now });
    const frame = await masterFrame({});
    await slave.receive(frame);
    now += 3_600_000;
    expect(await slave.receive(frame)).toMatchObject({ reason: 'replay' });
  });

  it('forgets the oldest id after 512 later accepted messages', async () => {
    const { slave } = pair();
    const first = await masterFrame({ id: 'first' });
    expect((await slave.receive(first)).status).toBe('deliver');
    for (let i = 0; i < 511; i++) await slave.receive(await masterFrame({ id: 'n' + i }));
    expect(await slave.receive(first)).toMatchObject({ reason: 'replay' });
    await slave.receive(await masterFrame({ id: 'n511' }));
    expect((await slave.receive(first)).status).toBe('deliver');
    // "n0" is now the oldest remembered one and still refused.
    expect(await slave.receive(await masterFrame({ id: 'n1' }))).toMatchObject({ reason: 'replay' });
  });

  it('refuses a type the peer may not originate', async () => {
    const outcome = await pair().slave.receive(await masterFrame({ type: 'credential-request' }));
    expect(outcome).toMatchObject({ status: 'refused', reason: 'bad-direction', message: { type: 'credential-request' } });
  });

  it('refuses a disabled or missing capability without remembering the id', async () => {
    const { slave } = pair({ capabilities: { ping: true } });
    const frame = await masterFrame({ type: 'clip-key' });
    expect(await slave.receive(frame)).toMatchObject({ status: 'refused', reason: 'capability-off' });
    slave.setCapability('clip-key', true);
    expect((await slave.receive(frame)).status).toBe('deliver');
  });

  it('asks the master for approval of a credential request only', async () => {
    const { slave, master } = pair();
    expect((await master.receive((await slave.send('credential-request', { query: 'x' })).frame)).status).toBe('needs-approval');
    expect((await master.receive((await slave.send('ping', null)).frame)).status).toBe('deliver');
  });

  it('lets only the first of two overlapping receives of one frame through', async () => {
    const { slave } = pair();
    const frame = await masterFrame({});
    const outcomes = await Promise.all([slave.receive(frame), slave.receive(frame)]);
    expect(outcomes.map((o) => o.status).sort()).toEqual(['deliver', 'refused']);
  });
});

describe('capability map', () => {
  it('setCapability replaces a copy; getCapabilities hands out copies', () => {
    const { slave } = pair();
    const before = slave.getCapabilities();
    slave.setCapability('ping', false);
    expect(before.ping).toBe(true);
    expect(slave.getCapabilities().ping).toBe(false);
    slave.getCapabilities().pong = false;
    expect(slave.getCapabilities().pong).toBe(true);
  });
});
