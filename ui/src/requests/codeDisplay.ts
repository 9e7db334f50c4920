// How a one-time code is shown on its tile.

import { parseTotpSource } from './otpauth';
import { totpNow } from './totp';

/** Seconds left at or below which the code is drawn as about to expire. */
export const codeWarningSeconds = 5;

/** "123456" → "123 456"; an odd count puts the extra digit in the first group. */
export function groupCode(code: string): string {
  const split = Math.ceil(code.length / 2);
  return `${code.slice(0, split)} ${code.slice(split)}`;
}

export function countdownText(secondsRemaining: number): string {
  return `${secondsRemaining}s`;
}

export function codeIsExpiring(secondsRemaining: number): boolean {
  return secondsRemaining <= codeWarningSeconds;
}

export interface CodeTile {
  /** Grouped for reading. */
  text: string;
  /** Ungrouped, for copying. */
  code: string;
  countdown: string;
  expiring: boolean;
  secondsRemaining: number;
  period: number;
  issuer?: string;
  account?: string;
}

/**
 * What the code tile shows at `timeMs`, parsing the source afresh each time;
 * null when the source yields no code (the tile is then not shown at all).
 */
export async function codeTile(source: string | null | undefined, timeMs: number): Promise<CodeTile | null> {
  const config = parseTotpSource(source);
  if (!config) return null;
  let now;
  try {
    now = await totpNow(config, timeMs);
  } catch {
    return null;
  }
  const tile: CodeTile = {
    text: groupCode(now.code),
    code: now.code,
    countdown: countdownText(now.secondsRemaining),
    expiring: codeIsExpiring(now.secondsRemaining),
    secondsRemaining: now.secondsRemaining,
    period: now.period,
  };
  if (config.issuer !== undefined) tile.issuer = config.issuer;
  if (config.account !== undefined) tile.account = config.account;
  return tile;
}
