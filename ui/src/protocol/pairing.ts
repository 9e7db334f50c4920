// The desktop's side of pairing: post the slave hello in the rendezvous
// mailbox, wait for the phone's master hello, derive the session.
// Every attempt is ready for both protocols: the QR carries a commitment to
// the slave hello and a fresh nonce; a phone answering with a second-protocol
// hello gets the nonce revealed only then, one typing the code answers the
// first protocol and pairs as before.

import { base64Decode, base64Encode } from './base64';
import { fromHex, toHex, wipe } from './bytes';
import type { SessionKeys } from './envelope';
import { PairingError } from './errors';
import { drawPairingCode, pairingQrTextV2, rendezvousId } from './pairingCode';
import { COMMIT_NONCE_BYTES, derivePairing, pairingCommitment, type PairingHello } from './pairingDerive';
import { randomBytes } from './random';
import { pollUntil } from './pollCadence';
import type { RelayTransport } from './relayTransport';
import { generateX25519SecretKey, x25519PublicKey } from './x25519';

export const PAIRING_TIMEOUT_MS = 180_000;
export const EMPTY_POLL_PAUSE_MS = 800;
export const STATUS_WAITING = 'Waiting for your phone…';
export const STATUS_CHECK_CODE = 'Check the code matches…';

export type PairingProtocol = 1 | 2;

export interface PreparedPairing {
  code: string;
  rendezvousId: string;
  hello: PairingHello;
  ephemeralPrivateKey: string;
  /** The slave hello message exactly as it is posted; the commitment covers these bytes. */
  helloText: string;
  /** Base64 of the 16-byte nonce, revealed only after a second-protocol master hello. */
  nonce: string;
  /** Hex of SHA-256("zilt-pairing/2/commit" ‖ LP(helloText) ‖ nonce), carried by the QR. */
  commitment: string;
}

export interface PairingResult {
  peer: { deviceId: string; publicKey: string };
  sessionKeys: SessionKeys;
  sessionId: string;
  sas: string;
  /** 1 when the phone answered with the first protocol (typed code, or an older phone). */
  protocol: PairingProtocol;
}

/** The message types of the rendezvous mailbox, and the protocol field the second protocol adds to each. */
export const SLAVE_HELLO = 'slave-hello';
export const MASTER_HELLO = 'master-hello';
export const SLAVE_REVEAL = 'slave-reveal';

export function slaveHelloText(hello: PairingHello): string {
  const { devicePublicKey, ephemeralPublicKey } = hello;
  return JSON.stringify({ t: SLAVE_HELLO, hello: { devicePublicKey, ephemeralPublicKey }, protocol: 2 });
}

export function revealText(nonce: string): string {
  return JSON.stringify({ t: SLAVE_REVEAL, protocol: 2, nonce });
}

/** The QR text of a prepared attempt: its code and its commitment. */
export function pairingQrFor(prepared: Pick<PreparedPairing, 'code' | 'commitment'>): string {
  return pairingQrTextV2(prepared.code, fromHex(prepared.commitment));
}

export interface PairingDeps {
  transport: RelayTransport;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
}

const defaultClock: Omit<PairingDeps, 'transport'> = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

// Fetched once per UI run; dropped when the identity is replaced so that a
// later pairing presents the new key.
let devicePublicKey: Promise<string> | null = null;

export function forgetDevicePublicKey(): void {
  devicePublicKey = null;
}

/** The key as the shell read it at start: the first pairing code need not ask for it. */
export function rememberDevicePublicKey(key: string): void {
  if (!devicePublicKey && typeof key === 'string' && key !== '') devicePublicKey = Promise.resolve(key);
}

function rememberedDevicePublicKey(fetch: () => Promise<string>): Promise<string> {
  if (!devicePublicKey) {
    const pending = fetch().then((key) => {
      if (typeof key !== 'string' || key === '') throw new Error('the device public key is unavailable');
      return key;
    });
    devicePublicKey = pending;
    // A failed fetch is not remembered: the next attempt asks again.
    pending.catch(() => {
      if (devicePublicKey === pending) devicePublicKey = null;
    });
  }
  return devicePublicKey;
}

export async function preparePairing(fetchDevicePublicKey: () => Promise<string>): Promise<PreparedPairing> {
  const deviceKey = await rememberedDevicePublicKey(fetchDevicePublicKey);
  const code = drawPairingCode();
  const secret = generateX25519SecretKey();
  const nonce = randomBytes(COMMIT_NONCE_BYTES);
  try {
    // The engine's crypto answers asynchronously: both at once, not in turn.
    const [publicKey, rendezvous] = await Promise.all([x25519PublicKey(secret), rendezvousId(code)]);
    const hello: PairingHello = { devicePublicKey: deviceKey, ephemeralPublicKey: base64Encode(publicKey) };
    const helloText = slaveHelloText(hello);
    return {
      code,
      rendezvousId: rendezvous,
      hello,
      ephemeralPrivateKey: base64Encode(secret),
      helloText,
      nonce: base64Encode(nonce),
      commitment: toHex(await pairingCommitment(helloText, nonce)),
    };
  } finally {
    wipe(secret, nonce);
  }
}

