// How a loop that waits for one answer in a relay mailbox paces its receives.
// A receive that brought frames is followed at once: the answer may be right
// behind them (the first receive after a send returns the sender's own frame).
// An empty receive is followed no sooner than `gapMs` after it started: one
// that the relay held open that long is followed at once, one answered at
// once waits out the rest, so empty receives never come more often than one
// per gap, as with plain polling.

export interface PollClock {
  now(): number;
  /** Resolves after `ms`, or sooner when `signal` aborts. */
  sleep(ms: number, signal?: AbortSignal): Promise<void>;
}

export interface PollRound<T> {
  /** New frames the receive returned, whether or not one was the answer. */
  frames: number;
  /** The answer, when this receive brought it. */
  answer?: T;
}

export interface PollUntil<T> {
  /** One receive; a failure ends the loop with it (callers that ride out failures report an empty round). */
  receive(): Promise<PollRound<T>>;
  /** No receive starts at or after this time on the clock. */
  deadline: number;
  gapMs: number;
  clock: PollClock;
  signal?: AbortSignal;
}

/** The pause after a receive that started at `startedAt` and brought `frames` new frames. */
export function pauseAfterReceive(startedAt: number, frames: number, gapMs: number, now: number): number {
  if (frames > 0) return 0;
  return Math.max(0, Math.min(gapMs, startedAt + gapMs - now));
}

/** Receives until the answer comes (returned), the deadline passes or the signal aborts (undefined). */
export async function pollUntil<T>(loop: PollUntil<T>): Promise<T | undefined> {
  const { clock, signal } = loop;
  while (clock.now() < loop.deadline) {
    if (signal?.aborted) return undefined;
    const startedAt = clock.now();
    const round = await loop.receive();
    if (signal?.aborted) return undefined;
    if (round.answer !== undefined) return round.answer;
    const pause = pauseAfterReceive(startedAt, round.frames, loop.gapMs, clock.now());
    if (pause > 0) await clock.sleep(pause, signal);
  }
  return undefined;
}
