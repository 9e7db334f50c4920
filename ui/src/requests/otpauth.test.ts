import { describe, expect, it } from 'vitest';
import { parseOtpauthUri, parseTotpSource } from './otpauth';
import type { TotpConfig } from './totp';

const S = 'JBSWY3DPEHPK3PXP';
const defaults = { secret: S, algorithm: 'SHA1', digits: 6, period: 30 } as const;
const uri = (query: string, label = 'Example:alice') => `otpauth://totp/${label}?secret=${S}${query}`;

describe('parseTotpSource', () => {
  const cases: [string, string | null | undefined, TotpConfig | null][] = [
    ['absent', undefined, null],
    ['null', null, null],
    ['blank', '  \n ', null],
    ['bare secret with the defaults', S, { ...defaults }],
    ['bare secret, lower case with blanks and dashes', ' jbsw y3dp-ehpk 3pxp ', { ...defaults }],
    ['bare secret re-encoded canonically', 'jbswy3dpehpk3pxp====', { ...defaults }],
    ['bare secret containing 1', 'JBSWY3DPEHPK3PX1', null],
    ['bare secret containing 8', 'JBSWY3DPEHPK3PX8', null],
    ['bare secret containing 0', 'JBSWY3DPEHPK3PX0', null],
    ['bare secret too short for one byte', 'A', null],
    ['URI in any case of scheme', ` OTPAUTH://TOTP/Example:alice?secret=${S} `, { ...defaults, issuer: 'Example', account: 'alice' }],
    ['HOTP URI', `otpauth://hotp/Example:alice?secret=${S}&counter=1`, null],
    ['broken URI is not read as a bare secret', 'otpauth://totp', null],
    ['not a text', 42 as unknown as string, null],
  ];
  it.each(cases)('%s', (_name, input, expected) => {
    expect(parseTotpSource(input)).toEqual(expected);
  });
});

describe('parseOtpauthUri', () => {
  const cases: [string, string, TotpConfig | null][] = [
    ['label issuer and account', uri(''), { ...defaults, issuer: 'Example', account: 'alice' }],
    ['issuer of blanks keeps the label issuer', uri('&issuer=%20%20'), { ...defaults, issuer: 'Example', account: 'alice' }],
    ['issuer parameter wins over the label', uri('&issuer=Big+Corp'), { ...defaults, issuer: 'Big Corp', account: 'alice' }],
    ['label without colon is the account', uri('', '%20alice%40example.com%20'), { ...defaults, account: 'alice@example.com' }],
    ['encoded colon splits the label', uri('', 'Example%3A%20alice'), { ...defaults, issuer: 'Example', account: 'alice' }],
    ['empty label', uri('', ''), { ...defaults }],
    ['label split at the first colon only', uri('', 'A:b:c'), { ...defaults, issuer: 'A', account: 'b:c' }],
    ['broken percent-encoding kept as written', uri('', 'Ex%ZZ+ample'), { ...defaults, account: 'Ex%ZZ+ample' }],
    ['no query', 'otpauth://totp/Example:alice', null],
    ['secret missing', 'otpauth://totp/x?issuer=y', null],
    ['secret empty', 'otpauth://totp/x?secret=&issuer=y', null],
    ['secret not base-32', 'otpauth://totp/x?secret=ABC1', null],
    ['secret canonicalised', 'otpauth://totp/x?secret=jbsw+y3dp-ehpk3pxp%3D%3D', { ...defaults, account: 'x' }],
    ['first secret wins', `otpauth://totp/x?secret=${S}&secret=ABC1`, { ...defaults, account: 'x' }],
    ['parameter names in any case, values decoded', `otpauth://totp/x?SECRET=${S}&Digits=8`, { ...defaults, account: 'x', digits: 8 }],
    ['empty pieces and value-less names skipped', `otpauth://totp/x?&&digits&secret=${S}&`, { ...defaults, account: 'x' }],
    ['algorithm sha-256', uri('&algorithm=sha-256'), { ...defaults, issuer: 'Example', account: 'alice', algorithm: 'SHA256' }],
    ['algorithm SHA512', uri('&algorithm=SHA512'), { ...defaults, issuer: 'Example', account: 'alice', algorithm: 'SHA512' }],
    ['algorithm MD5', uri('&algorithm=MD5'), { ...defaults, issuer: 'Example', account: 'alice' }],
    ['algorithm with two dashes', uri('&algorithm=SHA-256-'), { ...defaults, issuer: 'Example', account: 'alice' }],
    ['digits 7', uri('&digits=7'), { ...defaults, issuer: 'Example', account: 'alice', digits: 7 }],
    ['digits with trailing text', uri('&digits=8x'), { ...defaults, issuer: 'Example', account: 'alice', digits: 8 }],
    ['digits 9', uri('&digits=9'), { ...defaults, issuer: 'Example', account: 'alice' }],
    ['digits abc', uri('&digits=abc'), { ...defaults, issuer: 'Example', account: 'alice' }],
    ['period 60', uri('&period=60'), { ...defaults, issuer: 'Example', account: 'alice', period: 60 }],
    ['period 0', uri('&period=0'), { ...defaults, issuer: 'Example', account: 'alice' }],
    ['period -5', uri('&period=-5'), { ...defaults, issuer: 'Example', account: 'alice' }],
    ['period too large to count in', uri(`&period=${'9'.repeat(400)}`), { ...defaults, issuer: 'Example', account: 'alice' }],
    ['scheme only', 'otpauth://', null],
    ['other scheme', `https://totp/x?secret=${S}`, null],
    ['not a text', null as unknown as string, null],
  ];
  it.each(cases)('%s', (_name, input, expected) => {
    expect(parseOtpauthUri(input)).toEqual(expected);
  });

  it('leaves issuer and account out when unknown', () => {
    const parsed = parseOtpauthUri(`otpauth://totp/?secret=${S}`);
    expect(parsed).not.toBeNull();
    expect(Object.keys(parsed!)).not.toContain('issuer');
    expect(Object.keys(parsed!)).not.toContain('account');
  });
});
