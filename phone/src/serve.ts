// Answers the paired desktops: pong for ping, a login (or a refusal) for a
// credential request, by a fixed policy standing in for the person.

import { createSessionRegistry, type PolledMessage, type RelayTransport, type RosterEntry } from '../../ui/src/protocol/core';
import { findLogin, type VaultEntry } from './vault';

export type Policy = 'approve' | 'deny' | 'not-found' | 'ignore';
export const POLICIES: readonly Policy[] = ['approve', 'deny', 'not-found', 'ignore'];
export const IDLE_PAUSE_MS = 300;

export interface ServeOptions {
  transport: RelayTransport;
  /** Read before every round, so a desktop paired meanwhile is served too. */
  desktops: () => Promise<RosterEntry[]>;
  vault: VaultEntry[];
  policy: Policy;
  delayMs: number;
  signal: AbortSignal;
  log: (line: string) => void;
  now?: () => number;
  sleep?: (ms: number, signal: AbortSignal) => Promise<void>;
}

function abortableSleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve();
    const timer = setTimeout(done, ms);
    signal.addEventListener('abort', done, { once: true });
    function done() {
      clearTimeout(timer);
      signal.removeEventListener('abort', done);
      resolve();
    }
  });
}

/** The payload of the answer to a credential request, or none when the policy ignores it. */
export function credentialAnswer(vault: VaultEntry[], policy: Policy, payload: unknown): Record<string, unknown> | null {
  if (policy === 'ignore') return null;
  if (policy === 'deny') return { ok: false, error: 'denied' };
  const query = (payload as { query?: unknown } | null)?.query;
  const login = policy === 'approve' && typeof query === 'string' ? findLogin(vault, query) : undefined;
  if (!login) return { ok: false, error: 'not-found' };
  const { title, username, password, totp } = login;
  return { ok: true, ...(username !== undefined && { username }), ...(password !== undefined && { password }), ...(title !== undefined && { title }), ...(totp !== undefined && { totp }) };
}

/** Runs until the signal aborts; answers already scheduled are sent before it returns. */
export async function serve(options: ServeOptions): Promise<void> {
  const { transport, signal, log } = options;
  const now = options.now ?? Date.now;
  const sleep = options.sleep ?? abortableSleep;
  const sessions = createSessionRegistry({ transport, now });
  const pending = new Set<Promise<void>>();

  const answer = (desktop: RosterEntry, type: string, payload: unknown, replyTo: string, what: string) => {
    const job = (async () => {
      if (options.delayMs > 0) await sleep(options.delayMs, new AbortController().signal);
      try {
        await sessions.sendOnSession(desktop, type, payload, { replyTo });
        log(what);
      } catch (err) {
        log(`could not answer ${desktop.deviceId}: ${(err as Error).message ?? String(err)}`);
      }
    })();
    pending.add(job);
    void job.finally(() => pending.delete(job));
  };

  const handle = ({ device, decision }: PolledMessage<RosterEntry>) => {
    const m = decision.message;
    if (m.type === 'ping') {
      answer(device, 'pong', { t: now() }, m.id, `ping from ${device.deviceId}: pong sent`);
    } else if (m.type === 'credential-request') {
      const query = (m.payload as { query?: unknown } | null)?.query;
      const reply = credentialAnswer(options.vault, options.policy, m.payload);
      const label = `credential-request ${JSON.stringify(query)} from ${device.deviceId}`;
      if (!reply) log(`${label}: ignored`);
      else answer(device, 'credential-response', reply, m.id, `${label}: ${reply.ok ? 'approved' : reply.error}`);
    } else {
      log(`${m.type} from ${device.deviceId}: nothing to do`);
    }
  };

  while (!signal.aborted) {
    const desktops = await options.desktops();
    const batches = await Promise.all(desktops.map((d) => sessions.pollSession(d)));
    if (signal.aborted) break;
    for (const kept of batches) kept.forEach(handle);
    if (batches.every((b) => b.length === 0)) await sleep(IDLE_PAUSE_MS, signal);
  }
  await Promise.all(pending);
}
