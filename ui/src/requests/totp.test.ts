import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { base32Encode } from './base32';
import { totpNow, type TotpAlgorithm, type TotpConfig } from './totp';
import { required } from '../../test/required';

const seed = (ascii: string) => base32Encode(new TextEncoder().encode(ascii));
const config = (secret: string, algorithm: TotpAlgorithm, digits = 6, period = 30): TotpConfig => ({
  secret,
  algorithm,
  digits,
  period,
});

// RFC 6238 Appendix B: the seed of each hash is "1234567890" repeated to the hash's length.
const rfcSeeds: Record<TotpAlgorithm, string> = {
  SHA1: seed('12345678901234567890'),
  SHA256: seed('12345678901234567890123456789012'),
  SHA512: seed('1234567890123456789012345678901234567890123456789012345678901234'),
};
const rfcVectors: [number, TotpAlgorithm, string][] = [
  [59, 'SHA1', '94287082'],
  [59, 'SHA256', '46119246'],
  [59, 'SHA512', '90693936'],
  [1111111109, 'SHA1', '07081804'],
  [1111111109, 'SHA256', '68084774'],
  [1111111109, 'SHA512', '25091201'],
  [1111111111, 'SHA1', '14050471'],
  [1111111111, 'SHA256', '67062674'],
  [1111111111, 'SHA512', '99943326'],
  [1234567890, 'SHA1', '89005924'],
  [1234567890, 'SHA256', '91819424'],
  [1234567890, 'SHA512', '93441116'],
  [2000000000, 'SHA1', '69279037'],
  [2000000000, 'SHA256', '90698825'],
  [2000000000, 'SHA512', '38618901'],
  [20000000000, 'SHA1', '65353130'],
  [20000000000, 'SHA256', '77737706'],
  [20000000000, 'SHA512', '47863826'],
];

describe('totpNow', () => {
  it.each(rfcVectors)('RFC 6238 at %i s with %s', async (seconds, algorithm, code) => {
    const now = await totpNow(config(rfcSeeds[algorithm], algorithm, 8), seconds * 1000);
    expect(now.code).toBe(code);
  });

  const oathtool = '/usr/bin/oathtool';
  // Counters beyond 32 bits (period 1 at 5e9 s) check the high word of the counter.
  const crossChecks: [string, TotpAlgorithm, number, number, number][] = [
    ['JBSWY3DPEHPK3PXP', 'SHA1', 6, 30, 1577836800],
    ['JBSWY3DPEHPK3PXP', 'SHA256', 6, 30, 1577836829],
    ['GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ', 'SHA512', 7, 30, 1700000000],
    ['KRSXG5CTMVRXEZLUKN2XAZLSKNSWG4TFOQ', 'SHA1', 8, 60, 1234567890],
    ['MFRGGZDFMZTWQ2LKNNWG23TPOA', 'SHA256', 6, 1, 5000000000],
    ['ORSXG5A', 'SHA1', 6, 45, 1],
  ];
  it.skipIf(!required(existsSync(oathtool), 'the cross-checks need oathtool (scripts/setup.sh installs it)')).each(crossChecks)(
    'agrees with oathtool for %s %s %i digits, period %i, at %i s',
    async (secret, algorithm, digits, period, seconds) => {
      const expected = execFileSync(
        oathtool,
        [`--totp=${algorithm.toLowerCase()}`, '-b', '-d', String(digits), '-s', `${period}s`, '--now', `@${seconds}`, secret],
        { encoding: 'utf8' },
      ).trim();
      const now = await totpNow(config(secret, algorithm, digits, period), seconds * 1000 + 999);
      expect(now.code).toBe(expected);
    },
  );

  const remaining: [string, number, number, number][] = [
    ['exact boundary leaves the whole period', 60_000, 30, 30],
    ['last millisecond of a step', 59_999, 30, 1],
    ['one second before the boundary', 59_000, 30, 1],
    ['the epoch itself', 0, 30, 30],
    ['a minute-long step', 61_500, 60, 59],
  ];
  it.each(remaining)('secondsRemaining: %s', async (_name, timeMs, period, expected) => {
    const now = await totpNow(config(rfcSeeds.SHA1, 'SHA1', 6, period), timeMs);
    expect(now).toMatchObject({ secondsRemaining: expected, period });
  });

  it('the code changes at the boundary, not before', async () => {
    const c = config(rfcSeeds.SHA1, 'SHA1');
    const [before, last, after] = await Promise.all([59_000, 59_999, 60_000].map((t) => totpNow(c, t)));
    expect(last!.code).toBe(before!.code);
    expect(after!.code).not.toBe(before!.code);
  });

  const bad: [string, TotpConfig, number, RegExp][] = [
    ['secret not base-32', config('ABC1', 'SHA1'), 0, /invalid base32 secret/],
    ['secret without a whole byte', config('A', 'SHA1'), 0, /secret/],
    ['unknown algorithm', config(rfcSeeds.SHA1, 'MD5' as TotpAlgorithm), 0, /algorithm/],
    ['9 digits', config(rfcSeeds.SHA1, 'SHA1', 9), 0, /digits/],
    ['period 0', config(rfcSeeds.SHA1, 'SHA1', 6, 0), 0, /period/],
    ['fractional period', config(rfcSeeds.SHA1, 'SHA1', 6, 1.5), 0, /period/],
    ['time before the epoch', config(rfcSeeds.SHA1, 'SHA1'), -1, /timeMs/],
    ['time not a number', config(rfcSeeds.SHA1, 'SHA1'), Number.NaN, /timeMs/],
    ['no config', null as unknown as TotpConfig, 0, /config/],
  ];
  it.each(bad)('rejects %s', async (_name, c, timeMs, message) => {
    await expect(totpNow(c, timeMs)).rejects.toThrow(message);
  });
});
