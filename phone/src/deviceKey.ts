// The phone's long-lived Ed25519 device key: it signs every relay request
// and is the identity the desktop stores for this phone.

import { base64Decode, base64Encode } from '../../ui/src/protocol/core';

export interface StoredDeviceKey {
  /** base64 of the 32-byte raw public key, as sent in X-Device-Pubkey. */
  publicKey: string;
  /** base64 of the PKCS#8 private key. */
  privateKey: string;
}

export interface DeviceSigner {
  readonly publicKey: string;
  sign(data: Uint8Array): Promise<Uint8Array>;
}

const subtle = () => globalThis.crypto.subtle;

export async function createDeviceKey(): Promise<StoredDeviceKey> {
  const pair = (await subtle().generateKey({ name: 'Ed25519' }, true, ['sign', 'verify'])) as CryptoKeyPair;
  return {
    publicKey: base64Encode(new Uint8Array(await subtle().exportKey('raw', pair.publicKey))),
    privateKey: base64Encode(new Uint8Array(await subtle().exportKey('pkcs8', pair.privateKey))),
  };
}

export async function deviceSigner(stored: StoredDeviceKey): Promise<DeviceSigner> {
  let key: CryptoKey;
  try {
    key = await subtle().importKey('pkcs8', base64Decode(stored.privateKey) as Uint8Array<ArrayBuffer>, { name: 'Ed25519' }, false, ['sign']);
  } catch {
    throw new Error('the device key in the state file is damaged');
  }
  return {
    publicKey: stored.publicKey,
    sign: async (data) => new Uint8Array(await subtle().sign({ name: 'Ed25519' }, key, data as Uint8Array<ArrayBuffer>)),
  };
}
