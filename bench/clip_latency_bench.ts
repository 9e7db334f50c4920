// Time from a copy on desktop A to the tile on desktop B: A's fake clipboard
// takes a new text, A's real watcher reports it, A's sync manager seals and
// uploads it, and B's sync manager lists it and shows the tile. Both desktops
// are the real native core (zilt-bridge with its own Secret Service entries),
// paired with zilt-phone, which hands out the group key, through one
// zilt-relay on loopback. The managers run their real timers (presence 20 s,
// key poll 5 s).
//
// Two ways of listing are measured side by side: "held" (one listing kept
// open on the relay, answered when the group gets a newer item; the app's
// way) and "interval" (a plain listing every 5 s). With --mode both, each way
// has its own pair of desktops and its own phone (so its own group), and the
// copies alternate between the pairs. Relay requests per minute are counted
// per desktop over the measured copies.
//
// Each copy waits a random 0–5 s after the previous tile, so copies land at
// random points of B's lineup cycle, as a person's copies do.
//
// Run from the repository root inside a session with the Secret Service:
//   scripts/with-session.sh npx tsx bench/clip_latency_bench.ts [--n 40] [--mode held|interval|both] [--samples]

import { mkdtempSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { runPhone } from '../phone/test/phoneProcess';
import type { ClipSyncController, ClipSyncSnapshot } from '../ui/src/clipsync/controller';
import { LINEUP_INTERVAL_MS } from '../ui/src/clipsync/limits';
import type { LineupMode } from '../ui/src/clipsync/manager';
import { startRelay, type StartedProcess } from '../ui/test/bridgeTransport';
import { pairedClipDesktop, type ClipDesktop } from '../ui/test/clipDesktop';

const TILE_GUARD_MS = 30_000;
const WARM_UP_COPIES = 2;
const RELAY_COMMANDS = new Set(['relay_send', 'relay_recv', 'relay_close', 'clip_presence', 'clip_put', 'clip_list']);

function argMode(): LineupMode[] {
  const i = process.argv.indexOf('--mode');
  const value = i >= 0 ? process.argv[i + 1] : 'both';
  if (value === 'both') return ['held', 'interval'];
  if (value === 'held' || value === 'interval') return [value];
  throw new Error('--mode takes held, interval or both');
}

function argNumber(name: string, fallback: number): number {
  const i = process.argv.indexOf(name);
  const value = i >= 0 ? Number(process.argv[i + 1]) : fallback;
  if (!Number.isInteger(value) || value < 1) throw new Error(`${name} takes a whole number above 0`);
  return value;
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

interface Desktop extends ClipDesktop {
  /** When each upload of this desktop was answered by the relay. */
  uploads: number[];
  /** Relay requests made (a retry inside the native client counts once). */
  requests: Map<string, number>;
}

async function desktop(
  name: string,
  relay: StartedProcess,
  phoneState: string,
  run: string,
  lineup: LineupMode,
): Promise<Desktop> {
  const uploads: number[] = [];
  const requests = new Map<string, number>();
  const d = await pairedClipDesktop({
    service: `com.vudiririzere.desktop.bench-clip-${name}-${run}`,
    relayUrl: relay.url,
    phoneState,
    lineup,
    commands: (bridge) => ({
      async invoke(cmd, args) {
        if (RELAY_COMMANDS.has(cmd)) requests.set(cmd, (requests.get(cmd) ?? 0) + 1);
        const answer = await bridge.invoke(cmd, args);
        if (cmd === 'clip_put') uploads.push(performance.now());
        return answer;
      },
    }),
  });
  return { ...d, uploads, requests };
}

/** One way of listing: a copying desktop A, a receiving desktop B, each pair its own phone and group. */
interface Pair {
  mode: LineupMode;
  a: Desktop;
  b: Desktop;
  total: number[];
  toUpload: number[];
  uploadToTile: number[];
  /** Requests per desktop when the measured copies began, and when. */
  startCounts?: { a: Map<string, number>; b: Map<string, number>; at: number };
}

async function pairFor(mode: LineupMode, relay: StartedProcess, run: string, desktops: Desktop[]): Promise<Pair> {
  const stateFile = join(mkdtempSync(join(tmpdir(), 'zilt-clip-bench-')), 'phone.json');
  const a = await desktop(`${mode}-a`, relay, stateFile, run, mode);
  desktops.push(a);
  const b = await desktop(`${mode}-b`, relay, stateFile, run, mode);
  desktops.push(b);
  const key = await runPhone(['--relay', relay.url, '--state', stateFile, 'clip-key']);
  if (key.code !== 0) throw new Error(`zilt-phone could not hand out the key: ${key.stderr}`);
  await Promise.all([a.sync.setEnabled(true), b.sync.setEnabled(true)]);
  const ready = (d: Desktop) => d.sync.getSnapshot().state.hasKey && d.sync.getSnapshot().state.onCount >= 2;
  await until(`both ${mode} desktops keyed and present`, () => ready(a) && ready(b));
  return { mode, a, b, total: [], toUpload: [], uploadToTile: [] };
}

function perMinute(now: Map<string, number>, then: Map<string, number>, minutes: number): string {
  const parts: string[] = [];
  let all = 0;
  for (const cmd of RELAY_COMMANDS) {
    const n = (now.get(cmd) ?? 0) - (then.get(cmd) ?? 0);
    all += n;
    if (n > 0) parts.push(`${cmd} ${(n / minutes).toFixed(1)}`);
  }
  return `${(all / minutes).toFixed(1)}/min (${parts.join(', ')})`;
}

/** Resolves with the moment B's controller first shows a tile with `text`. */
function tileShown(sync: ClipSyncController, text: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const has = (s: ClipSyncSnapshot) => s.tiles.some((t) => t.kind === 'text' && t.text === text);
    const guard = setTimeout(() => {
      stop();
      reject(new Error(`no tile for "${text}" within ${TILE_GUARD_MS} ms`));
    }, TILE_GUARD_MS);
    const stop = sync.subscribe((s) => {
      if (!has(s)) return;
      const at = performance.now();
      clearTimeout(guard);
      stop();
      resolve(at);
    });
  });
}

