// The phone's side of pairing: find the desktop's hello in the rendezvous
// mailbox, answer with ours, derive the same session and comparison code.
// Given the second protocol's QR text, the phone holds the desktop to its
// commitment: the hello must be the one committed to, and the nonce revealed
// after our hello must open the commitment.

import {
  base64Decode,
  base64Encode,
  COMMIT_NONCE_BYTES,
  defaultCapabilities,
  derivePairing,
  generateX25519SecretKey,
  MASTER_HELLO,
  pairingCodeFromInput,
  pairingCommitment,
  PairingError,
  parsePairingInput,
  rendezvousId,
  SLAVE_HELLO,
  SLAVE_REVEAL,
  x25519PublicKey,
  type PairingHello,
  type PairingInput,
  type PairingProtocol,
  type RelayTransport,
  type RosterEntry,
} from '../../ui/src/protocol/core';

export const PAIR_TIMEOUT_MS = 180_000;
export const EMPTY_POLL_PAUSE_MS = 500;

export interface PairDeps {
  transport: RelayTransport;
  devicePublicKey: string;
  /** 2 (default) holds a desktop whose QR carries a commitment to it; 1 speaks only the first protocol. */
  protocol?: PairingProtocol;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
  timeoutMs?: number;
}

type Deps = Required<PairDeps>;

interface RendezvousFrame {
  seq: number;
  value: Record<string, unknown>;
}

interface SlaveHello {
  hello: PairingHello;
  text: string;
  protocol: unknown;
  seq: number;
}

function parsed(frame: string): Record<string, unknown> | undefined {
  try {
    const value: unknown = JSON.parse(frame);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}

/** Polls the mailbox after `after` until `pick` returns something or the deadline passes. */
async function waitFor<T>(mailbox: string, after: number, deadline: number, deps: Deps, pick: (f: RendezvousFrame, text: string) => T | undefined): Promise<T> {
  let cursor = after;
  while (deps.now() < deadline) {
    const batch = await deps.transport.recv(mailbox, cursor);
    cursor = batch.cursor;
    for (const { seq, frame } of batch.frames) {
      const value = parsed(frame);
      const found = value && pick({ seq, value }, frame);
      if (found) return found;
    }
    if (batch.frames.length === 0) await deps.sleep(EMPTY_POLL_PAUSE_MS);
  }
  throw new PairingError('expired', 'the other device did not respond in time');
}

function slaveHelloOf({ seq, value }: RendezvousFrame, text: string): SlaveHello | undefined {
  const hello = value.hello as Partial<PairingHello> | undefined;
  if (value.t !== SLAVE_HELLO || !hello || typeof hello.devicePublicKey !== 'string' || typeof hello.ephemeralPublicKey !== 'string') {
    return undefined;
  }
  return { hello: { devicePublicKey: hello.devicePublicKey, ephemeralPublicKey: hello.ephemeralPublicKey }, text, protocol: value.protocol, seq };
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  let diff = a.length ^ b.length;
  for (let i = 0; i < Math.min(a.length, b.length); i++) diff |= a[i]! ^ b[i]!;
  return diff === 0;
}

/** The nonce of the first reveal after our own hello; a reveal before it, or one that does not open the commitment, ends the pairing. */
async function waitForReveal(mailbox: string, slave: Pick<SlaveHello, 'text'>, ourSeq: number, commitment: Uint8Array, deadline: number, deps: Deps): Promise<Uint8Array> {
  // Read from the start: a reveal anywhere before our hello counts.
  const reveal = await waitFor(mailbox, 0, deadline, deps, ({ seq, value }) => {
    if (value.t !== SLAVE_REVEAL) return undefined;
    // A nonce known before our hello was fixed would let whoever knew it choose a hello to match the codes.
    if (seq < ourSeq) throw new PairingError('bad-reveal', "the desktop's nonce was revealed before this phone's hello");
    return { nonce: value.nonce };
  });
  const nonce = typeof reveal.nonce === 'string' ? base64Decode(reveal.nonce) : new Uint8Array(0);
  if (nonce.length !== COMMIT_NONCE_BYTES || !sameBytes(await pairingCommitment(slave.text, nonce), commitment)) {
    throw new PairingError('bad-reveal', "the desktop's reveal does not match its QR code");
  }
  return nonce;
}

function readInput(codeInput: string, protocol: PairingProtocol): PairingInput {
  return protocol === 1 ? { code: pairingCodeFromInput(codeInput) } : parsePairingInput(codeInput);
}

/**
 * Answers the desktop waiting behind `codeInput` (typed code or QR text);
 * returns the SAS, the protocol spoken and the entry to keep. A typed code
 * carries no commitment, so it pairs by the first protocol.
 */
export async function pairAsMaster(codeInput: string, deps: PairDeps): Promise<{ sas: string; protocol: PairingProtocol; entry: RosterEntry }> {
  const d: Deps = {
    now: Date.now,
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    timeoutMs: PAIR_TIMEOUT_MS,
    protocol: 2,
    ...deps,
  };
  const input = readInput(codeInput, d.protocol);
  const protocol: PairingProtocol = input.commitment ? 2 : 1;
  const deadline = d.now() + d.timeoutMs;
  const mailbox = await rendezvousId(input.code);
  const slave = await waitFor(mailbox, 0, deadline, d, slaveHelloOf);
  if (protocol === 2 && slave.protocol !== 2) {
    throw new PairingError('downgrade', "the desktop's hello does not offer protocol 2, though its QR code does");
  }
  const secret = generateX25519SecretKey();
  const masterHello: PairingHello = {
    devicePublicKey: d.devicePublicKey,
    ephemeralPublicKey: base64Encode(await x25519PublicKey(secret)),
  };
  const ephemeralPrivateKey = base64Encode(secret);
  secret.fill(0);
  const { seq } = await d.transport.send(
    mailbox,
    JSON.stringify(protocol === 2 ? { t: MASTER_HELLO, hello: masterHello, protocol: 2 } : { t: MASTER_HELLO, hello: masterHello }),
  );
  let nonce: Uint8Array | undefined;
  if (input.commitment) {
    nonce = await waitForReveal(mailbox, slave, seq, input.commitment, deadline, d);
    await d.transport.close(mailbox);
  }
  const derived = await derivePairing({ role: 'master', slaveHello: slave.hello, masterHello, ephemeralPrivateKey, ...(nonce ? { nonce } : {}) });
  nonce?.fill(0);
  return {
    sas: derived.sas,
    protocol,
    entry: {
      deviceId: derived.peerDeviceId,
      publicKey: slave.hello.devicePublicKey,
      label: 'My desktop',
      role: 'slave',
      sessionId: derived.sessionId,
      sessionKeys: derived.sessionKeys,
      capabilities: defaultCapabilities(),
      pairedAt: d.now(),
      ...(protocol === 2 ? { protocol: 2 } : {}),
    },
  };
}
