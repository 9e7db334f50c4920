// Time from the phone's credential-response being stored on the relay to the
// desktop's request flow reporting "approved", on a relay that holds empty
// receives open (--hold-ms 2000) against one that answers them at once
// (--hold-ms 0, plain polling), run side by side with interleaved requests.
//
// The desktop is the real request flow on the real native core (zilt-bridge,
// Secret Service keychain); the phone is played in this process so that the
// moment its answer is stored and the moment "approved" is reported are read
// from the same clock.
//
// Run from the repository root inside a session with the Secret Service:
//   scripts/with-session.sh npx tsx bench/request_latency_bench.ts [--n 40] [--slow-n 40] [--samples]

import { cpus, loadavg } from 'node:os';
import { createDeviceKey, deviceSigner } from '../phone/src/deviceKey';
import { pairAsMaster } from '../phone/src/pair';
import { SignedRelayClient } from '../phone/src/relayClient';
import {
  addRosterEntry,
  createSessionRegistry,
  forgetDevicePublicKey,
  pollSessionBatch,
  preparePairing,
  runSlavePairing,
  type RelayTransport,
  type RosterEntry,
  type SessionRegistry,
} from '../ui/src/protocol/index';
import { requestCredential } from '../ui/src/requests/requestFlow';
import { backend } from '../ui/src/shared/backend';
import { setTransport, type EventCallback, type Transport } from '../ui/src/shared/transport';
import { startBridge, startRelay, type StartedBridge, type StartedProcess } from '../ui/test/bridgeTransport';

const QUERY = 'github.com';
const ANSWER = { ok: true, title: 'GitHub', username: 'octo@example.com', password: 'correct horse battery staple' };
const PHONE_IDLE_PAUSE_MS = 20;
const REQUEST_GUARD_MS = 30_000;
const WARM_UP_REQUESTS = 2;

function argNumber(name: string, fallback: number): number {
  const i = process.argv.indexOf(name);
  const value = i >= 0 ? Number(process.argv[i + 1]) : fallback;
  if (!Number.isInteger(value) || value < 0) throw new Error(`${name} takes a whole number`);
  return value;
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Counts commands in flight, so the benchmark can tell when a bridge has gone quiet. */
class CountingTransport implements Transport {
  pending = 0;
  constructor(private readonly inner: Transport) {}
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.pending++;
    return this.inner.invoke(cmd, args).finally(() => this.pending--);
  }
  listen(event: string, cb: EventCallback): () => void {
    return this.inner.listen(event, cb);
  }
  appVersion(): Promise<string> {
    return this.inner.appVersion();
  }
  isVisible(): Promise<boolean> {
    return this.inner.isVisible();
  }
}

let active: CountingTransport | null = null;

/**
 * Installs a bridge as the UI's one transport. The flow leaves work behind
 * that it does not await (a poll that delivered something refreshes the
 * peer's lastSeenAt: a roster load, then a save); switching bridges under it
 * would save one bridge's roster into the other's keychain. So the previous
 * bridge must have had no command in flight for a while first.
 */
async function use(next: CountingTransport): Promise<void> {
  if (active && active !== next) {
    for (let quiet = 0; quiet < 3; ) {
      await sleep(10);
      quiet = active.pending === 0 ? quiet + 1 : 0;
    }
  }
  active = next;
  setTransport(next);
}

interface Setup {
  name: string;
  holdMs: number;
  relay: StartedProcess;
  bridge: StartedBridge;
  /** The bridge's transport, counting the commands still unanswered. */
  desktop: CountingTransport;
  phone: SessionRegistry;
  /** The phone's latest receives, for the report when a request goes unanswered. */
  phoneReceives: string[];
  /** The desktop as the phone knows it. */
  desktopEntry: RosterEntry;
}

