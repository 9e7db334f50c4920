// Time from a copy on desktop A to the tile on desktop B: A's fake clipboard
// takes a new text, A's real watcher reports it, A's sync manager seals and
// uploads it, and B's sync manager lists it at its next lineup and shows the
// tile. Both desktops are the real native core (zilt-bridge with its own
// Secret Service entries), paired with zilt-phone, which hands out the group
// key, through one zilt-relay on loopback. The managers run their real
// timers (presence 20 s, lineup and key poll 5 s).
//
// Each copy waits a random 0–5 s after the previous tile, so copies land at
// random points of B's lineup cycle, as a person's copies do.
//
// Run from the repository root inside a session with the Secret Service:
//   scripts/with-session.sh npx tsx bench/clip_latency_bench.ts [--n 40] [--samples]

import { mkdtempSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { runPhone } from '../phone/test/phoneProcess';
import type { ClipSyncController, ClipSyncSnapshot } from '../ui/src/clipsync/controller';
import { LINEUP_INTERVAL_MS } from '../ui/src/clipsync/limits';
import { startRelay, type StartedProcess } from '../ui/test/bridgeTransport';
import { pairedClipDesktop, type ClipDesktop } from '../ui/test/clipDesktop';

const TILE_GUARD_MS = 30_000;
const WARM_UP_COPIES = 2;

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
}

async function desktop(name: string, relay: StartedProcess, phoneState: string, run: string): Promise<Desktop> {
  const uploads: number[] = [];
  const d = await pairedClipDesktop({
    service: `com.vudiririzere.desktop.bench-clip-${name}-${run}`,
    relayUrl: relay.url,
    phoneState,
    commands: (bridge) => ({
      async invoke(cmd, args) {
        const answer = await bridge.invoke(cmd, args);
        if (cmd === 'clip_put') uploads.push(performance.now());
        return answer;
      },
    }),
  });
  return { ...d, uploads };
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

async function main(): Promise<void> {
  const n = argNumber('--n', 40);
  const run = `${process.pid}-${Date.now()}`;
  const relay = await startRelay();
  const stateFile = join(mkdtempSync(join(tmpdir(), 'zilt-clip-bench-')), 'phone.json');
  const desktops: Desktop[] = [];
  try {
    const a = await desktop('a', relay, stateFile, run);
    desktops.push(a);
    const b = await desktop('b', relay, stateFile, run);
    desktops.push(b);
    const key = await runPhone(['--relay', relay.url, '--state', stateFile, 'clip-key']);
    if (key.code !== 0) throw new Error(`zilt-phone could not hand out the key: ${key.stderr}`);
    await Promise.all([a.sync.setEnabled(true), b.sync.setEnabled(true)]);
    const ready = (d: Desktop) => d.sync.getSnapshot().state.hasKey && d.sync.getSnapshot().state.onCount >= 2;
    await until('both desktops keyed and present', () => ready(a) && ready(b));

    const total: number[] = [];
    const toUpload: number[] = [];
    const uploadToTile: number[] = [];
    for (let i = 0; i < WARM_UP_COPIES + n; i++) {
      await sleep(Math.random() * LINEUP_INTERVAL_MS);
      const text = `copy ${i} of run ${run}`;
      const shown = tileShown(b.sync, text);
      const uploadsBefore = a.uploads.length;
      const copiedAt = performance.now();
      await a.bridge.transport.setClipboard({ text });
      const tileAt = await shown;
      const uploadedAt = a.uploads[uploadsBefore];
      if (uploadedAt === undefined) throw new Error('the tile came without an upload');
      if (i < WARM_UP_COPIES) continue;
      total.push(tileAt - copiedAt);
      toUpload.push(uploadedAt - copiedAt);
      uploadToTile.push(tileAt - uploadedAt);
    }

    console.log(`${n} copies on A (after ${WARM_UP_COPIES} warm-up), lineup every ${LINEUP_INTERVAL_MS} ms on B`);
    console.log(`load average ${loadavg().map((l) => l.toFixed(2)).join(' ')} on ${cpus().length} cores`);
    console.log(summary('copy on A → tile on B', total));
    console.log(summary('copy on A → upload stored', toUpload));
    console.log(summary('upload stored → tile on B', uploadToTile));
    if (process.argv.includes('--samples')) console.log('samples (ms):', total.map((v) => Math.round(v)).join(' '));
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
