// RFC 4648 base-32, as one-time-code secrets are written.

const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';

export const invalidBase32 = 'invalid base32 secret';

/**
 * Decodes a secret as people paste it: any case, trailing padding, blanks and dashes.
 * Leftover bits after the last whole byte are dropped.
 */
export function base32Decode(text: string): Uint8Array<ArrayBuffer> {
  if (typeof text !== 'string') throw new Error(invalidBase32);
  const clean = text.toUpperCase().replace(/=+$/, '').replace(/[\s-]/g, '');
  if (clean === '' || !/^[A-Z2-7]+$/.test(clean)) throw new Error(invalidBase32);

  const out = new Uint8Array(Math.floor((clean.length * 5) / 8));
  let buffer = 0;
  let bits = 0;
  let n = 0;
  for (const ch of clean) {
    buffer = ((buffer << 5) | alphabet.indexOf(ch)) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = (buffer >> bits) & 0xff;
    }
  }
  return out;
}

/** Base-32 without padding; the last symbol is filled up with zero bits. */
export function base32Encode(bytes: Uint8Array): string {
  if (!(bytes instanceof Uint8Array)) throw new TypeError('base32Encode: bytes must be a Uint8Array');
  let out = '';
  let buffer = 0;
  let bits = 0;
  for (const b of bytes) {
    buffer = ((buffer << 8) | b) & 0xfff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += alphabet[(buffer >> bits) & 31];
    }
  }
  if (bits > 0) out += alphabet[(buffer << (5 - bits)) & 31];
  return out;
}
