import { describe, expect, it } from 'vitest';
import { base32Decode, base32Encode } from './base32';

const ascii = (s: string) => new TextEncoder().encode(s);

describe('base32', () => {
  // RFC 4648 section 10, without the padding.
  const vectors: [string, string][] = [
    ['', ''],
    ['f', 'MY'],
    ['fo', 'MZXQ'],
    ['foo', 'MZXW6'],
    ['foob', 'MZXW6YQ'],
    ['fooba', 'MZXW6YTB'],
    ['foobar', 'MZXW6YTBOI'],
  ];
  it.each(vectors)('encodes %j as %j', (plain, encoded) => {
    expect(base32Encode(ascii(plain))).toBe(encoded);
  });
  it.each(vectors.filter(([p]) => p !== ''))('decodes %j back', (plain, encoded) => {
    expect(base32Decode(encoded)).toEqual(ascii(plain));
  });

  it('round-trips every byte value', () => {
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => 255 - i);
    expect(base32Decode(base32Encode(bytes))).toEqual(bytes);
  });

  const lenient: [string, string, string][] = [
    ['lower case', 'mzxw6ytboi', 'foobar'],
    ['trailing padding', 'MZXW6YQ=', 'foob'],
    ['blanks and dashes anywhere', ' mzxw-6ytb\toi \n', 'foobar'],
    ['leftover bits dropped', 'MZXW6YTBOIA', 'foobar'],
  ];
  it.each(lenient)('accepts %s', (_n, input, plain) => {
    expect(base32Decode(input)).toEqual(ascii(plain));
  });

  const invalid: [string, string][] = [
    ['empty', ''],
    ['only blanks and dashes', ' - -'],
    ['only padding', '===='],
    ['digit 1', 'MZXW1'],
    ['digit 8', 'MZXW8'],
    ['digit 0', 'MZXW0'],
    ['padding in the middle', 'MY==MZXQ'],
    ['padding followed by a blank', 'MY== '],
    ['non-ASCII letter', 'MZXWÄ'],
    ['not a text', 42 as unknown as string],
  ];
  it.each(invalid)('rejects %s', (_name, input) => {
    expect(() => base32Decode(input)).toThrow('invalid base32 secret');
  });

  it('rejects a non-byte input to encode', () => {
    expect(() => base32Encode([1, 2] as unknown as Uint8Array)).toThrow(/Uint8Array/);
  });
});