async function until(what: string, probe: () => boolean, limitMs = 60_000): Promise<void> {
  const deadline = Date.now() + limitMs;
  while (!probe()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function quantile(sorted: number[], q: number): number {
  // Nearest rank: the smallest sample with at least q of all at or below it.
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1))]!;
}

function summary(label: string, values: number[]): string {
  const s = [...values].sort((x, y) => x - y);
  const f = (v: number) => v.toFixed(0).padStart(6);
  return `${label.padEnd(26)} median ${f(quantile(s, 0.5))} ms   p90 ${f(quantile(s, 0.9))} ms   min ${f(s[0]!)}   max ${f(s[s.length - 1]!)}`;
}

async function copyOnce(pair: Pair, i: number, run: string): Promise<void> {
  const { a, b } = pair;
  const text = `copy ${i} of ${pair.mode} run ${run}`;
  const shown = tileShown(b.sync, text);
  const uploadsBefore = a.uploads.length;
  const copiedAt = performance.now();
  await a.bridge.transport.setClipboard({ text });
  const tileAt = await shown;
  const uploadedAt = a.uploads[uploadsBefore];
  if (uploadedAt === undefined) throw new Error('the tile came without an upload');
  if (i < WARM_UP_COPIES) return;
  pair.total.push(tileAt - copiedAt);
  pair.toUpload.push(uploadedAt - copiedAt);
  pair.uploadToTile.push(tileAt - uploadedAt);
}

async function main(): Promise<void> {
  const n = argNumber('--n', 40);
  const modes = argMode();
  const run = `${process.pid}-${Date.now()}`;
  const relay = await startRelay();
  const desktops: Desktop[] = [];
  try {
    const pairs: Pair[] = [];
    for (const mode of modes) pairs.push(await pairFor(mode, relay, run, desktops));

    // Copies alternate between the ways, so both see the same load.
    for (let i = 0; i < WARM_UP_COPIES + n; i++) {
      for (const pair of pairs) {
        if (i === WARM_UP_COPIES && !pair.startCounts)
          pair.startCounts = { a: new Map(pair.a.requests), b: new Map(pair.b.requests), at: performance.now() };
        await sleep(Math.random() * LINEUP_INTERVAL_MS);
        await copyOnce(pair, i, run);
      }
    }
    const endedAt = performance.now();

    console.log(`${n} copies on A per way (after ${WARM_UP_COPIES} warm-up), alternating: ${modes.join(', ')}`);
    console.log(`load average ${loadavg().map((l) => l.toFixed(2)).join(' ')} on ${cpus().length} cores`);
    for (const pair of pairs) {
      const how = pair.mode === 'held' ? 'one held listing on B' : `B lists every ${LINEUP_INTERVAL_MS} ms`;
      console.log(`\n${pair.mode}: ${how}`);
      console.log(summary('copy on A → tile on B', pair.total));
      console.log(summary('copy on A → upload stored', pair.toUpload));
      console.log(summary('upload stored → tile on B', pair.uploadToTile));
      const start = pair.startCounts!;
      const minutes = (endedAt - start.at) / 60_000;
      console.log(`relay requests, A: ${perMinute(pair.a.requests, start.a, minutes)}`);
      console.log(`relay requests, B: ${perMinute(pair.b.requests, start.b, minutes)}`);
      if (process.argv.includes('--samples'))
        console.log('samples (ms):', pair.total.map((v) => Math.round(v)).join(' '));
    }
  } finally {
    for (const d of desktops) {
      await d.sync.setEnabled(false, false).catch(() => undefined);
      await d.backend.resetAll().catch(() => undefined);
      await d.bridge.stop();
    }
    await relay.stop();
  }
}

// tsx loads this file as CommonJS, where top-level await is unavailable.
main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