/** A relay, a bridge with its own keychain namespace, and an in-process phone paired with it through that relay. */
async function setUp(name: string, holdMs: number, run: string): Promise<Setup> {
  // Rate limit lifted: the phone here polls every 20 ms on the plain relay, far above one person's devices.
  const relay = await startRelay({ args: ['--hold-ms', String(holdMs), '--rate', '1000', '--burst', '1000'] });
  const bridge = await startBridge({ service: `com.vudiririzere.desktop.bench-latency-${name}-${run}` });
  const desktop = new CountingTransport(bridge.transport);
  await use(desktop);
  await backend.settingsSave({ ...(await backend.settingsLoad()), relay_url: relay.url });

  const phoneKey = await deviceSigner(await createDeviceKey());
  const phoneTransport = new SignedRelayClient({ baseUrl: relay.url, signer: phoneKey });
  forgetDevicePublicKey();
  const prepared = await preparePairing();
  const [paired, phoneSide] = await Promise.all([
    runSlavePairing(prepared, () => undefined),
    pairAsMaster(prepared.code, { transport: phoneTransport, devicePublicKey: phoneKey.publicKey }),
  ]);
  if (paired.sas !== phoneSide.sas) throw new Error(`${name}: pairing codes differ`);
  await addRosterEntry({
    deviceId: paired.peer.deviceId,
    publicKey: paired.peer.publicKey,
    label: 'Bench phone',
    role: 'master',
    sessionId: paired.sessionId,
    sessionKeys: paired.sessionKeys,
  });
  const phoneReceives: string[] = [];
  const note = (line: string) => {
    phoneReceives.push(`${performance.now().toFixed(0)} ${line}`);
    if (phoneReceives.length > 8) phoneReceives.shift();
  };
  const recorded: RelayTransport = {
    send: (mailbox, frame) => phoneTransport.send(mailbox, frame),
    close: (mailbox) => phoneTransport.close(mailbox),
    recv: async (mailbox, after) => {
      try {
        const batch = await phoneTransport.recv(mailbox, after);
        note(`recv after ${after}: ${batch.frames.map((f) => f.seq).join(',') || 'none'}, cursor ${batch.cursor}`);
        return batch;
      } catch (err) {
        note(`recv after ${after} failed: ${(err as Error).message}`);
        throw err;
      }
    },
  };
  const phone = createSessionRegistry({ transport: recorded });
  return { name, holdMs, relay, bridge, desktop, phone, phoneReceives, desktopEntry: phoneSide.entry };
}

async function tearDown(s: Setup): Promise<void> {
  await use(s.desktop);
  await backend.resetAll().catch(() => undefined);
  await s.bridge.stop();
  await s.relay.stop();
}

/** Waits for the next credential request, answers it after `delayMs()`; resolves with the time the relay acknowledged the answer. */
async function phoneAnswers(s: Setup, delayMs: () => number, signal: AbortSignal, trace: (what: string) => void): Promise<number> {
  while (!signal.aborted) {
    const request = (await s.phone.pollSession(s.desktopEntry)).find((m) => m.decision.message.type === 'credential-request');
    if (!request) {
      await sleep(PHONE_IDLE_PAUSE_MS);
      continue;
    }
    trace('phone saw the request');
    await sleep(delayMs());
    await s.phone.sendOnSession(s.desktopEntry, 'credential-response', ANSWER, { replyTo: request.decision.message.id });
    trace('phone answer stored');
    return performance.now();
  }
  throw new Error(`${s.name}: the phone saw no request`);
}

interface Sample {
  latencyMs: number;
  /** Whether the receive that delivered the answer was already under way when the relay stored it. */
  caughtByOpenReceive: boolean;
  /** How long the first receive after the request took (it finds the request itself). */
  firstPollMs: number;
  /** When the answer was stored, counted from the start of the desktop's first receive. */
  storedAtMs: number;
}

/** One request through the real flow; the phone answers after `delayMs()`. */
async function measureOnce(s: Setup, delayMs: () => number): Promise<Sample> {
  await use(s.desktop);
  const guard = new AbortController();
  const timer = setTimeout(() => guard.abort(), REQUEST_GUARD_MS);
  const polls: { start: number; end: number }[] = [];
  const begin = performance.now();
  const events: string[] = [];
  const trace = (what: string) => events.push(`${(performance.now() - begin).toFixed(0)} ms ${what}`);
  try {
    const answered = phoneAnswers(s, delayMs, guard.signal, trace);
    const approved = new Promise<number>((resolve, reject) => {
      void requestCredential(
        QUERY,
        (state) => {
          if (state.kind === 'approved') resolve(performance.now());
          else if (state.kind !== 'requesting') reject(new Error(`${s.name}: ended in ${JSON.stringify(state)}`));
        },
        guard.signal,
        {
          // The real poll, only timed.
          pollSessionBatch: async (entry) => {
            const poll = { start: performance.now(), end: Number.NaN };
            polls.push(poll);
            trace('desktop receive');
            try {
              const batch = await pollSessionBatch(entry);
              trace(`desktop receive delivered ${batch.messages.length} of ${batch.frames} frames`);
              return batch;
            } finally {
              poll.end = performance.now();
            }
          },
        },
      );
      guard.signal.addEventListener('abort', () => reject(new Error(`${s.name}: no answer within ${REQUEST_GUARD_MS} ms (started at ${begin.toFixed(0)}):\n${events.join('\n')}\nphone receives:\n${s.phoneReceives.join('\n')}`)));
    });
    const [t0, t1] = await Promise.all([answered, approved]);
    return {
      latencyMs: t1 - t0,
      caughtByOpenReceive: polls.at(-1)!.start < t0,
      firstPollMs: polls[0]!.end - polls[0]!.start,
      storedAtMs: t0 - polls[0]!.start,
    };
  } finally {
    clearTimeout(timer);
    guard.abort();
  }
}

