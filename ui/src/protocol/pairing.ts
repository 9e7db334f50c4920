// The desktop's side of pairing: post the slave hello in the rendezvous
// mailbox, wait for the phone's master hello, derive the session.

import { base64Encode } from './base64';
import { wipe } from './bytes';
import type { SessionKeys } from './envelope';
import { PairingError } from './errors';
import { drawPairingCode, rendezvousId } from './pairingCode';
import { derivePairing, type PairingHello } from './pairingDerive';
import { pollUntil } from './pollCadence';
import type { RelayTransport } from './relayTransport';
import { generateX25519SecretKey, x25519PublicKey } from './x25519';

export const PAIRING_TIMEOUT_MS = 180_000;
export const EMPTY_POLL_PAUSE_MS = 800;
export const STATUS_WAITING = 'Waiting for your phone…';
export const STATUS_CHECK_CODE = 'Check the code matches…';

export interface PreparedPairing {
  code: string;
  rendezvousId: string;
  hello: PairingHello;
  ephemeralPrivateKey: string;
}

export interface PairingResult {
  peer: { deviceId: string; publicKey: string };
  sessionKeys: SessionKeys;
  sessionId: string;
  sas: string;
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
  try {
    const publicKey = await x25519PublicKey(secret);
    return {
      code,
      rendezvousId: await rendezvousId(code),
      hello: { devicePublicKey: deviceKey, ephemeralPublicKey: base64Encode(publicKey) },
      ephemeralPrivateKey: base64Encode(secret),
    };
  } finally {
    wipe(secret);
  }
}

function masterHelloOf(text: unknown): PairingHello | undefined {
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
    devicePublicKey: typeof hello?.devicePublicKey === 'string' ? hello.devicePublicKey : '',
    ephemeralPublicKey: typeof hello?.ephemeralPublicKey === 'string' ? hello.ephemeralPublicKey : '',
  };
}

async function waitForMasterHello(prepared: PreparedPairing, deps: PairingDeps): Promise<PairingHello> {
  let cursor = 0;
  const hello = await pollUntil<PairingHello>({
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
  const { devicePublicKey, ephemeralPublicKey } = prepared.hello;
  await d.transport.send(prepared.rendezvousId, JSON.stringify({ t: 'slave-hello', hello: { devicePublicKey, ephemeralPublicKey } }));
  const masterHello = await waitForMasterHello(prepared, d);
  onStatus(STATUS_CHECK_CODE);
  const derived = await derivePairing({
    role: 'slave',
    slaveHello: prepared.hello,
    masterHello,
    ephemeralPrivateKey: prepared.ephemeralPrivateKey,
  });
  try {
    await d.transport.close(prepared.rendezvousId);
  } catch {
    // The rendezvous mailbox expires on the relay anyway.
  }
  return {
    peer: { deviceId: derived.peerDeviceId, publicKey: masterHello.devicePublicKey },
    sessionKeys: derived.sessionKeys,
    sessionId: derived.sessionId,
    sas: derived.sas,
  };
}
