// Signed requests to the relay, made exactly as the desktop makes them so the
// relay can verify both peers the same way.

import { createHash } from 'node:crypto';
import { base64Encode, type RelayTransport } from '../../ui/src/protocol/core';
import type { DeviceSigner } from './deviceKey';

export const RETRY_PAUSE_MS = 600;
const ATTEMPTS = 2;

/** Time limits per endpoint, one whole attempt each. */
export const ENDPOINT_LIMIT_MS: Record<string, number> = {
  '/relay/send': 15_000,
  '/relay/recv': 35_000,
  '/relay/close': 10_000,
  '/clip/presence': 10_000,
  '/clip/put': 20_000,
  '/clip/list': 15_000,
};

export class RelayError extends Error {
  override readonly name = 'RelayError';
  constructor(
    detail: string,
    readonly status?: number,
  ) {
    super('relay: ' + detail);
  }
}

/** Compact JSON with every object's keys in byte-wise ascending order. */
export function canonicalJson(value: unknown): string {
  if (Array.isArray(value)) return '[' + value.map(canonicalJson).join(',') + ']';
  if (value !== null && typeof value === 'object') {
    const keys = Object.keys(value).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    return '{' + keys.map((k) => JSON.stringify(k) + ':' + canonicalJson((value as Record<string, unknown>)[k])).join(',') + '}';
  }
  return JSON.stringify(value) ?? 'null';
}

export function canonicalRequest(path: string, unixSeconds: number, body: Uint8Array): string {
  return ['POST', path, String(unixSeconds), createHash('sha256').update(body).digest('hex')].join('\n');
}

export interface RelayClientOptions {
  baseUrl: string;
  signer: DeviceSigner;
  nowMs?: () => number;
  sleep?: (ms: number) => Promise<void>;
  fetch?: typeof fetch;
}

function describe(err: unknown): string {
  if (err instanceof Error) {
    const cause = (err as { cause?: unknown }).cause;
    if (err.name === 'TimeoutError') return 'request timed out';
    if (cause instanceof Error && cause.message) return cause.message;
    return err.message;
  }
  return String(err);
}

/** Repeats are dated at most this far ahead of the clock, so steady repeats cannot drift out of the relay's window. */
const MAX_AHEAD_SECS = 2;

export class SignedRelayClient implements RelayTransport {
  /** Last timestamp signed per path and body: signatures are deterministic, so the same request twice in one second would be refused as a replay. */
  private readonly lastStamp = new Map<string, number>();
  private readonly baseUrl: string;
  private readonly nowMs: () => number;
  private readonly sleep: (ms: number) => Promise<void>;
  private readonly fetchImpl: typeof fetch;

  constructor(private readonly options: RelayClientOptions) {
    this.baseUrl = options.baseUrl.replace(/\/+$/, '');
    this.nowMs = options.nowMs ?? Date.now;
    this.sleep = options.sleep ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
    this.fetchImpl = options.fetch ?? fetch;
  }

  /** One signed POST: two attempts, the second 600 ms later, only after a 5xx or a transport failure. */
  async post(path: string, body: unknown): Promise<string> {
    const bytes = new TextEncoder().encode(canonicalJson(body));
    let last: RelayError = new RelayError('no attempt made');
    for (let attempt = 0; attempt < ATTEMPTS; attempt++) {
      if (attempt > 0) await this.sleep(RETRY_PAUSE_MS);
      const ts = this.stamp(path, bytes, Math.max(0, Math.floor(this.nowMs() / 1000)));
      const signature = await this.options.signer.sign(new TextEncoder().encode(canonicalRequest(path, ts, bytes)));
      let response: Response;
      try {
        response = await this.fetchImpl(this.baseUrl + path, {
          method: 'POST',
          headers: {
            'Content-Type': 'application/json',
            'X-Device-Pubkey': this.options.signer.publicKey,
            'X-Timestamp': String(ts),
            'X-Signature': base64Encode(signature),
          },
          body: bytes,
          signal: AbortSignal.timeout(ENDPOINT_LIMIT_MS[path] ?? 15_000),
        });
      } catch (err) {
        last = new RelayError(describe(err));
        continue;
      }
      const text = await response.text().catch(() => '');
      if (response.ok) return text;
      last = new RelayError(`${response.status} ${text}`, response.status);
      if (response.status < 500) throw last;
    }
    throw last;
  }

  /** A repeat of the same request in the same second is dated a second later. */
  private stamp(path: string, bytes: Uint8Array, now: number): number {
    const key = path + '\n' + createHash('sha256').update(bytes).digest('hex');
    if (this.lastStamp.size > 1024) for (const [k, t] of this.lastStamp) if (t + 1 < now) this.lastStamp.delete(k);
    const last = this.lastStamp.get(key);
    const ts = last !== undefined && last >= now && last + 1 <= now + MAX_AHEAD_SECS ? last + 1 : now;
    this.lastStamp.set(key, ts);
    return ts;
  }

  private async postJson(path: string, body: unknown): Promise<Record<string, unknown>> {
    const text = await this.post(path, body);
    try {
      const value: unknown = JSON.parse(text);
      if (value && typeof value === 'object' && !Array.isArray(value)) return value as Record<string, unknown>;
    } catch {
      // reported below
    }
    throw new Error('json: unreadable answer from ' + path);
  }

  async send(mailboxId: string, frame: string): Promise<{ seq: number }> {
    const { seq } = await this.postJson('/relay/send', { frame, mailboxId });
    if (typeof seq !== 'number' || !Number.isInteger(seq) || seq < 0) throw new RelayError('no seq in response');
    return { seq };
  }

  async recv(mailboxId: string, after: number): Promise<{ frames: { seq: number; frame: string }[]; cursor: number }> {
    const answer = await this.postJson('/relay/recv', { after, mailboxId });
    const { frames, cursor } = answer;
    const isFrame = (f: unknown): f is { seq: number; frame: string } =>
      !!f && typeof (f as { seq?: unknown }).seq === 'number' && typeof (f as { frame?: unknown }).frame === 'string';
    if (!Array.isArray(frames) || !frames.every(isFrame) || typeof cursor !== 'number' || cursor < 0) {
      throw new Error('json: unreadable answer from /relay/recv');
    }
    return { frames: frames.map((f) => ({ seq: f.seq, frame: f.frame })), cursor };
  }

  async close(mailboxId: string): Promise<void> {
    try {
      await this.post('/relay/close', { mailboxId });
    } catch {
      // Closing is a courtesy; the relay expires mailboxes anyway.
    }
  }
}
