// The encrypted frame: base64(nonce(12) ‖ ciphertext ‖ tag(16)), AES-256-GCM.
// Associated data is optional: frames of older sessions carry none.

import { base64Decode, base64Encode } from './base64';
import { concatBytes } from './bytes';
import { randomBytes } from './random';
import { bufferSource, subtle } from './subtle';

export const AES_KEY_BYTES = 32;
export const NONCE_BYTES = 12;
export const TAG_BYTES = 16;
export const MIN_FRAME_BYTES = NONCE_BYTES + TAG_BYTES;

function importKey(key: Uint8Array, usage: KeyUsage): Promise<CryptoKey> {
  return subtle().importKey('raw', bufferSource(key), { name: 'AES-GCM' }, false, [usage]);
}

function gcmParams(nonce: Uint8Array, associatedData: Uint8Array | undefined): AesGcmParams {
  return {
    name: 'AES-GCM',
    iv: bufferSource(nonce),
    tagLength: TAG_BYTES * 8,
    ...(associatedData ? { additionalData: bufferSource(associatedData) } : {}),
  };
}

export async function aesGcmEncrypt(key: Uint8Array, plaintext: Uint8Array, associatedData?: Uint8Array): Promise<string> {
  if (!(key instanceof Uint8Array) || key.length !== AES_KEY_BYTES) {
    throw new Error('aesGcmEncrypt: key must be 32 bytes (AES-256)');
  }
  if (!(plaintext instanceof Uint8Array)) throw new TypeError('aesGcmEncrypt: plaintext must be a Uint8Array');
  const nonce = randomBytes(NONCE_BYTES);
  const sealed = await subtle().encrypt(
    gcmParams(nonce, associatedData),
    await importKey(key, 'encrypt'),
    bufferSource(plaintext),
  );
  return base64Encode(concatBytes(nonce, new Uint8Array(sealed)));
}

export async function aesGcmDecrypt(key: Uint8Array, frame: string, associatedData?: Uint8Array): Promise<Uint8Array> {
  if (!(key instanceof Uint8Array) || key.length !== AES_KEY_BYTES) {
    throw new Error('aesGcmDecrypt: key must be 32 bytes (AES-256)');
  }
  if (typeof frame !== 'string') throw new TypeError('aesGcmDecrypt: frame must be a string');
  const raw = base64Decode(frame);
  if (raw.length < MIN_FRAME_BYTES) throw new Error('aesGcmDecrypt: ciphertext too short / corrupt');
  try {
    const plain = await subtle().decrypt(
      gcmParams(raw.subarray(0, NONCE_BYTES), associatedData),
      await importKey(key, 'decrypt'),
      bufferSource(raw.subarray(NONCE_BYTES)),
    );
    return new Uint8Array(plain);
  } catch {
    throw new Error('aesGcmDecrypt: authentication failed');
  }
}
