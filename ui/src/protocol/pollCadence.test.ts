import { describe, expect, it } from 'vitest';
import { pauseAfterReceive, pollUntil, type PollRound } from './pollCadence';

describe('pauseAfterReceive', () => {
  it.each([
    ['frames came: none', 1000, 2, 1005, 0],
    ['frames came after a long hold: none', 1000, 1, 3000, 0],
    ['empty and fast: the rest of the gap', 1000, 0, 1010, 890],
    ['empty and held past the gap: none', 1000, 0, 3000, 0],
    ['empty, held exactly the gap: none', 1000, 0, 1900, 0],
    ['the clock stepped back: at most the gap', 1000, 0, 500, 900],
  ])('%s', (_name, startedAt, frames, now, pause) => {
    expect(pauseAfterReceive(startedAt, frames, 900, now)).toBe(pause);
  });
});

/** A clock that moves only when the loop sleeps or a receive is held. */
function scripted<T>(rounds: (PollRound<T> & { heldMs?: number })[]) {
  let now = 0;
  const starts: number[] = [];
  const clock = {
    now: () => now,
    sleep: async (ms: number, signal?: AbortSignal) => {
      if (!signal?.aborted) now += ms;
    },
  };
  const receive = async (): Promise<PollRound<T>> => {
    starts.push(now);
    const round = rounds[starts.length - 1] ?? { frames: 0 };
    now += round.heldMs ?? 0;
    return round;
  };
  return { clock, receive, starts };
}

describe('pollUntil', () => {
  it('returns the answer of the round that brought it', async () => {
    const s = scripted([{ frames: 1 }, { frames: 0, heldMs: 2000 }, { frames: 2, answer: 'pong' }]);
    expect(await pollUntil({ ...s, deadline: 10_000, gapMs: 900 })).toBe('pong');
    expect(s.starts).toEqual([0, 0, 2000]);
  });

  it('starts no receive at or after the deadline', async () => {
    const s = scripted<string>([]);
    expect(await pollUntil({ ...s, deadline: 8000, gapMs: 600 })).toBeUndefined();
    expect(s.starts).toEqual([0, 600, 1200, 1800, 2400, 3000, 3600, 4200, 4800, 5400, 6000, 6600, 7200, 7800]);
  });

  it('stops at an abort, dropping an answer that came with it', async () => {
    const controller = new AbortController();
    const s = scripted([{ frames: 0 }, { frames: 0 }]);
    const receive = async () => {
      const round = await s.receive();
      if (s.starts.length === 2) {
        controller.abort();
        return { frames: 1, answer: 'late' };
      }
      return round;
    };
    expect(await pollUntil({ ...s, receive, deadline: 10_000, gapMs: 900, signal: controller.signal })).toBeUndefined();
    expect(s.starts).toEqual([0, 900]);
  });

  it('ends with a failing receive', async () => {
    const s = scripted<string>([]);
    const receive = () => Promise.reject(new Error('relay: down'));
    await expect(pollUntil({ ...s, receive, deadline: 10_000, gapMs: 900 })).rejects.toThrow('relay: down');
  });
});