interface MasterHello {
  hello: PairingHello;
  protocol: PairingProtocol;
}

function masterHelloOf(text: unknown): MasterHello | undefined {
  if (typeof text !== 'string') return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!value || typeof value !== 'object' || (value as { t?: unknown }).t !== 'master-hello') return undefined;
  const hello = (value as { hello?: unknown }).hello as Partial<PairingHello> | undefined;
  // A hello without usable fields still ends the wait: it is the phone's answer, and a bad one.
  return {
    hello: {
      devicePublicKey: typeof hello?.devicePublicKey === 'string' ? hello.devicePublicKey : '',
      ephemeralPublicKey: typeof hello?.ephemeralPublicKey === 'string' ? hello.ephemeralPublicKey : '',
    },
    // Anything but the number 2 is a phone of the first protocol.
    protocol: (value as { protocol?: unknown }).protocol === 2 ? 2 : 1,
  };
}

async function waitForMasterHello(prepared: PreparedPairing, deps: PairingDeps): Promise<MasterHello> {
  let cursor = 0;
  const hello = await pollUntil<MasterHello>({
    deadline: deps.now() + PAIRING_TIMEOUT_MS,
    gapMs: EMPTY_POLL_PAUSE_MS,
    clock: deps,
    receive: async () => {
      const batch = await deps.transport.recv(prepared.rendezvousId, cursor);
      if (!batch || !Array.isArray(batch.frames) || typeof batch.cursor !== 'number') {
        throw new Error('relay: unreadable receive answer');
      }
      const moved = batch.cursor !== cursor;
      cursor = batch.cursor;
      for (const item of batch.frames) {
        const answer = masterHelloOf(item?.frame);
        if (answer) return { frames: batch.frames.length, answer };
      }
      return { frames: moved ? batch.frames.length : 0 };
    },
  });
  if (!hello) throw new PairingError('expired', 'the other device did not respond in time');
  return hello;
}

function assertPrepared(prepared: unknown): asserts prepared is PreparedPairing {
  const p = prepared as Partial<PreparedPairing> | null;
  if (
    !p ||
    typeof p !== 'object' ||
    typeof p.rendezvousId !== 'string' ||
    typeof p.ephemeralPrivateKey !== 'string' ||
    typeof p.helloText !== 'string' ||
    typeof p.nonce !== 'string' ||
    !p.hello ||
    typeof p.hello.devicePublicKey !== 'string' ||
    typeof p.hello.ephemeralPublicKey !== 'string'
  ) {
    throw new TypeError('runSlavePairing: prepared must come from preparePairing');
  }
}

export async function runSlavePairing(
  prepared: PreparedPairing,
  onStatus: (text: string) => void,
  deps: Partial<PairingDeps> & Pick<PairingDeps, 'transport'>,
): Promise<PairingResult> {
  assertPrepared(prepared);
  if (typeof onStatus !== 'function') throw new TypeError('runSlavePairing: onStatus must be a function');
  if (!deps?.transport) throw new TypeError('runSlavePairing: deps.transport is required');
  const d: PairingDeps = { ...defaultClock, ...deps };
  onStatus(STATUS_WAITING);
  await d.transport.send(prepared.rendezvousId, prepared.helloText);
  const { hello: masterHello, protocol } = await waitForMasterHello(prepared, d);
  onStatus(STATUS_CHECK_CODE);
  const nonce = protocol === 2 ? base64Decode(prepared.nonce) : undefined;
  let derived;
  try {
    derived = await derivePairing({
      role: 'slave',
      slaveHello: prepared.hello,
      masterHello,
      ephemeralPrivateKey: prepared.ephemeralPrivateKey,
      ...(nonce ? { nonce } : {}),
    });
  } finally {
    wipe(nonce);
  }
  if (protocol === 2) {
    // The master hello is fixed now; only from here on may the nonce be known.
    // The phone still has to read the reveal, so the mailbox is left to expire.
    await d.transport.send(prepared.rendezvousId, revealText(prepared.nonce));
  } else {
    try {
      await d.transport.close(prepared.rendezvousId);
    } catch {
      // The rendezvous mailbox expires on the relay anyway.
    }
  }
  return {
    peer: { deviceId: derived.peerDeviceId, publicKey: masterHello.devicePublicKey },
    sessionKeys: derived.sessionKeys,
    sessionId: derived.sessionId,
    sas: derived.sas,
    protocol,
  };
}
