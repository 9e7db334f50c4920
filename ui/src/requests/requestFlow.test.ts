import { describe, expect, it, vi } from 'vitest';
import type { Envelope } from '../protocol/envelope';
import type { RosterEntry } from '../protocol/roster';
import { ANSWER_DEADLINE_MS, defaultRequestFlowDeps, requestCredential, type RequestFlowDeps } from './requestFlow';
import type { RequestState } from './requestState';

const master = { role: 'master', sessionId: 'ab'.repeat(32), publicKey: 'phone-key' } as unknown as RosterEntry;

type SendResult = { id: string } | { fail: unknown };
/** A poll that returns `frames` new frames, delivering `deliver` of them, after the relay held it `heldMs`. */
type Round = { frames: number; deliver?: Delivery[]; heldMs?: number };
type Delivery = Pick<Envelope, 'type' | 'payload'> & { replyTo?: string };

interface Scenario {
  query?: string;
  noMaster?: boolean;
  /** One result per send; a missing one succeeds with id "req-N". */
  sends?: SendResult[];
  /** What each poll delivers, in order; polls after these deliver nothing. */
  polls?: (Delivery[] | 'fail' | Round)[];
  copyFails?: unknown;
  /** Runs while the given send attempt (1-based) is under way. */
  duringSend?: { attempt: number; action: () => void };
  /** Runs while the given poll (1-based) is under way. */
  duringPoll?: { poll: number; action: () => void };
  signal?: AbortSignal;
}

/** A fake session layer on a fake clock: sleeping moves the clock, nothing waits for real. */
function harness(s: Scenario = {}) {
  let clock = 1_000_000;
  const states: RequestState[] = [];
  const sends: { at: number; type: string; payload: unknown }[] = [];
  const polls: number[] = [];
  const copies: string[] = [];
  let masterLookups = 0;
  const deps: RequestFlowDeps = {
    async findMaster() {
      masterLookups++;
      return s.noMaster ? undefined : master;
    },
    async sendOnSession(entry, type, payload) {
      expect(entry).toBe(master);
      const result = s.sends?.[sends.length] ?? { id: `req-${sends.length + 1}` };
      sends.push({ at: clock, type, payload });
      if (s.duringSend?.attempt === sends.length) s.duringSend.action();
      if ('fail' in result) throw result.fail;
      return result;
    },
    async pollSessionBatch(entry) {
      expect(entry).toBe(master);
      polls.push(clock);
      const n = polls.length;
      if (s.duringPoll?.poll === n) s.duringPoll.action();
      const batch = s.polls?.[n - 1] ?? [];
      if (batch === 'fail') throw { kind: 'relay', message: 'relay: timed out' };
      const round: Round = Array.isArray(batch) ? { frames: batch.length, deliver: batch } : batch;
      clock += round.heldMs ?? 0;
      const messages = (round.deliver ?? []).map((m, i) => ({ decision: { message: { v: 1, id: `msg-${n}-${i}`, ts: clock, ...m } as Envelope } }));
      return { messages, frames: round.frames };
    },
    async copySecret(value) {
      copies.push(value);
      if (s.copyFails !== undefined) throw s.copyFails;
      return null;
    },
    now: () => clock,
    async sleep(ms, signal) {
      if (!signal?.aborted) clock += ms;
    },
  };
  const run = () => requestCredential('query' in s ? s.query! : 'example.com', (st) => states.push(st), s.signal, deps);
  return { run, states, sends, polls, copies, lookups: () => masterLookups, startedAt: 1_000_000 };
}

const response = (replyTo: string, payload: unknown): Delivery => ({ type: 'credential-response', replyTo, payload });
const login = { ok: true, username: 'alice', password: 's3cret', title: 'Example', totp: 'JBSWY3DPEHPK3PXP' };
const requesting: RequestState = { kind: 'requesting', query: 'example.com' };

