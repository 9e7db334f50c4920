// The live one-time code: computed at once, then every second, from the
// source the phone sent along; none when the source yields no code.

import { useEffect, useState } from 'preact/hooks';
import { codeTile, type CodeTile } from '../../requests/index';

export interface Clock {
  now(): number;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

export function useCodeTile(source: string | undefined, clock: Clock): CodeTile | null {
  const [tile, setTile] = useState<CodeTile | null>(null);
  useEffect(() => {
    let live = true;
    // Answers may arrive out of order; only a newer tick may replace the shown one.
    let shown = -1;
    let tick = 0;
    const refresh = () => {
      const mine = tick++;
      codeTile(source, clock.now())
        .then((next) => {
          if (!live || mine < shown) return;
          shown = mine;
          setTile(next);
        })
        .catch(() => {});
    };
    setTile(null);
    if (typeof source !== 'string' || source === '') return;
    refresh();
    const handle = clock.setInterval(refresh, 1000);
    return () => {
      live = false;
      clock.clearInterval(handle);
    };
  }, [source, clock]);
  return tile;
}
