import { describe, expect, it } from 'vitest';
import { codeIsExpiring, codeTile, countdownText, groupCode } from './codeDisplay';

describe('code display', () => {
  it.each([
    ['004217', '004 217'],
    ['1234567', '1234 567'],
    ['12345678', '1234 5678'],
  ])('groups %s as %s', (code, shown) => {
    expect(groupCode(code)).toBe(shown);
  });

  it.each([
    [30, '30s', false],
    [6, '6s', false],
    [5, '5s', true],
    [1, '1s', true],
  ])('%i seconds left: %s, expiring %s', (seconds, text, expiring) => {
    expect(countdownText(seconds)).toBe(text);
    expect(codeIsExpiring(seconds)).toBe(expiring);
  });

  it('builds the tile from the source at a given time', async () => {
    // RFC 6238 SHA-1 seed, 8 digits, at 1111111109 s: 07081804, 1 s before the step ends.
    const source = 'otpauth://totp/Example:alice?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=8';
    expect(await codeTile(source, 1111111109_000)).toEqual({
      text: '0708 1804',
      code: '07081804',
      countdown: '1s',
      expiring: true,
      secondsRemaining: 1,
      period: 30,
      issuer: 'Example',
      account: 'alice',
    });
  });

  it.each([[''], ['not base32!'], ['otpauth://hotp/x?secret=GEZDGNBV'], [null]])('no tile for %j', async (source) => {
    expect(await codeTile(source, 0)).toBeNull();
  });
});
