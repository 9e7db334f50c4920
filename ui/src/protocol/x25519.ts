// X25519 (RFC 7748) through WebCrypto. WebCrypto only imports private keys
// wrapped as PKCS#8, so the raw 32-byte scalar gets the fixed DER prefix.

import { assertBytes, concatBytes, wipe } from './bytes';
import { randomBytes } from './random';
import { bufferSource, subtle } from './subtle';

export const X25519_KEY_BYTES = 32;

const PKCS8_PREFIX = new Uint8Array([
  0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x6e, 0x04, 0x22, 0x04, 0x20,
]);
const BASE_POINT = new Uint8Array(32);
BASE_POINT[0] = 9;

function assertKey(value: unknown, name: string): asserts value is Uint8Array {
  assertBytes(value, name);
  if (value.length !== X25519_KEY_BYTES) throw new RangeError(`${name} must be 32 bytes`);
}

/**
 * 32 fresh random bytes, clamped as RFC 7748 prescribes. WebKitGTK's WebCrypto
 * refuses to import a private key whose first byte is zero (DataError), about
 * one clamped key in 32: such a key is drawn again, so every key works in
 * every engine.
 */
export function generateX25519SecretKey(): Uint8Array {
  for (;;) {
    const k = randomBytes(X25519_KEY_BYTES);
    k[0]! &= 248;
    if (k[0] === 0) {
      wipe(k);
      continue;
    }
    k[31]! &= 127;
    k[31]! |= 64;
    return k;
  }
}

/**
 * X25519(k, u). An all-zero result (a low-order peer key) is refused: it
 * would give both sides a secret any attacker knows.
 */
export async function x25519(secretKey: Uint8Array, publicKey: Uint8Array): Promise<Uint8Array> {
  assertKey(secretKey, 'x25519: secretKey');
  assertKey(publicKey, 'x25519: publicKey');
  const der = concatBytes(PKCS8_PREFIX, secretKey);
  let shared: Uint8Array;
  try {
    const priv = await subtle().importKey('pkcs8', bufferSource(der), { name: 'X25519' }, false, ['deriveBits']);
    const pub = await subtle().importKey('raw', bufferSource(publicKey), { name: 'X25519' }, false, []);
    shared = new Uint8Array(await subtle().deriveBits({ name: 'X25519', public: pub }, priv, 256));
  } catch (e) {
    // Some engines refuse the all-zero result themselves; report it one way.
    if (e instanceof Error && e.name === 'OperationError') throw new Error('x25519: shared secret is all zero', { cause: e });
    throw e;
  } finally {
    wipe(der);
  }
  if (shared.every((b) => b === 0)) throw new Error('x25519: shared secret is all zero');
  return shared;
}

export function x25519PublicKey(secretKey: Uint8Array): Promise<Uint8Array> {
  return x25519(secretKey, BASE_POINT);
}
