// The desktop as it runs in the popup (UI-layer code calling the real native
// core through zilt-bridge, with the real Secret Service), the real relay and
// the zilt-phone simulator: pairing, the session channel, credential requests.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  addRosterEntry,
  base64Encode,
  channelKeysFrom,
  findMaster,
  forgetDevicePublicKey,
  pollSessionBatch,
  preparePairing,
  randomBytes,
  runSlavePairing,
  sealEnvelope,
  sendOnSession,
  type PolledMessage,
  type RosterEntry,
} from '../../src/protocol/index';
import { requestCredential } from '../../src/requests/requestFlow';
import type { RequestState } from '../../src/requests/requestState';
import { backend } from '../../src/shared/backend';
import { setTransport } from '../../src/shared/transport';
import { startPhone, type PhoneProcess } from '../../../phone/test/phoneProcess';
import {
  clusterTools,
  findProgram,
  startBridge,
  startRelay,
  startRelayCluster,
  type StartedBridge,
  type StartedProcess,
} from '../bridgeTransport';
import { required } from '../required';
import { reportFailures } from './onFailure';

const programs = await Promise.all([findProgram('zilt-bridge'), findProgram('zilt-relay')]);
const ready = programs.every(Boolean) && !!process.env.DBUS_SESSION_BUS_ADDRESS;
const clusterReady = ready && (await clusterTools());
required(clusterReady, 'end-to-end suite needs zilt-bridge, zilt-relay, redis-server, haproxy and a Secret Service session');

// The same journey against one relay and against two relay instances sharing Redis behind a
// load balancer, which clients must not be able to tell apart.
const relays = [
  { name: 'one relay', available: ready, start: () => startRelay({ args: ['--hold-ms', '300'] }) },
  {
    name: 'two relays on Redis behind HAProxy',
    available: clusterReady,
    start: () => startRelayCluster({ args: ['--hold-ms', '300'] }),
  },
];

const vault = [
  { match: 'github.com', title: 'GitHub', username: 'octo@example.com', password: 'correct horse battery staple', totp: 'JBSWY3DPEHPK3PXP' },
  { match: 'example.org', title: 'Example', username: 'ex', password: '' },
];

