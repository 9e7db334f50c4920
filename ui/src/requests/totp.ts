// Time-based one-time passwords (RFC 6238 over RFC 4226), computed locally from
// the secret the phone sends along; the phone never sends ready-made codes.

import { base32Decode } from './base32';

export type TotpAlgorithm = 'SHA1' | 'SHA256' | 'SHA512';

export interface TotpConfig {
  /** Canonical base-32: upper case, no padding. */
  secret: string;
  issuer?: string;
  account?: string;
  algorithm: TotpAlgorithm;
  digits: number;
  /** Time step in seconds. */
  period: number;
}

export interface TotpNow {
  code: string;
  /** 1 … period: at an exact step boundary the whole period is left. */
  secondsRemaining: number;
  period: number;
}

export const totpDefaults = { algorithm: 'SHA1', digits: 6, period: 30 } as const;

const webCryptoHash: Record<TotpAlgorithm, string> = {
  SHA1: 'SHA-1',
  SHA256: 'SHA-256',
  SHA512: 'SHA-512',
};

function checkConfig(config: TotpConfig): void {
  if (config === null || typeof config !== 'object') throw new TypeError('totpNow: config must be an object');
  if (!Object.hasOwn(webCryptoHash, config.algorithm)) {
    throw new RangeError(`totpNow: algorithm must be SHA1, SHA256 or SHA512, got ${String(config.algorithm)}`);
  }
  if (config.digits !== 6 && config.digits !== 7 && config.digits !== 8) {
    throw new RangeError(`totpNow: digits must be 6, 7 or 8, got ${String(config.digits)}`);
  }
  if (!Number.isSafeInteger(config.period) || config.period <= 0) {
    throw new RangeError(`totpNow: period must be a positive integer, got ${String(config.period)}`);
  }
}

/** The counter as 8 bytes, big-endian. */
function counterBytes(counter: number): Uint8Array<ArrayBuffer> {
  const message = new Uint8Array(8);
  const view = new DataView(message.buffer);
  view.setUint32(0, Math.floor(counter / 2 ** 32));
  view.setUint32(4, counter >>> 0);
  return message;
}

async function hmac(
  algorithm: TotpAlgorithm,
  key: Uint8Array<ArrayBuffer>,
  message: Uint8Array<ArrayBuffer>,
): Promise<Uint8Array> {
  // WebCrypto: the same HMAC in Node, Chromium and the web view.
  const subtle = globalThis.crypto.subtle;
  const cryptoKey = await subtle.importKey('raw', key, { name: 'HMAC', hash: webCryptoHash[algorithm] }, false, [
    'sign',
  ]);
  return new Uint8Array(await subtle.sign('HMAC', cryptoKey, message));
}

/** The code valid at `timeMs` (milliseconds since the Unix epoch) and how long it stays valid. */
export async function totpNow(config: TotpConfig, timeMs: number): Promise<TotpNow> {
  checkConfig(config);
  if (!Number.isFinite(timeMs) || timeMs < 0) throw new RangeError('totpNow: timeMs must be a time after the epoch');
  const { period, digits } = config;
  const seconds = Math.floor(timeMs / 1000);
  const counter = Math.floor(seconds / period);
  const secondsRemaining = period - (seconds % period);

  const key = base32Decode(config.secret);
  if (key.length === 0) throw new RangeError('totpNow: secret holds no key bytes');
  let h: Uint8Array | undefined;
  try {
    h = await hmac(config.algorithm, key, counterBytes(counter));
    const offset = h[h.length - 1]! & 0x0f;
    const n =
      (h[offset]! & 0x7f) * 2 ** 24 + h[offset + 1]! * 2 ** 16 + h[offset + 2]! * 2 ** 8 + h[offset + 3]!;
    const code = String(n % 10 ** digits).padStart(digits, '0');
    return { code, secondsRemaining, period };
  } finally {
    key.fill(0);
    h?.fill(0);
  }
}
