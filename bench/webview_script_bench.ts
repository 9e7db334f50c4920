// The popup's script work in a WebKitGTK web view with the engine's JIT and
// without it (as the app runs its page): builds bench/webview_script_page.ts
// with the UI's bundler, then runs it in a fresh web view per round and mode,
// alternating the modes, and prints medians.
//
// Run from the repository root after `make build` (it builds build/webview_script_host):
//   scripts/with-session.sh npx tsx bench/webview_script_bench.ts [--rounds 7]

import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { bundlePage, findScriptHost, runPage } from '../ui/test/browser/webkitPage';

const repo = resolve(__dirname, '..');
const modes = [
  { name: 'with the JIT', env: { JSC_useJIT: 'true' } },
  { name: 'without the JIT (the app)', env: { JSC_useJIT: 'false' } },
] as const;
const measures = [
  ['qrFirstMs', 'pairing QR, first (ms)'],
  ['qrSecondMs', 'pairing QR, second (ms)'],
  ['encodeScriptMs', 'Base64 encode 3 MiB, script loop (ms)'],
  ['encodeMs', 'Base64 encode 3 MiB, as the page does it (ms)'],
  ['decodeScriptMs', 'Base64 decode 4 MiB of text, script loop (ms)'],
  ['decodeMs', 'Base64 decode 4 MiB of text, as the page does it (ms)'],
] as const;

function rounds(): number {
  const i = process.argv.indexOf('--rounds');
  const n = i >= 0 ? Number(process.argv[i + 1]) : 7;
  if (!Number.isInteger(n) || n < 1) throw new Error('--rounds takes a whole number above 0');
  return n;
}

function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid]! : (s[mid - 1]! + s[mid]!) / 2;
}

async function main(): Promise<void> {
  const n = rounds();
  const host = findScriptHost();
  if (!host) throw new Error('no build/webview_script_host: run make build first');
  const script = await bundlePage(join(repo, 'bench', 'webview_script_page.ts'));
  const samples = new Map<string, Map<string, number[]>>(modes.map((m) => [m.name, new Map()]));
  console.log(`load average before: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  for (let r = 1; r <= n; r++) {
    for (const mode of modes) {
      const result = (await runPage(host, script, mode.env)) as Record<string, number | boolean | string>;
      if ('error' in result) throw new Error(`the page failed: ${result.error}`);
      if (result.engineCodec !== true) throw new Error('this WebKit has no Base64 codec of its own');
      for (const [key] of measures) {
        const per = samples.get(mode.name)!;
        per.set(key, [...(per.get(key) ?? []), result[key] as number]);
      }
    }
  }
  console.log(`load average after: ${loadavg().map((l) => l.toFixed(2)).join(' ')}\n`);
  console.log(`| measure (median of ${n}) | ${modes.map((m) => m.name).join(' | ')} |`);
  console.log(`|---|${modes.map(() => '---:').join('|')}|`);
  for (const [key, label] of measures) {
    const cells = modes.map((m) => median(samples.get(m.name)!.get(key)!).toFixed(1));
    console.log(`| ${label} | ${cells.join(' | ')} |`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
