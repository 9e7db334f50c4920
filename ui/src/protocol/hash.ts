import { assertBytes } from './bytes';
import { bufferSource, subtle } from './subtle';

export async function sha256(data: Uint8Array): Promise<Uint8Array> {
  assertBytes(data, 'sha256: data');
  return new Uint8Array(await subtle().digest('SHA-256', bufferSource(data)));
}

/** HKDF with HMAC-SHA-256 (RFC 5869). */
export async function hkdfSha256(
  ikm: Uint8Array,
  salt: Uint8Array,
  info: Uint8Array,
  length: number,
): Promise<Uint8Array> {
  assertBytes(ikm, 'hkdfSha256: ikm');
  assertBytes(salt, 'hkdfSha256: salt');
  assertBytes(info, 'hkdfSha256: info');
  if (!Number.isInteger(length) || length < 1 || length > 255 * 32) {
    throw new RangeError('hkdfSha256: length must be between 1 and 8160 bytes');
  }
  const key = await subtle().importKey('raw', bufferSource(ikm), 'HKDF', false, ['deriveBits']);
  const bits = await subtle().deriveBits(
    { name: 'HKDF', hash: 'SHA-256', salt: bufferSource(salt), info: bufferSource(info) },
    key,
    length * 8,
  );
  return new Uint8Array(bits);
}
