import { backend } from './backend';
import type { StartState } from './types';

let asked: Promise<StartState | null> | null = null;

/**
 * What the shell read at start, asked once per page: the shell answers it only
 * once, and the pairing code and the root's first screen both go by it.
 * Null when the shell has nothing (or no such command).
 */
export function startState(): Promise<StartState | null> {
  asked ??= backend.startState().then(
    (s) => (s !== null && typeof s === 'object' && typeof s.paired === 'boolean' ? s : null),
    () => null,
  );
  return asked;
}
