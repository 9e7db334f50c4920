// Everything both sides of a pairing must compute identically from the two
// hellos. The code is no input here: the compared SAS authenticates the exchange.
// The second protocol adds the desktop's committed nonce: it is unknown to
// anyone choosing a master hello, so a relay cannot try hellos until the
// codes agree, and the session id comes out of the key derivation.

import { base64Decode, base64Encode } from './base64';
import { assertBytes, concatBytes, fromHex, toHex, utf8, wipe } from './bytes';
import type { SessionKeys } from './envelope';
import { PairingError } from './errors';
import { hkdfSha256, sha256 } from './hash';
import type { Role } from './messageTypes';
import { PAIRING_LABEL, PAIRING_LABEL_V2 } from './pairingCode';
import { x25519, X25519_KEY_BYTES } from './x25519';

export interface PairingHello {
  devicePublicKey: string;
  ephemeralPublicKey: string;
}

export interface PairingDerivation {
  sessionKeys: SessionKeys;
  sessionId: string;
  sas: string;
  /** The other side's device id. */
  peerDeviceId: string;
}

const MAX_FIELD = 0xffff;
const SESSION_KEY_MATERIAL = 64;
/** Two directional keys and the session id. */
const SESSION_MATERIAL_V2 = 96;
export const COMMIT_NONCE_BYTES = 16;

function lengthPrefixed(bytes: Uint8Array): Uint8Array {
  if (bytes.length > MAX_FIELD) throw new PairingError('bad-payload', 'transcript field too long');
  return concatBytes(new Uint8Array([bytes.length >> 8, bytes.length & 0xff]), bytes);
}

function assertHello(hello: unknown, name: string): asserts hello is PairingHello {
  const h = hello as Record<string, unknown> | null;
  if (!h || typeof h !== 'object' || typeof h.devicePublicKey !== 'string' || typeof h.ephemeralPublicKey !== 'string') {
    throw new TypeError(`${name} must be a pairing hello`);
  }
}

/** Slave device key, slave ephemeral key, master device key, master ephemeral key — always in this order. */
export async function transcriptDigest(slave: PairingHello, master: PairingHello): Promise<Uint8Array> {
  assertHello(slave, 'transcriptDigest: slave');
  assertHello(master, 'transcriptDigest: master');
  return keysTranscript(PAIRING_LABEL + '/sas', slave, master);
}

/** SHA-256 over LP(label) and the four public keys, each length-prefixed, then any `extra` fields. */
function keysTranscript(label: string, slave: PairingHello, master: PairingHello, ...extra: Uint8Array[]): Promise<Uint8Array> {
  return sha256(
    concatBytes(
      ...[
        utf8(label),
        base64Decode(slave.devicePublicKey),
        base64Decode(slave.ephemeralPublicKey),
        base64Decode(master.devicePublicKey),
        base64Decode(master.ephemeralPublicKey),
        ...extra,
      ].map(lengthPrefixed),
    ),
  );
}

/** SHA-256(UTF-8("zilt-pairing/2/commit") ‖ LP(UTF-8(slave hello text as sent)) ‖ nonce). */
export async function pairingCommitment(slaveHelloText: string, nonce: Uint8Array): Promise<Uint8Array> {
  if (typeof slaveHelloText !== 'string') throw new TypeError('pairingCommitment: slaveHelloText must be a string');
  assertBytes(nonce, 'pairingCommitment: nonce');
  return sha256(concatBytes(utf8(PAIRING_LABEL_V2 + '/commit'), lengthPrefixed(utf8(slaveHelloText)), nonce));
}

/** As the first protocol's digest, under its own label, with LP(nonce) last. */
export async function transcriptDigestV2(slave: PairingHello, master: PairingHello, nonce: Uint8Array): Promise<Uint8Array> {
  assertHello(slave, 'transcriptDigestV2: slave');
  assertHello(master, 'transcriptDigestV2: master');
  assertBytes(nonce, 'transcriptDigestV2: nonce');
  return keysTranscript(PAIRING_LABEL_V2 + '/transcript', slave, master, nonce);
}

export async function sasFromTranscript(transcript: Uint8Array, label: string = PAIRING_LABEL): Promise<string> {
  assertBytes(transcript, 'sasFromTranscript: transcript');
  const d = await sha256(concatBytes(utf8(label + '/sas'), transcript));
  const n = new DataView(d.buffer, d.byteOffset, 4).getUint32(0, false);
  return String(n % 1_000_000).padStart(6, '0');
}

export async function sessionIdFromTranscript(transcript: Uint8Array): Promise<string> {
  assertBytes(transcript, 'sessionIdFromTranscript: transcript');
  return toHex(await sha256(concatBytes(utf8(PAIRING_LABEL + '/session-id'), transcript)));
}