/** Polls until a message matches or, with `frames`, until that many new frames were read; `frames` in the answer counts every frame the polls read, delivered or refused. */
async function pollUntil(entry: RosterEntry, match: (m: PolledMessage<RosterEntry>) => boolean, limitMs = 15_000, untilFrames = Infinity) {
  const deadline = Date.now() + limitMs;
  const seen: PolledMessage<RosterEntry>[] = [];
  let frames = 0;
  while (Date.now() < deadline) {
    const batch = await pollSessionBatch(entry);
    frames += batch.frames;
    for (const m of batch.messages) {
      seen.push(m);
      if (match(m)) return { found: m, seen, frames };
    }
    if (frames >= untilFrames) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  return { found: undefined, seen, frames };
}

for (const [index, { name, available, start }] of relays.entries())
describe.skipIf(!available)(`desktop, ${name} and phone end to end`, { timeout: 60_000 }, () => {
  const run = `${process.pid}-${Date.now()}-${index}`;
  const service = `com.vudiririzere.desktop.test-e2e-${run}`;
  let relay: StartedProcess;
  let bridge: StartedBridge;
  let dir: string;
  let stateFile: string;
  let vaultFile: string;
  let master: RosterEntry;

  // No screen here: the native core runs headless behind zilt-bridge.
  reportFailures(() => ({ logs: { 'zilt-bridge': bridge?.stderr(), 'zilt-relay': relay?.stderr() } }));

  async function serving<T>(policy: string, body: () => Promise<T>): Promise<T> {
    const server: PhoneProcess = startPhone(['--relay', relay.url, '--state', stateFile, 'serve', '--vault', vaultFile, '--policy', policy]);
    try {
      await server.waitForLine(/Serving 1 desktop\(s\) with policy/);
      return await body();
    } finally {
      server.child.kill('SIGTERM');
      await server.exited;
    }
  }

  beforeAll(async () => {
    relay = await start();
    bridge = await startBridge({ service });
    setTransport(bridge.transport);
    await backend.settingsSave({ ...(await backend.settingsLoad()), relay_url: relay.url });
    dir = mkdtempSync(join(tmpdir(), 'zilt-e2e-'));
    stateFile = join(dir, 'phone.json');
    vaultFile = join(dir, 'vault.json');
    writeFileSync(vaultFile, JSON.stringify(vault));
  });

  afterAll(async () => {
    await backend.resetAll().catch(() => undefined);
    setTransport(null);
    await bridge?.stop();
    await relay?.stop();
  });

  it('pairs with the phone: both show the same code and the phone lands in the Secret Service roster', async () => {
    forgetDevicePublicKey();
    const prepared = await preparePairing();
    const status: string[] = [];
    const desktopSide = runSlavePairing(prepared, (s) => status.push(s));
    const phone = startPhone(['--relay', relay.url, '--state', stateFile, 'pair', prepared.code]);
    const [, phoneSas] = await phone.waitForLine(/Comparison code: (\d{6})\n/);
    const paired = await desktopSide;
    expect((await phone.exited).code).toBe(0);
    expect(phoneSas).toBe(paired.sas);
    expect(status).toEqual(['Waiting for your phone…', 'Check the code matches…']);

    // The phone knows the desktop by the key the native core signs with.
    const phoneState = JSON.parse(readFileSync(stateFile, 'utf8'));
    expect(JSON.stringify(phoneState)).toContain(await backend.devicePublicKey());

    await addRosterEntry({
      deviceId: paired.peer.deviceId,
      publicKey: paired.peer.publicKey,
      label: 'Test phone',
      role: 'master',
      sessionId: paired.sessionId,
      sessionKeys: paired.sessionKeys,
    });
    const stored = execFileSync('secret-tool', ['lookup', 'service', service, 'account', 'roster'], { encoding: 'utf8' });
    expect(JSON.parse(stored)).toMatchObject([{ publicKey: paired.peer.publicKey, sessionId: paired.sessionId, role: 'master' }]);
    master = (await findMaster())!;
    expect(master.sessionId).toBe(paired.sessionId);
  });

  it('gets a pong for a ping; refuses a stranger’s frame and a replayed one', async () => {
    await serving('approve', async () => {
      const { id } = await sendOnSession(master, 'ping', {});
      const { found } = await pollUntil(master, (m) => m.decision.message.type === 'pong');
      expect(found?.decision.message.replyTo).toBe(id);
    });

    // The pong the phone sent (the last frame so far), to be sent again verbatim.
    const sofar = await backend.relayRecv(master.sessionId, 0);
    const pongFrame = sofar.frames.at(-1)!.frame;

    // A frame sealed under keys nobody paired: the relay carries it, the channel drops it.
    const stranger = channelKeysFrom('master', {
      masterToSlave: base64Encode(randomBytes(32)),
      slaveToMaster: base64Encode(randomBytes(32)),
    });
    const forged = await sealEnvelope(stranger, { v: 1, type: 'pong', id: 'forged-1', ts: Date.now(), replyTo: 'x', payload: {} });
    await backend.relaySend(master.sessionId, forged);
    await backend.relaySend(master.sessionId, pongFrame);
    // Both were read (the relay handed them over), and neither came through.
    const { seen, frames } = await pollUntil(master, () => false, 15_000, 2);
    expect(frames).toBe(2);
    expect(seen).toEqual([]);
  });

  it('asks for a login: approved puts the password on the clipboard; denied and not-found arrive as such', async () => {
    const states = (policy: string, query: string) =>
      serving(policy, async () => {
        const seen: RequestState[] = [];
        await requestCredential(query, (s) => seen.push(s));
        return seen;
      });

    const approved = await states('approve', 'github.com');
    expect(approved.map((s) => s.kind)).toEqual(['requesting', 'approved']);
    const last = approved.at(-1)!;
    expect(last.kind === 'approved' && last.cred.username).toBe('octo@example.com');
    expect(last.kind === 'approved' && last.autoCopied).toBe(true);
    expect(await bridge.transport.clipboard()).toEqual({ text: 'correct horse battery staple', concealed: true, image: null });

    expect((await states('deny', 'github.com')).at(-1)).toEqual({ kind: 'denied', query: 'github.com' });
    expect((await states('approve', 'nowhere.test')).at(-1)).toEqual({ kind: 'not-found', query: 'nowhere.test' });
  });
});
