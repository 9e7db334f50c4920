// Whether the first start's pairing code is begun before the screen, from
// what the shell read at start, and that it is handed over once.

import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { PreparedPairing } from '../../protocol/index';
import type { StartState } from '../../shared/types';

// The module keeps one code for the page's life: each case loads it afresh.
async function fresh() {
  vi.resetModules();
  return import('./earlyPairing');
}

const prepared = { code: 'ABCD-EFGH', commitment: '00'.repeat(32) } as PreparedPairing;

describe('beginEarlyPairing', () => {
  beforeEach(() => vi.restoreAllMocks());

  it.each<[string, () => Promise<StartState | null>, boolean]>([
    ['nothing paired: begun', async () => ({ paired: false, devicePublicKey: 'K' }), true],
    ['nothing paired, no key read: begun, the key asked as before', async () => ({ paired: false }), true],
    ['a phone paired: nothing begun', async () => ({ paired: true }), false],
    ['the shell had nothing (too early, or asked twice)', async () => null, false],
    ['an older shell without the command', async () => Promise.reject(new Error('unknown command start_state')), false],
    ['a malformed answer', async () => ({ paired: 'no' }) as unknown as StartState, false],
  ])('%s', async (_name, startState, begun) => {
    const m = await fresh();
    const preparePairing = vi.fn(async () => prepared);
    const renderQr = vi.fn(async (text: string) => `qr:${text}`);
    await m.beginEarlyPairing({ startState, preparePairing, renderQr });
    const early = m.takeEarlyPairing();
    expect(early !== null).toBe(begun);
    expect(preparePairing).toHaveBeenCalledTimes(begun ? 1 : 0);
    if (early) {
      expect(await early.prepared).toBe(prepared);
      expect(await early.qr).toBe(`qr:ZILT-PAIR2:ABCDEFGH:${'00'.repeat(32)}`);
    }
    expect(m.takeEarlyPairing()).toBeNull();
  });

  it('a start state answered after the screen asked begins nothing', async () => {
    const m = await fresh();
    let answer!: (s: StartState) => void;
    const preparePairing = vi.fn(async () => prepared);
    const begun = m.beginEarlyPairing({ startState: () => new Promise((r) => (answer = r)), preparePairing });
    expect(m.takeEarlyPairing()).toBeNull(); // the screen prepared its own
    answer({ paired: false, devicePublicKey: 'K' });
    await begun;
    expect(preparePairing).not.toHaveBeenCalled();
  });
});