export async function deviceIdFromPublicKey(publicKey: string): Promise<string> {
  if (typeof publicKey !== 'string') throw new TypeError('deviceIdFromPublicKey: publicKey must be a string');
  return toHex(await sha256(base64Decode(publicKey))).slice(0, 16);
}

export async function sessionKeysFrom(sharedSecret: Uint8Array, transcriptHash: string): Promise<SessionKeys> {
  assertBytes(sharedSecret, 'sessionKeysFrom: sharedSecret');
  const okm = await hkdfSha256(sharedSecret, fromHex(transcriptHash), utf8(PAIRING_LABEL + '/session'), SESSION_KEY_MATERIAL);
  const keys: SessionKeys = {
    masterToSlave: base64Encode(okm.subarray(0, 32)),
    slaveToMaster: base64Encode(okm.subarray(32, 64)),
    transcriptHash,
  };
  wipe(okm);
  return keys;
}

/** Keys from bytes 0–63 of HKDF(shared, salt = transcript, info = "zilt-pairing/2/session", 96); the session id is hex of bytes 64–95. */
export async function sessionFromSecretV2(sharedSecret: Uint8Array, transcriptHash: string): Promise<{ sessionKeys: SessionKeys; sessionId: string }> {
  assertBytes(sharedSecret, 'sessionFromSecretV2: sharedSecret');
  const okm = await hkdfSha256(sharedSecret, fromHex(transcriptHash), utf8(PAIRING_LABEL_V2 + '/session'), SESSION_MATERIAL_V2);
  const result = {
    sessionKeys: {
      masterToSlave: base64Encode(okm.subarray(0, 32)),
      slaveToMaster: base64Encode(okm.subarray(32, 64)),
      transcriptHash,
    },
    sessionId: toHex(okm.subarray(64, 96)),
  };
  wipe(okm);
  return result;
}

/**
 * Runs the derivation for either side: `role` says whose ephemeral secret
 * key is given, and so whose hello is the peer's.
 */
export async function derivePairing(args: {
  role: Role;
  slaveHello: PairingHello;
  masterHello: PairingHello;
  ephemeralPrivateKey: string;
  /** The desktop's revealed nonce: given, the second protocol's derivation runs. */
  nonce?: Uint8Array;
}): Promise<PairingDerivation> {
  const { role, slaveHello, masterHello, nonce } = args ?? ({} as never);
  if (nonce !== undefined && (!(nonce instanceof Uint8Array) || nonce.length !== COMMIT_NONCE_BYTES)) {
    throw new PairingError('bad-payload', 'bad nonce');
  }
  if (role !== 'master' && role !== 'slave') throw new TypeError('derivePairing: role must be "master" or "slave"');
  assertHello(slaveHello, 'derivePairing: slaveHello');
  assertHello(masterHello, 'derivePairing: masterHello');
  if (typeof args.ephemeralPrivateKey !== 'string') throw new TypeError('derivePairing: ephemeralPrivateKey must be a string');
  const peer = role === 'slave' ? masterHello : slaveHello;
  const slaveEph = base64Decode(slaveHello.ephemeralPublicKey);
  const masterEph = base64Decode(masterHello.ephemeralPublicKey);
  if (slaveEph.length !== X25519_KEY_BYTES || masterEph.length !== X25519_KEY_BYTES) {
    throw new PairingError('bad-payload', 'bad ephemeral key');
  }
  if (base64Decode(peer.devicePublicKey).length === 0) throw new PairingError('bad-payload', 'bad device key');
  const transcript = nonce ? await transcriptDigestV2(slaveHello, masterHello, nonce) : await transcriptDigest(slaveHello, masterHello);
  const secretKey = base64Decode(args.ephemeralPrivateKey);
  let shared: Uint8Array;
  try {
    shared = await x25519(secretKey, role === 'slave' ? masterEph : slaveEph);
  } catch {
    // A low-order peer key yields the all-zero secret: refuse it like any bad key.
    throw new PairingError('bad-payload', 'bad ephemeral key');
  } finally {
    wipe(secretKey);
  }
  const transcriptHash = toHex(transcript);
  try {
    const peerDeviceId = await deviceIdFromPublicKey(peer.devicePublicKey);
    if (nonce) {
      const session = await sessionFromSecretV2(shared, transcriptHash);
      return { ...session, sas: await sasFromTranscript(transcript, PAIRING_LABEL_V2), peerDeviceId };
    }
    return {
      sessionKeys: await sessionKeysFrom(shared, transcriptHash),
      sessionId: await sessionIdFromTranscript(transcript),
      sas: await sasFromTranscript(transcript),
      peerDeviceId,
    };
  } finally {
    wipe(shared);
  }
}
