// The phone's side of pairing: find the desktop's hello in the rendezvous
// mailbox, answer with ours, derive the same session and comparison code.

import {
  base64Encode,
  defaultCapabilities,
  derivePairing,
  generateX25519SecretKey,
  pairingCodeFromInput,
  PairingError,
  rendezvousId,
  x25519PublicKey,
  type PairingHello,
  type RelayTransport,
  type RosterEntry,
} from '../../ui/src/protocol/core';

export const PAIR_TIMEOUT_MS = 180_000;
export const EMPTY_POLL_PAUSE_MS = 500;

export interface PairDeps {
  transport: RelayTransport;
  devicePublicKey: string;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
  timeoutMs?: number;
}

function slaveHelloOf(text: string): PairingHello | undefined {
  try {
    const value = JSON.parse(text) as { t?: unknown; hello?: Partial<PairingHello> };
    const hello = value?.hello;
    if (value?.t !== 'slave-hello' || !hello || typeof hello.devicePublicKey !== 'string' || typeof hello.ephemeralPublicKey !== 'string') {
      return undefined;
    }
    return { devicePublicKey: hello.devicePublicKey, ephemeralPublicKey: hello.ephemeralPublicKey };
  } catch {
    return undefined;
  }
}

async function waitForSlaveHello(mailbox: string, deps: Required<PairDeps>): Promise<PairingHello> {
  const deadline = deps.now() + deps.timeoutMs;
  let cursor = 0;
  while (deps.now() < deadline) {
    const batch = await deps.transport.recv(mailbox, cursor);
    cursor = batch.cursor;
    for (const { frame } of batch.frames) {
      const hello = slaveHelloOf(frame);
      if (hello) return hello;
    }
    if (batch.frames.length === 0) await deps.sleep(EMPTY_POLL_PAUSE_MS);
  }
  throw new PairingError('expired', 'the other device did not respond in time');
}

/** Answers the desktop waiting behind `codeInput` (typed code or QR text); returns the SAS and the entry to keep. */
export async function pairAsMaster(codeInput: string, deps: PairDeps): Promise<{ sas: string; entry: RosterEntry }> {
  const d: Required<PairDeps> = {
    now: Date.now,
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    timeoutMs: PAIR_TIMEOUT_MS,
    ...deps,
  };
  const mailbox = await rendezvousId(pairingCodeFromInput(codeInput));
  const slaveHello = await waitForSlaveHello(mailbox, d);
  const secret = generateX25519SecretKey();
  const masterHello: PairingHello = {
    devicePublicKey: d.devicePublicKey,
    ephemeralPublicKey: base64Encode(await x25519PublicKey(secret)),
  };
  const ephemeralPrivateKey = base64Encode(secret);
  secret.fill(0);
  await d.transport.send(mailbox, JSON.stringify({ t: 'master-hello', hello: masterHello }));
  const derived = await derivePairing({ role: 'master', slaveHello, masterHello, ephemeralPrivateKey });
  return {
    sas: derived.sas,
    entry: {
      deviceId: derived.peerDeviceId,
      publicKey: slaveHello.devicePublicKey,
      label: 'My desktop',
      role: 'slave',
      sessionId: derived.sessionId,
      sessionKeys: derived.sessionKeys,
      capabilities: defaultCapabilities(),
      pairedAt: d.now(),
    },
  };
}
