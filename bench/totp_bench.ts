// Cost of one totpNow call (the code tile recomputes once a second) against
// raw WebCrypto HMAC work, measured side by side in interleaved runs.
// Run from the repository root: npx tsx bench/totp_bench.ts

import { totpNow, type TotpConfig } from '../ui/src/requests/totp';

const CALLS_PER_RUN = 2000;
const RUNS = 21;
const WARM_UP_CALLS = 200;

const secret = 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ'; // 20 bytes, as most issuers use
const key = new TextEncoder().encode('12345678901234567890');
const message = new Uint8Array(8);
const subtle = globalThis.crypto.subtle;

const config = (algorithm: TotpConfig['algorithm']): TotpConfig => ({ secret, algorithm, digits: 6, period: 30 });
const at = (i: number) => 1_700_000_000_000 + i * 1000;

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)]!;
}

async function main(): Promise<void> {
  const hmacSha1 = { name: 'HMAC', hash: 'SHA-1' };
  const preImported = await subtle.importKey('raw', key, hmacSha1, false, ['sign']);
  const cases: [string, (i: number) => Promise<unknown>][] = [
    ['baseline: HMAC-SHA1 sign, key imported once', () => subtle.sign('HMAC', preImported, message)],
    [
      'baseline: HMAC-SHA1 importKey + sign',
      async () => subtle.sign('HMAC', await subtle.importKey('raw', key, hmacSha1, false, ['sign']), message),
    ],
    ['totpNow SHA1', (i) => totpNow(config('SHA1'), at(i))],
    ['totpNow SHA256', (i) => totpNow(config('SHA256'), at(i))],
    ['totpNow SHA512', (i) => totpNow(config('SHA512'), at(i))],
  ];

  for (const [, fn] of cases) for (let i = 0; i < WARM_UP_CALLS; i++) await fn(i);
  const perCall: number[][] = cases.map(() => []);
  for (let run = 0; run < RUNS; run++) {
    for (const [c, [, fn]] of cases.entries()) {
      const start = performance.now();
      for (let i = 0; i < CALLS_PER_RUN; i++) await fn(i);
      perCall[c]!.push(((performance.now() - start) * 1000) / CALLS_PER_RUN);
    }
  }

  const base = median(perCall[0]!);
  console.log(`node ${process.version}, ${RUNS} interleaved runs of ${CALLS_PER_RUN} sequential calls each`);
  console.log('| case | median µs/call | ratio to sign-only baseline |');
  console.log('|---|---:|---:|');
  for (const [c, [name]] of cases.entries()) {
    const m = median(perCall[c]!);
    console.log(`| ${name} | ${m.toFixed(1)} | ${(m / base).toFixed(2)}× |`);
  }
}

// tsx loads this file as CommonJS, where top-level await is unavailable.
main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