describe('requestCredential outcomes', () => {
  const cases: [string, Scenario, RequestState[], string[]][] = [
    ['no paired phone', { noMaster: true }, [{ kind: 'no-master' }], []],
    [
      'approved: password copied at once',
      { polls: [[], [response('req-1', login)]] },
      [requesting, { kind: 'approved', query: 'example.com', cred: login, autoCopied: true }],
      ['s3cret'],
    ],
    [
      'query trimmed, letter case kept',
      { query: '  Example.COM \t', polls: [[response('req-1', { ok: false, error: 'denied' })]] },
      [{ kind: 'requesting', query: 'Example.COM' }, { kind: 'denied', query: 'Example.COM' }],
      [],
    ],
    [
      'the send fails: the failure without its layer word',
      { sends: [{ fail: { kind: 'relay', message: 'relay: connection refused' } }] },
      [requesting, { kind: 'error', query: 'example.com', message: 'Couldn’t reach your phone — connection refused' }],
      [],
    ],
    [
      'the send fails without a text',
      { sends: [{ fail: null }] },
      [requesting, { kind: 'error', query: 'example.com', message: 'Couldn’t reach your phone.' }],
      [],
    ],
    [
      'a send that yields no id counts as failed',
      { sends: [{ id: '' }] },
      [requesting, { kind: 'error', query: 'example.com', message: 'Couldn’t reach your phone — the request got no message id' }],
      [],
    ],
    [
      'answers to other messages are dropped, ours is taken',
      {
        polls: [
          [response('older-request', { ...login, password: 'old' })],
          [{ type: 'pong', replyTo: 'req-1', payload: {} }, response('req-1', login), response('req-1', { ok: false, error: 'denied' })],
        ],
      },
      [requesting, { kind: 'approved', query: 'example.com', cred: login, autoCopied: true }],
      ['s3cret'],
    ],
    [
      'a response without replyTo is not ours',
      { polls: [[{ type: 'credential-response', payload: login }]] },
      [requesting, { kind: 'timeout', query: 'example.com' }],
      [],
    ],
    [
      'failing polls are empty ones',
      { polls: ['fail', 'fail', [response('req-1', login)]] },
      [requesting, { kind: 'approved', query: 'example.com', cred: login, autoCopied: true }],
      ['s3cret'],
    ],
    [
      'ok without password: nothing copied',
      { polls: [[response('req-1', { ok: true, username: 'alice' })]] },
      [requesting, { kind: 'approved', query: 'example.com', cred: { ok: true, username: 'alice' }, autoCopied: false }],
      [],
    ],
    [
      'ok with an empty password: nothing copied',
      { polls: [[response('req-1', { ok: true, password: '' })]] },
      [requesting, { kind: 'approved', query: 'example.com', cred: { ok: true, password: '' }, autoCopied: false }],
      [],
    ],
    [
      'copy fails: approved all the same',
      { polls: [[response('req-1', login)]], copyFails: { kind: 'other', message: 'clipboard: no display' } },
      [requesting, { kind: 'approved', query: 'example.com', cred: login, autoCopied: false }],
      ['s3cret'],
    ],
    [
      'not found',
      { polls: [[response('req-1', { ok: false, error: 'not-found' })]] },
      [requesting, { kind: 'not-found', query: 'example.com' }],
      [],
    ],
    ...(
      [
        ['other error', { ok: false, error: 'locked' }],
        ['ok false without error', { ok: false }],
        ['ok that is not a boolean', { ok: 'true', password: 'x' }],
        ['payload not an object', 'denied'],
        ['payload null', null],
      ] as [string, unknown][]
    ).map(([name, payload]): [string, Scenario, RequestState[], string[]] => [
      `phone failure: ${name}`,
      { polls: [[response('req-1', payload)]] },
      [requesting, { kind: 'error', query: 'example.com', message: 'The phone could not complete the request.' }],
      [],
    ]),
  ];

  it.each(cases)('%s', async (_name, scenario, expectedStates, expectedCopies) => {
    const h = harness(scenario);
    await h.run();
    expect(h.states).toEqual(expectedStates);
    expect(h.copies).toEqual(expectedCopies);
  });

  it.each([
    ['answered', { id: 'r' }],
    ['failing', { fail: { kind: 'relay', message: 'relay: 503 busy' } }],
  ] as [string, SendResult][])('sends one credential-request with the trimmed query, %s or not (the native client retries)', async (_name, result) => {
    const h = harness({ query: ' Bank ', sends: [result], polls: [[response('r', login)]] });
    await h.run();
    expect(h.sends).toEqual([{ at: h.startedAt, type: 'credential-request', payload: { query: 'Bank' } }]);
  });

  it.each([[' \t\n '], [''], [null as unknown as string]])('query %j starts nothing', async (query) => {
    const h = harness({ query });
    await h.run();
    expect(h.states).toEqual([]);
    expect(h.lookups()).toBe(0);
    expect(h.sends).toEqual([]);
  });

  it('times out 150 s after the request was sent, polling every 900 ms until then', async () => {
    const h = harness();
    await h.run();
    const sentAt = h.startedAt;
    expect(h.states).toEqual([requesting, { kind: 'timeout', query: 'example.com' }]);
    expect(h.polls[0]).toBe(sentAt);
    expect(h.polls.every((t, i) => i === 0 || t - h.polls[i - 1]! === 900)).toBe(true);
    expect(h.polls.at(-1)!).toBeLessThan(sentAt + ANSWER_DEADLINE_MS);
    expect(h.polls.at(-1)! + 900).toBeGreaterThanOrEqual(sentAt + ANSWER_DEADLINE_MS);
    expect(h.polls).toHaveLength(167);
  });

  it('an answer in the last poll before the deadline still counts', async () => {
    const polls: Scenario['polls'] = Array.from({ length: 166 }, () => []);
    polls.push([response('req-1', login)]);
    const h = harness({ polls });
    await h.run();
    expect(h.states.at(-1)).toMatchObject({ kind: 'approved' });
  });
});