function quantile(sorted: number[], q: number): number {
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)]!;
}

function summary(samples: Sample[]) {
  const xs = samples.map((s) => s.latencyMs).sort((a, b) => a - b);
  return {
    n: xs.length,
    median: quantile(xs, 0.5),
    p90: quantile(xs, 0.9),
    mean: xs.reduce((a, b) => a + b, 0) / xs.length,
    min: xs[0]!,
    max: xs.at(-1)!,
    caughtShare: samples.filter((s) => s.caughtByOpenReceive).length / samples.length,
    firstPollMedian: quantile(samples.map((s) => s.firstPollMs).sort((a, b) => a - b), 0.5),
  };
}

const printSamples = process.argv.includes('--samples');

async function scenario(title: string, setups: Setup[], rounds: number, delayMs: () => number): Promise<void> {
  if (rounds === 0) return;
  const samples = new Map<string, Sample[]>(setups.map((s) => [s.name, []]));
  for (let round = 0; round < rounds; round++) {
    // Alternate which relay goes first so drift in machine load hits both alike.
    const order = round % 2 === 0 ? setups : [...setups].reverse();
    for (const s of order) samples.get(s.name)!.push(await measureOnce(s, delayMs));
  }
  console.log(`\n${title} (${rounds} requests per relay, interleaved)`);
  console.log('| relay | median ms | p90 ms | mean ms | min ms | max ms | answer caught by an open receive | first receive, median ms |');
  console.log('|---|---:|---:|---:|---:|---:|---:|---:|');
  const rows = setups.map((s) => [s, summary(samples.get(s.name)!)] as const);
  for (const [s, r] of rows) {
    const f = (x: number) => x.toFixed(1);
    console.log(`| ${s.name} (--hold-ms ${s.holdMs}) | ${f(r.median)} | ${f(r.p90)} | ${f(r.mean)} | ${f(r.min)} | ${f(r.max)} | ${Math.round(r.caughtShare * 100)} % | ${f(r.firstPollMedian)} |`);
  }
  if (printSamples) {
    for (const s of setups) {
      const list = samples.get(s.name)!.map((x) => `${x.storedAtMs.toFixed(0)}→${x.latencyMs.toFixed(0)}${x.caughtByOpenReceive ? '*' : ''}`);
      console.log(`${s.name}, stored at → latency (ms; * caught by an open receive): ${list.join(' ')}`);
    }
  }
  const [held, plain] = rows.map(([, r]) => r);
  console.log(`ratio plain / held: median ${(plain!.median / held!.median).toFixed(2)}×, p90 ${(plain!.p90 / held!.p90).toFixed(2)}×, mean ${(plain!.mean / held!.mean).toFixed(2)}×`);
}

async function main(): Promise<void> {
  const n = argNumber('--n', 40);
  const slowN = argNumber('--slow-n', 40);
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) throw new Error('run inside scripts/with-session.sh (the bridge needs the Secret Service)');
  const run = `${process.pid}-${Date.now()}`;
  console.log(`node ${process.version}, ${cpus().length} cores (${cpus()[0]?.model ?? 'unknown'}), load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);

  const setups: Setup[] = [];
  try {
    setups.push(await setUp('held receive', 2000, run));
    setups.push(await setUp('plain polling', 0, run));
    const uniform = (lo: number, hi: number) => () => lo + Math.random() * (hi - lo);
    await scenario('warm-up', setups, WARM_UP_REQUESTS, uniform(0, 900));
    await scenario('Phone answers 0-900 ms after it sees the request', setups, n, uniform(0, 900));
    if (slowN > 0) await scenario('Phone answers 1-5 s after it sees the request (a person approving)', setups, slowN, uniform(1000, 5000));
  } finally {
    for (const s of setups) await tearDown(s);
    setTransport(null);
  }
  console.log(`\nload average at the end ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
}

// tsx loads this file as CommonJS, where top-level await is unavailable.
main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
