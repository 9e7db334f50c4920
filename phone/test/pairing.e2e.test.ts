// The desktop's protocol code and the zilt-phone executable, meeting through
// the real relay: pairing, then traffic on the session and the clip-key mailbox.

import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  base64Decode,
  base64Encode,
  channelKeysFrom,
  createSessionRegistry,
  defaultCapabilities,
  forgetDevicePublicKey,
  pairingQrFor,
  preparePairing,
  runSlavePairing,
  sealEnvelope,
  type PairingResult,
  type PolledMessage,
  type RosterEntry,
  type SessionRegistry,
} from '../../ui/src/protocol/core';
import { createHash } from 'node:crypto';
import { createDeviceKey, deviceSigner } from '../src/deviceKey';
import { SignedRelayClient } from '../src/relayClient';
import { startPhone, type PhoneProcess } from './phoneProcess';
import { relayBinary, startRelay, type RunningRelay } from './relayFixture';
import { required } from '../../ui/test/required';

async function pollUntil<T>(poll: () => Promise<T[]>, match: (x: T) => boolean, timeoutMs = 15_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const found = (await poll()).find(match);
    if (found) return found;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('nothing matching arrived in time');
}

describe.skipIf(!required(!!relayBinary, 'the pairing suite needs build/zilt-relay'))('desktop and zilt-phone through the real relay', { timeout: 60_000 }, () => {
  let relay: RunningRelay;
  let desktop: SignedRelayClient;
  let desktopKey: string;
  let dir: string;
  let stateFile: string;
  let paired: PairingResult;
  let phoneEntry: RosterEntry;
  let sessions: SessionRegistry;
  let server: PhoneProcess | undefined;

  beforeAll(async () => {
    relay = await startRelay(['--hold-ms', '300']);
    const signer = await deviceSigner(await createDeviceKey());
    desktopKey = signer.publicKey;
    desktop = new SignedRelayClient({ baseUrl: relay.url, signer });
    dir = mkdtempSync(join(tmpdir(), 'zilt-phone-e2e-'));
    stateFile = join(dir, 'phone.json');
    sessions = createSessionRegistry({ transport: desktop });
  });
  afterAll(async () => {
    server?.child.kill('SIGTERM');
    await server?.exited;
    await relay?.stop();
  });

  it('pairs from the QR by the second protocol: both sides show the same code and the phone stores the session', async () => {
    forgetDevicePublicKey();
    const prepared = await preparePairing(async () => desktopKey);
    const status: string[] = [];
    const desktopSide = runSlavePairing(prepared, (s) => status.push(s), { transport: desktop });
    const phone = startPhone(['--relay', relay.url, '--state', stateFile, 'pair', pairingQrFor(prepared)]);
    await phone.waitForLine(/Pairing protocol: 2\n/);
    const [, phoneSas] = await phone.waitForLine(/Comparison code: (\d{6})\n/);
    paired = await desktopSide;
    expect((await phone.exited).code).toBe(0);

    expect(phoneSas).toBe(paired.sas);
    expect(paired.protocol).toBe(2);
    expect(status).toEqual(['Waiting for your phone…', 'Check the code matches…']);
    const state = JSON.parse(readFileSync(stateFile, 'utf8'));
    expect(paired.peer.publicKey).toBe(state.deviceKey.publicKey);
    expect(state.desktops).toHaveLength(1);
    expect(state.desktops[0]).toMatchObject({
      publicKey: prepared.hello.devicePublicKey,
      role: 'slave',
      sessionId: paired.sessionId,
      sessionKeys: paired.sessionKeys,
      protocol: 2,
    });
    phoneEntry = {
      deviceId: paired.peer.deviceId,
      publicKey: paired.peer.publicKey,
      label: 'My phone',
      role: 'master',
      sessionId: paired.sessionId,
      sessionKeys: paired.sessionKeys,
      capabilities: defaultCapabilities(),
      pairedAt: Date.now(),
      protocol: 2,
    };
  });

  it('serves: ping gets its pong, a request its login; a stranger\'s or a replayed frame is refused', async () => {
    const vault = join(dir, 'vault.json');
    writeFileSync(vault, JSON.stringify([{ match: 'github.com', title: 'GitHub', username: 'ada', password: 'hunter2' }]));
    server = startPhone(['--relay', relay.url, '--state', stateFile, 'serve', '--vault', vault]);
    await server.waitForLine(/Serving 1 desktop/);
    const poll = () => sessions.pollSession(phoneEntry);

    const ping = await sessions.sendOnSession(phoneEntry, 'ping', { t: Date.now() });
    const pong = await pollUntil(poll, (k: PolledMessage) => k.decision.message.replyTo === ping.id);
    expect(pong.decision).toMatchObject({ status: 'deliver', message: { type: 'pong' } });

    const request = await sessions.sendOnSession(phoneEntry, 'credential-request', { query: 'GitHub.com' });
    const response = await pollUntil(poll, (k: PolledMessage) => k.decision.message.replyTo === request.id);
    expect(response.decision.message).toMatchObject({ type: 'credential-response', payload: { ok: true, username: 'ada', password: 'hunter2', title: 'GitHub' } });

    // A third party that knows the mailbox but not the keys, and a copy of the phone's own answer.
    const stranger = channelKeysFrom('master', { masterToSlave: base64Encode(new Uint8Array(32).fill(9)), slaveToMaster: base64Encode(new Uint8Array(32).fill(8)) });
    await desktop.send(paired.sessionId, await sealEnvelope(stranger, { v: 1, type: 'pong', id: 'x', ts: Date.now(), replyTo: ping.id, payload: null }));
    const all = await desktop.recv(paired.sessionId, 0);
    for (const f of all.frames) await desktop.send(paired.sessionId, f.frame); // replays of everything seen so far
    // A ping after them: its pong shows the phone has read past them, and nothing but the pong may come first.
    const marker = await sessions.sendOnSession(phoneEntry, 'ping', { t: Date.now() });
    const arrived: PolledMessage[] = [];
    let frames = 0;
    const deadline = Date.now() + 15_000;
    while (!arrived.some((k) => k.decision.message.replyTo === marker.id) && Date.now() < deadline) {
      const batch = await sessions.pollSessionBatch(phoneEntry);
      frames += batch.frames;
      arrived.push(...batch.messages);
      await new Promise((r) => setTimeout(r, 100));
    }
    expect(arrived.map((k) => [k.decision.message.type, k.decision.message.replyTo])).toEqual([['pong', marker.id]]);
    // The stranger's frame, every replay, the ping and its pong: all read, only the pong delivered.
    expect(frames).toBe(1 + all.frames.length + 2);
  });

  it('hands out the clip key to the desktop\'s clip-key mailbox, and a rotated one with a larger epoch', async () => {
    const clipSessions = createSessionRegistry({
      transport: desktop,
      mailboxId: (e) => createHash('sha256').update(e.sessionId + '|zilt-clip-key', 'utf8').digest('hex'),
      purpose: 'clip-key',
      useEntryCapabilities: false,
    });
    const run = async (args: string[]) => {
      const p = startPhone(['--relay', relay.url, '--state', stateFile, 'clip-key', ...args]);
      const [, groupId, epoch] = await p.waitForLine(/group (\S+) epoch (\d+)\n/);
      expect((await p.exited).code).toBe(0);
      return { groupId, keyEpoch: Number(epoch) };
    };
    const first = await run([]);
    const keys = await pollUntil(() => clipSessions.pollSession(phoneEntry), () => true);
    const payload = keys.decision.message.payload as { groupId: string; cgk: string; keyEpoch: number };
    expect(keys.decision.message.type).toBe('clip-key');
    expect(payload).toMatchObject({ ...first, keyEpoch: 1 });
    expect(base64Decode(payload.cgk)).toHaveLength(32);

    const rotated = await run(['--rotate']);
    const next = await pollUntil(() => clipSessions.pollSession(phoneEntry), () => true);
    const nextPayload = next.decision.message.payload as typeof payload;
    expect(rotated).toEqual({ groupId: first.groupId, keyEpoch: 2 });
    expect(nextPayload).toMatchObject(rotated);
    expect(nextPayload.cgk).not.toBe(payload.cgk);
  });

  it('pairs a phone of the first protocol by the typed code, as before', async () => {
    const oldState = join(dir, 'old-phone.json');
    const prepared = await preparePairing(async () => desktopKey);
    const desktopSide = runSlavePairing(prepared, () => {}, { transport: desktop });
    const phone = startPhone(['--relay', relay.url, '--state', oldState, 'pair', '--protocol', '1', prepared.code]);
    const [, sas] = await phone.waitForLine(/Comparison code: (\d{6})\n/);
    const result = await desktopSide;
    expect(result).toMatchObject({ sas, protocol: 1 });
    expect((await phone.exited).code).toBe(0);
    expect(JSON.parse(readFileSync(oldState, 'utf8')).desktops[0]).not.toHaveProperty('protocol');
  });

  it('with --ask, stores nothing when the person says no', async () => {
    const askState = join(dir, 'ask.json');
    const prepared = await preparePairing(async () => desktopKey);
    const desktopSide = runSlavePairing(prepared, () => {}, { transport: desktop });
    const phone = startPhone(['--relay', relay.url, '--state', askState, 'pair', '--ask', prepared.code.toLowerCase()]);
    const [, sas] = await phone.waitForLine(/Comparison code: (\d{6})\n/);
    expect(sas).toBe((await desktopSide).sas);
    phone.child.stdin.end('n\n');
    const { code, stderr } = await phone.exited;
    expect(code).toBe(1);
    expect(stderr).toBe('zilt-phone: pairing rejected; nothing stored\n');
    expect(JSON.parse(readFileSync(askState, 'utf8')).desktops).toEqual([]);
  });

  it('fails in one line when the relay is down', async () => {
    const down = startPhone(['--relay', 'http://127.0.0.1:1', '--state', stateFile, 'serve', '--vault', join(dir, 'vault.json')]);
    const { code, stderr } = await down.exited;
    expect(code).toBe(1);
    expect(stderr.trim().split('\n')).toHaveLength(1);
    expect(stderr).toMatch(/^zilt-phone: relay: /);
  });
});
