// Base64 as the UI layer speaks it: always standard with padding on the way
// out, forgiving on the way in (URL-safe letters, stray characters, missing
// or early padding), because the texts come from other programs.

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

const DECODE = (() => {
  const table = new Int16Array(128).fill(-1);
  for (let i = 0; i < ALPHABET.length; i++) table[ALPHABET.charCodeAt(i)] = i;
  table['-'.charCodeAt(0)] = 62;
  table['_'.charCodeAt(0)] = 63;
  return table;
})();

const ENCODE = Uint8Array.from(ALPHABET, (c) => c.charCodeAt(0));
const PAD = 61; // "="
const ascii = new TextDecoder('latin1');

// The engine's own codec, where it has one: the desktop web view runs its
// script without a JIT, where a loop over a 3 MB image takes a quarter of a second.
type NativeEncode = (this: Uint8Array) => string;
type NativeDecode = (text: string, options: { lastChunkHandling: 'loose' }) => Uint8Array;
const nativeEncode = (Uint8Array.prototype as { toBase64?: NativeEncode }).toBase64;
const nativeDecode = (Uint8Array as { fromBase64?: NativeDecode }).fromBase64;

export function base64Encode(bytes: Uint8Array): string {
  if (!(bytes instanceof Uint8Array)) throw new TypeError('base64Encode: bytes must be a Uint8Array');
  return nativeEncode ? nativeEncode.call(bytes) : base64EncodeLoop(bytes);
}

/** Writes the characters as bytes and decodes them once: string building per character is slow for images. */
export function base64EncodeLoop(bytes: Uint8Array): string {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  let o = 0;
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    out[o++] = ENCODE[n >> 18]!;
    out[o++] = ENCODE[(n >> 12) & 63]!;
    out[o++] = ENCODE[(n >> 6) & 63]!;
    out[o++] = ENCODE[n & 63]!;
  }
  const rest = bytes.length - i;
  if (rest > 0) {
    const n = (bytes[i]! << 16) | (rest === 2 ? bytes[i + 1]! << 8 : 0);
    out[o++] = ENCODE[n >> 18]!;
    out[o++] = ENCODE[(n >> 12) & 63]!;
    out[o++] = rest === 2 ? ENCODE[(n >> 6) & 63]! : PAD;
    out[o] = PAD;
  }
  return ascii.decode(out);
}

/**
 * Stops at the first "=", skips characters of neither alphabet, reads "-"/"_"
 * as "+"/"/". Trailing bits that do not fill a byte are dropped.
 */
export function base64Decode(text: string): Uint8Array {
  if (typeof text !== 'string') throw new TypeError('base64Decode: text must be a string');
  if (nativeDecode) {
    // The engine refuses what this reading forgives (other alphabets, stray
    // characters, text after the padding) and agrees on everything it takes.
    try {
      return nativeDecode(text, { lastChunkHandling: 'loose' });
    } catch {
      // read below
    }
  }
  return base64DecodeLoop(text);
}

export function base64DecodeLoop(text: string): Uint8Array {
  const out = new Uint8Array(Math.floor((text.length * 3) / 4) + 3);
  let len = 0;
  let acc = 0;
  let bits = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 61) break; // "="
    const v = c < 128 ? DECODE[c]! : -1;
    if (v < 0) continue;
    acc = ((acc << 6) | v) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[len++] = (acc >> bits) & 0xff;
    }
  }
  return out.slice(0, len);
}
