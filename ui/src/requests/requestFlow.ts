// Asks the paired phone for the login matching a query and waits while the
// person approves it there. Progress goes to a callback; the flow never fails.

import type { Envelope } from '../protocol/envelope';
import { copySecret, findMaster, pollSessionBatch, sendOnSession } from '../protocol/native';
import { pollUntil } from '../protocol/pollCadence';
import type { RosterEntry } from '../protocol/roster';
import { errorText } from '../shared/errorText';
import type { CredentialResponse, RequestState } from './requestState';

export const ANSWER_DEADLINE_MS = 150_000;
export const POLL_INTERVAL_MS = 900;

export const unreachableText = 'Couldn’t reach your phone';
export const phoneFailedText = 'The phone could not complete the request.';

/** What the flow needs from the session layer, the clipboard and time. */
export interface RequestFlowDeps {
  findMaster(): Promise<RosterEntry | null | undefined>;
  sendOnSession(entry: RosterEntry, type: 'credential-request', payload: { query: string }): Promise<{ id: string }>;
  /** One poll of the session: the messages it delivered, in order, and how many new frames came back in all. */
  pollSessionBatch(entry: RosterEntry): Promise<{ messages: readonly { decision: { message: Envelope } }[]; frames: number }>;
  copySecret(value: string): Promise<unknown>;
  now(): number;
  /** Resolves after `ms`, or as soon as `signal` aborts. */
  sleep(ms: number, signal?: AbortSignal): Promise<void>;
}

function abortableSleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve();
    const done = () => {
      clearTimeout(timer);
      signal?.removeEventListener('abort', done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    signal?.addEventListener('abort', done, { once: true });
  });
}

export const defaultRequestFlowDeps: RequestFlowDeps = {
  findMaster,
  sendOnSession: (entry, type, payload) => sendOnSession(entry, type, payload),
  pollSessionBatch: (entry) => pollSessionBatch(entry),
  copySecret,
  now: () => Date.now(),
  sleep: abortableSleep,
};

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function answers(message: Envelope | undefined, requestId: string): boolean {
  return message?.type === 'credential-response' && message.replyTo === requestId;
}

/**
 * Runs one request. Once `signal` aborts the flow reports nothing more: the
 * popup root has already moved on, and an answer that still arrives for the
 * cancelled request is dropped without touching the clipboard.
 */
export async function requestCredential(
  query: string,
  onState: (state: RequestState) => void,
  signal?: AbortSignal,
  deps: Partial<RequestFlowDeps> = {},
): Promise<void> {
  const d: RequestFlowDeps = { ...defaultRequestFlowDeps, ...deps };
  const q = typeof query === 'string' ? query.trim() : '';
  if (q === '') return;
  const aborted = () => signal?.aborted === true;
  const report = (state: RequestState) => {
    if (!aborted()) onState(state);
  };

  let master: RosterEntry | null | undefined;
  try {
    master = await d.findMaster();
  } catch {
    master = undefined;
  }
  if (!master) return report({ kind: 'no-master' });
  report({ kind: 'requesting', query: q });

  if (aborted()) return;
  // One send: the native relay client already tries a failed send twice, with
  // the same frame, so a copy that did reach the phone is refused there as a
  // replay. A second send from here would be a new request with a new id, and
  // the phone would ask the person twice.
  let requestId: string;
  try {
    const sent = await d.sendOnSession(master, 'credential-request', { query: q });
    // Without an id nothing could be told apart as our answer.
    if (typeof sent?.id !== 'string' || sent.id === '') throw new Error('the request got no message id');
    requestId = sent.id;
  } catch (err) {
    const detail = errorText(err);
    const message = detail === '' ? `${unreachableText}.` : `${unreachableText} — ${detail}`;
    return report({ kind: 'error', query: q, message });
  }

  const response = await pollUntil<Envelope>({
    deadline: d.now() + ANSWER_DEADLINE_MS,
    gapMs: POLL_INTERVAL_MS,
    clock: d,
    ...(signal ? { signal } : {}),
    receive: async () => {
      try {
        const { messages, frames } = await d.pollSessionBatch(master);
        const answer = messages.map((m) => m?.decision?.message).find((m) => answers(m, requestId));
        return answer ? { frames, answer } : { frames };
      } catch {
        // A failed poll is an empty one; the deadline still bounds the wait.
        return { frames: 0 };
      }
    },
  });
  if (aborted()) return;
  if (response) return finish(q, response.payload, d, report);
  report({ kind: 'timeout', query: q });
}

async function finish(
  query: string,
  payload: unknown,
  d: RequestFlowDeps,
  report: (state: RequestState) => void,
): Promise<void> {
  const p = isRecord(payload) ? payload : {};
  if (p.ok === true) {
    let autoCopied = false;
    if (typeof p.password === 'string' && p.password !== '') {
      try {
        await d.copySecret(p.password);
        autoCopied = true;
      } catch {
        // The approved view still offers a copy button.
      }
    }
    return report({ kind: 'approved', query, cred: p as CredentialResponse, autoCopied });
  }
  if (p.error === 'denied') return report({ kind: 'denied', query });
  if (p.error === 'not-found') return report({ kind: 'not-found', query });
  report({ kind: 'error', query, message: phoneFailedText });
}