describe('requestCredential pacing its polls', () => {
  const own: Round = { frames: 1 }; // the desktop's own request frame coming back
  const held: Round = { frames: 0, heldMs: 2000 };
  const cases: [string, Scenario['polls'], number[]][] = [
    ['own frame: the next poll follows at once', [own, [response('req-1', login)]], [0, 0]],
    ['frames of other messages: at once again', [[{ type: 'pong', replyTo: 'x', payload: {} }], own, [response('req-1', login)]], [0, 0, 0]],
    ['an empty receive the relay held: no pause after it', [own, held, held, [response('req-1', login)]], [0, 0, 2000, 4000]],
    ['empty and fast: 900 ms from start to start', [own, [], [], [response('req-1', login)]], [0, 0, 900, 1800]],
    ['held for less than 900 ms: the rest of the 900 ms', [{ frames: 0, heldMs: 300 }, [response('req-1', login)]], [0, 900]],
    ['failing polls count as empty and fast', ['fail', 'fail', [response('req-1', login)]], [0, 900, 1800]],
  ];

  it.each(cases)('%s', async (_name, polls, startsAfterSend) => {
    const h = harness({ polls });
    await h.run();
    expect(h.states.at(-1)).toMatchObject({ kind: 'approved' });
    expect(h.polls.map((t) => t - h.startedAt)).toEqual(startsAfterSend);
  });
});

describe('requestCredential after a cancel', () => {
  it('cancelled while looking up the phone: no state at all', async () => {
    const controller = new AbortController();
    const h = harness({ signal: controller.signal });
    const lookup = h.run();
    controller.abort();
    await lookup;
    expect(h.states).toEqual([]);
    expect(h.sends).toEqual([]);
  });

  it('cancelled while waiting for the answer: silence, polling stops, no timeout', async () => {
    const controller = new AbortController();
    const h = harness({ signal: controller.signal, duringPoll: { poll: 3, action: () => controller.abort() } });
    await h.run();
    expect(h.states).toEqual([requesting]);
    expect(h.polls).toHaveLength(3);
  });

  it('an answer arriving in the poll under way when cancelled is dropped and never copied', async () => {
    const controller = new AbortController();
    const h = harness({
      signal: controller.signal,
      polls: [[], [response('req-1', login)]],
      duringPoll: { poll: 2, action: () => controller.abort() },
    });
    await h.run();
    expect(h.states).toEqual([requesting]);
    expect(h.copies).toEqual([]);
  });

  it('cancelled during a failing send: no error', async () => {
    const controller = new AbortController();
    const h = harness({
      signal: controller.signal,
      sends: [{ fail: 'down' }],
      duringSend: { attempt: 1, action: () => controller.abort() },
    });
    await h.run();
    expect(h.states).toEqual([requesting]);
    expect(h.sends).toHaveLength(1);
  });

  it('already cancelled: nothing is sent', async () => {
    const controller = new AbortController();
    controller.abort();
    const h = harness({ signal: controller.signal });
    await h.run();
    expect(h.states).toEqual([]);
    expect(h.sends).toEqual([]);
  });
});

describe('the default pause', () => {
  it('ends after its time, or at once when the request is cancelled', async () => {
    vi.useFakeTimers();
    try {
      const ended: string[] = [];
      const controller = new AbortController();
      void defaultRequestFlowDeps.sleep(900).then(() => ended.push('full'));
      void defaultRequestFlowDeps.sleep(900, controller.signal).then(() => ended.push('cancelled'));
      await vi.advanceTimersByTimeAsync(100);
      controller.abort();
      await vi.advanceTimersByTimeAsync(0);
      expect(ended).toEqual(['cancelled']);
      await vi.advanceTimersByTimeAsync(800);
      expect(ended).toEqual(['cancelled', 'full']);
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});
