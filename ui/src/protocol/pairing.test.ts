import { createHash, createPrivateKey, createPublicKey, diffieHellman, hkdfSync } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { base64Encode } from './base64';
import { fromHex } from './bytes';
import { MemoryRelay } from './memoryRelay';
import { forgetDevicePublicKey, pairingQrFor, preparePairing, rememberDevicePublicKey, runSlavePairing, type PreparedPairing } from './pairing';
import {
  displayPairingCode,
  drawPairingCode,
  normalizePairingCode,
  pairingCodeFromInput,
  pairingQrText,
  parsePairingInput,
  rendezvousId,
} from './pairingCode';
import { derivePairing, sasFromTranscript } from './pairingDerive';
import { setRandomSource } from './random';
import type { RelayTransport } from './relayTransport';

// Fixed material: the ephemeral secrets of RFC 7748's example, made-up device keys.
const SLAVE_EPH_SECRET = fromHex('77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a');
const MASTER_EPH_SECRET = fromHex('5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb');
const SLAVE_DEVICE = Buffer.alloc(32, 0xa1).toString('base64');
const MASTER_DEVICE = Buffer.alloc(32, 0xb2).toString('base64');
const CODE_BYTES = [0, 31, 32, 255, 10, 42, 99, 200]; // → 0 Z 0 Z A A 3 8
const NONCE = Uint8Array.from({ length: 16 }, (_, i) => 0xc0 + i);

/** Everything a side must derive, recomputed with Node's own primitives only. */
function reference(slaveEphPub: Buffer, masterEphPub: Buffer) {
  const P = 'zilt-pairing/1';
  const sha = (...parts: Buffer[]) => createHash('sha256').update(Buffer.concat(parts)).digest();
  const lp = (b: Buffer) => Buffer.concat([Buffer.from([b.length >> 8, b.length & 255]), b]);
  const transcript = sha(
    lp(Buffer.from(P + '/sas')),
    lp(Buffer.from(SLAVE_DEVICE, 'base64')),
    lp(slaveEphPub),
    lp(Buffer.from(MASTER_DEVICE, 'base64')),
    lp(masterEphPub),
  );
  const priv = createPrivateKey({ key: { kty: 'OKP', crv: 'X25519', d: Buffer.from(SLAVE_EPH_SECRET).toString('base64url'), x: slaveEphPub.toString('base64url') }, format: 'jwk' });
  const pub = createPublicKey({ key: { kty: 'OKP', crv: 'X25519', x: masterEphPub.toString('base64url') }, format: 'jwk' });
  const okm = Buffer.from(hkdfSync('sha256', diffieHellman({ privateKey: priv, publicKey: pub }), transcript, Buffer.from(P + '/session'), 64));
  const n = sha(Buffer.from(P + '/sas'), transcript).readUInt32BE(0);
  return {
    sessionKeys: {
      masterToSlave: okm.subarray(0, 32).toString('base64'),
      slaveToMaster: okm.subarray(32).toString('base64'),
      transcriptHash: transcript.toString('hex'),
    },
    sessionId: sha(Buffer.from(P + '/session-id'), transcript).toString('hex'),
    sas: String(n % 1_000_000).padStart(6, '0'),
    masterDeviceId: sha(Buffer.from(MASTER_DEVICE, 'base64')).toString('hex').slice(0, 16),
    slaveDeviceId: sha(Buffer.from(SLAVE_DEVICE, 'base64')).toString('hex').slice(0, 16),
    rendezvous: sha(Buffer.from(P + '/sas-rendezvous0Z0ZAA38')).toString('hex'),
  };
}

const publicOf = (secret: Uint8Array) =>
  createPublicKey(createPrivateKey({ key: Buffer.concat([Buffer.from('302e020100300506032b656e04220420', 'hex'), secret]), format: 'der', type: 'pkcs8' }))
    .export({ format: 'jwk' }).x as string;
const SLAVE_EPH_PUB = Buffer.from(publicOf(SLAVE_EPH_SECRET), 'base64url');
const MASTER_EPH_PUB = Buffer.from(publicOf(MASTER_EPH_SECRET), 'base64url');
const masterHello = { devicePublicKey: MASTER_DEVICE, ephemeralPublicKey: MASTER_EPH_PUB.toString('base64') };
const masterHelloFrame = (hello: object = masterHello) => JSON.stringify({ t: 'master-hello', hello, extra: 1 });

function fixedRandom() {
  const queue = [Uint8Array.from(CODE_BYTES), SLAVE_EPH_SECRET.slice(), NONCE.slice()];
  return setRandomSource((n) => {
    const next = queue.shift();
    if (!next || next.length !== n) throw new Error('unexpected random draw of ' + n);
    return next;
  });
}

/** A relay and clock under test control; sleeping moves the clock. */
function harness(relay: RelayTransport = new MemoryRelay()) {
  let now = 5_000;
  const sleeps: number[] = [];
  const status: string[] = [];
  return {
    relay,
    status,
    sleeps,
    deps: {
      transport: relay,
      now: () => now,
      sleep: async (ms: number) => {
        sleeps.push(ms);
        now += ms;
      },
    },
    onStatus: (s: string) => status.push(s),
  };
}

let restoreRandom: () => void = () => {};
beforeEach(() => forgetDevicePublicKey());
afterEach(() => restoreRandom());

async function prepared(): Promise<PreparedPairing> {
  restoreRandom = fixedRandom();
  return preparePairing(async () => SLAVE_DEVICE);
}

describe('pairing code', () => {
  it.each([
    ['abcd-efgh', 'ABCDEFGH'],
    ['O0I1-L1UV', '001111VV'],
    [' 0z0z aa38 ', '0Z0ZAA38'],
  ])('normalises %j to %s', (text, symbols) => {
    expect(normalizePairingCode(text)).toBe(symbols);
  });

  it.each(['ABCDEFGHJ', 'ABC', '', 'ABCD-EFG!', 'ÄBCDEFGH'])('refuses %j', (text) => {
    expect(() => normalizePairingCode(text)).toThrow(expect.objectContaining({ name: 'PairingError', code: 'bad-payload', message: 'that is not a valid pairing code' }));
  });

  it('draws byte mod 32 from the alphabet, shows ABCD-EFGH, and builds the QR text', () => {
    restoreRandom = setRandomSource(() => Uint8Array.from(CODE_BYTES));
    expect(drawPairingCode()).toBe('0Z0Z-AA38');
    expect(displayPairingCode('0z0zaa38')).toBe('0Z0Z-AA38');
    expect(pairingQrText('ABCD-EFGH')).toBe('ZILT-PAIR:ABCDEFGH');
    expect(pairingCodeFromInput('ZILT-PAIR:ABCDEFGH')).toBe('ABCDEFGH');
    expect(pairingCodeFromInput('abcd-efgh')).toBe('ABCDEFGH');
  });
});

describe('derivations', () => {
  const ref = reference(SLAVE_EPH_PUB, MASTER_EPH_PUB);

  it('match an independent computation for a fixed pair of hellos, on both sides', async () => {
    const p = await prepared();
    expect(p.code).toBe('0Z0Z-AA38');
    expect(p.rendezvousId).toBe(ref.rendezvous);
    expect(await rendezvousId('0z0z-aa38')).toBe(ref.rendezvous);
    expect(p.hello).toEqual({ devicePublicKey: SLAVE_DEVICE, ephemeralPublicKey: SLAVE_EPH_PUB.toString('base64') });

    const slaveSide = await derivePairing({ role: 'slave', slaveHello: p.hello, masterHello, ephemeralPrivateKey: p.ephemeralPrivateKey });
    const masterSide = await derivePairing({ role: 'master', slaveHello: p.hello, masterHello, ephemeralPrivateKey: base64Encode(MASTER_EPH_SECRET) });
    expect(slaveSide).toEqual({ sessionKeys: ref.sessionKeys, sessionId: ref.sessionId, sas: ref.sas, peerDeviceId: ref.masterDeviceId });
    expect(masterSide).toEqual({ ...slaveSide, peerDeviceId: ref.slaveDeviceId });
  });

  it('pads a small SAS with zeros', async () => {
    // Search a transcript whose SAS value is below 100,000 and compare with the digest read by hand.
    for (let i = 0; ; i++) {
      const t = createHash('sha256').update(String(i)).digest();
      const n = createHash('sha256').update(Buffer.concat([Buffer.from('zilt-pairing/1/sas'), t])).digest().readUInt32BE(0) % 1_000_000;
      if (n < 100_000) {
        expect(await sasFromTranscript(t)).toBe(String(n).padStart(6, '0'));
        expect((await sasFromTranscript(t)).startsWith('0')).toBe(true);
        return;
      }
    }
  });

  it('refuse an oversized transcript field', async () => {
    const big = { devicePublicKey: 'A'.repeat(87_384), ephemeralPublicKey: MASTER_EPH_PUB.toString('base64') };
    const p = await prepared();
    await expect(derivePairing({ role: 'slave', slaveHello: p.hello, masterHello: big, ephemeralPrivateKey: p.ephemeralPrivateKey })).rejects.toMatchObject({
      code: 'bad-payload',
      message: 'transcript field too long',
    });
  });
});

describe('the device public key', () => {
  it('is fetched once per run, again after forgetDevicePublicKey, and a failed fetch is not kept', async () => {
    const fetch = vi.fn().mockRejectedValueOnce({ kind: 'keyring', message: 'keyring: locked' }).mockResolvedValueOnce('K1').mockResolvedValueOnce('K2');
    await expect(preparePairing(fetch)).rejects.toMatchObject({ kind: 'keyring' });
    expect((await preparePairing(fetch)).hello.devicePublicKey).toBe('K1');
    expect((await preparePairing(fetch)).hello.devicePublicKey).toBe('K1');
    forgetDevicePublicKey(); // what the settings screen does after reset_all
    expect((await preparePairing(fetch)).hello.devicePublicKey).toBe('K2');
    expect(fetch).toHaveBeenCalledTimes(3);
  });

  it('the key the shell read at start saves the fetch, and never replaces one already known', async () => {
    forgetDevicePublicKey();
    const fetch = vi.fn().mockResolvedValue('FETCHED');
    rememberDevicePublicKey('AT-START');
    expect((await preparePairing(fetch)).hello.devicePublicKey).toBe('AT-START');
    rememberDevicePublicKey('LATER');
    expect((await preparePairing(fetch)).hello.devicePublicKey).toBe('AT-START');
    expect(fetch).not.toHaveBeenCalled();
    forgetDevicePublicKey();
    rememberDevicePublicKey('');
    expect((await preparePairing(fetch)).hello.devicePublicKey).toBe('FETCHED');
    forgetDevicePublicKey();
  });
});

describe('runSlavePairing', () => {
  const ref = reference(SLAVE_EPH_PUB, MASTER_EPH_PUB);

  it('finds a master hello in the same batch as its own hello without pausing, then closes the rendezvous', async () => {
    const p = await prepared();
    const h = harness();
    const relay = h.relay as MemoryRelay;
    await relay.send(p.rendezvousId, 'not json');
    const sendSlaveHello = relay.send.bind(relay);
    // The phone answers right after the slave hello lands.
    relay.send = async (id, frame) => {
      const r = await sendSlaveHello(id, frame);
      await sendSlaveHello(id, JSON.stringify({ t: 'other' }));
      await sendSlaveHello(id, masterHelloFrame());
      return r;
    };
    const result = await runSlavePairing(p, h.onStatus, h.deps);
    expect(result).toEqual({ peer: { deviceId: ref.masterDeviceId, publicKey: MASTER_DEVICE }, sessionKeys: ref.sessionKeys, sessionId: ref.sessionId, sas: ref.sas, protocol: 1 });
    expect(h.status).toEqual(['Waiting for your phone…', 'Check the code matches…']);
    expect(h.sleeps).toEqual([]);
    expect(relay.closed).toEqual([p.rendezvousId]);
  });

  it('sends the slave hello as its fixed JSON text, offering the second protocol in a field a first-protocol phone ignores', async () => {
    const p = await prepared();
    const h = harness();
    const relay = h.relay as MemoryRelay;
    const send = vi.spyOn(relay, 'send');
    await relay.send(p.rendezvousId, masterHelloFrame());
    await runSlavePairing(p, h.onStatus, h.deps);
    expect(send.mock.calls[1]).toEqual([
      ref.rendezvous,
      `{"t":"slave-hello","hello":{"devicePublicKey":"${SLAVE_DEVICE}","ephemeralPublicKey":"${SLAVE_EPH_PUB.toString('base64')}"},"protocol":2}`,
    ]);
  });

  // Each row scripts the relay by poll number: how long it takes to answer (held open, or
  // slow) and what arrives first. Poll 1 always returns the desktop's own hello.
  type Poll = { waitMs?: number; arrives?: () => string };
  it.each<[string, Record<number, Poll>, number[], number[]]>([
    // 2: empty → pause · 3: junk, no pause · 4: empty → pause · 5: the answer
    ['pauses 800 ms only after empty batches and moves its cursor', { 3: { arrives: () => 'junk' }, 5: { arrives: masterHelloFrame } }, [800, 800], [0, 1, 1, 2, 2]],
    // 2: held 2 s then empty → no pause · 3: empty after 300 ms → the rest of 800 ms
    [
      'follows an empty receive the relay held at once, a fast one after 800 ms from its start',
      { 2: { waitMs: 2000 }, 3: { waitMs: 300 }, 4: { arrives: masterHelloFrame } },
      [2000, 300, 500],
      [0, 1, 1, 1],
    ],
  ])('%s', async (_name, script, sleeps, cursors) => {
    const p = await prepared();
    const relay = new MemoryRelay();
    const recv = vi.spyOn(relay, 'recv');
    const h = harness(relay);
    let polls = 0;
    recv.mockImplementation(async (id, after) => {
      const poll = script[++polls] ?? {};
      if (poll.waitMs) await h.deps.sleep(poll.waitMs);
      if (poll.arrives) await relay.send(id, poll.arrives());
      return MemoryRelay.prototype.recv.call(relay, id, after);
    });
    await runSlavePairing(p, h.onStatus, h.deps);
    expect(recv.mock.calls.map((c) => c[1])).toEqual(cursors);
    expect(h.sleeps).toEqual(sleeps);
  });

  it('expires after 180 s of silence and leaves the rendezvous open', async () => {
    const p = await prepared();
    const relay = new MemoryRelay();
    const h = harness(relay);
    const recv = vi.spyOn(relay, 'recv').mockResolvedValue({ frames: [], cursor: 0 });
    await expect(runSlavePairing(p, h.onStatus, h.deps)).rejects.toMatchObject({
      name: 'PairingError',
      code: 'expired',
      message: 'the other device did not respond in time',
    });
    expect(recv).toHaveBeenCalledTimes(225);
    expect(h.status).toEqual(['Waiting for your phone…']);
    expect(relay.closed).toEqual([]);
  });

  it.each([
    ['31-byte ephemeral key', { ...masterHello, ephemeralPublicKey: base64Encode(new Uint8Array(31)) }, 'bad ephemeral key'],
    ['low-order ephemeral key', { ...masterHello, ephemeralPublicKey: base64Encode(new Uint8Array(32)) }, 'bad ephemeral key'],
    ['missing hello', undefined, 'bad ephemeral key'],
    ['empty device key', { ...masterHello, devicePublicKey: '' }, 'bad device key'],
  ])('fails on a %s and closes nothing', async (_n, hello, message) => {
    const p = await prepared();
    const h = harness();
    const relay = h.relay as MemoryRelay;
    await relay.send(p.rendezvousId, JSON.stringify({ t: 'master-hello', hello }));
    await expect(runSlavePairing(p, h.onStatus, h.deps)).rejects.toMatchObject({ code: 'bad-payload', message });
    expect(relay.closed).toEqual([]);
  });

  it('ends at once with the relay failure', async () => {
    const p = await prepared();
    const relay = new MemoryRelay();
    vi.spyOn(relay, 'recv').mockRejectedValue({ kind: 'relay', message: 'relay: 401 bad signature' });
    const h = harness(relay);
    await expect(runSlavePairing(p, h.onStatus, h.deps)).rejects.toMatchObject({ kind: 'relay' });
    expect(h.sleeps).toEqual([]);
  });
});

/** The second protocol, recomputed with Node's own primitives from the formats as written down for the phone. */
function referenceV2(slaveHelloText: string, nonce: Uint8Array) {
  const sha = (...parts: Buffer[]) => createHash('sha256').update(Buffer.concat(parts)).digest();
  const lp = (b: Buffer) => Buffer.concat([Buffer.from([b.length >> 8, b.length & 255]), b]);
  const n = Buffer.from(nonce);
  const transcript = sha(
    lp(Buffer.from('zilt-pairing/2/transcript')),
    lp(Buffer.from(SLAVE_DEVICE, 'base64')),
    lp(SLAVE_EPH_PUB),
    lp(Buffer.from(MASTER_DEVICE, 'base64')),
    lp(MASTER_EPH_PUB),
    lp(n),
  );
  const priv = createPrivateKey({ key: Buffer.concat([Buffer.from('302e020100300506032b656e04220420', 'hex'), SLAVE_EPH_SECRET]), format: 'der', type: 'pkcs8' });
  const pub = createPublicKey({ key: { kty: 'OKP', crv: 'X25519', x: MASTER_EPH_PUB.toString('base64url') }, format: 'jwk' });
  const okm = Buffer.from(hkdfSync('sha256', diffieHellman({ privateKey: priv, publicKey: pub }), transcript, Buffer.from('zilt-pairing/2/session'), 96));
  return {
    commitment: sha(Buffer.from('zilt-pairing/2/commit'), lp(Buffer.from(slaveHelloText)), n).toString('hex'),
    sessionKeys: { masterToSlave: okm.subarray(0, 32).toString('base64'), slaveToMaster: okm.subarray(32, 64).toString('base64'), transcriptHash: transcript.toString('hex') },
    sessionId: okm.subarray(64, 96).toString('hex'),
    sas: String(sha(Buffer.from('zilt-pairing/2/sas'), transcript).readUInt32BE(0) % 1_000_000).padStart(6, '0'),
  };
}

describe('the second protocol', () => {
  const masterHelloV2 = (hello: object = masterHello) => JSON.stringify({ t: 'master-hello', hello, protocol: 2 });

  it('commits to the hello text in a QR form that a first-protocol reader refuses', async () => {
    const p = await prepared();
    const ref = referenceV2(p.helloText, NONCE);
    expect(p.nonce).toBe(base64Encode(NONCE));
    expect(p.commitment).toBe(ref.commitment);
    const qr = pairingQrFor(p);
    expect(qr).toBe('ZILT-PAIR2:0Z0ZAA38:' + ref.commitment.toUpperCase());
    expect(parsePairingInput(qr)).toEqual({ code: '0Z0ZAA38', commitment: fromHex(ref.commitment) });
    expect(parsePairingInput(' zilt-pair2:0Z0ZAA38:' + ref.commitment + ' ').code).toBe('0Z0ZAA38');
    // Typed codes and the first QR form carry no commitment.
    expect(parsePairingInput('0z0z-aa38')).toEqual({ code: '0Z0ZAA38' });
    expect(parsePairingInput('ZILT-PAIR:0Z0ZAA38')).toEqual({ code: '0Z0ZAA38' });
    const notACode = expect.objectContaining({ code: 'bad-payload', message: 'that is not a valid pairing code' });
    expect(() => pairingCodeFromInput(qr)).toThrow(notACode);
    for (const broken of [qr.slice(0, -1), qr + '0', qr.replace(':0Z0Z', ':0Z0'), 'ZILT-PAIR2:0Z0ZAA38'])
      expect(() => parsePairingInput(broken)).toThrow(notACode);
  });

  it('derives keys, a secret session id and the code from the nonce, and reveals it only after the master hello', async () => {
    const p = await prepared();
    const ref = referenceV2(p.helloText, NONCE);
    const h = harness();
    const relay = h.relay as MemoryRelay;
    const sends = vi.spyOn(relay, 'send');
    await relay.send(p.rendezvousId, masterHelloV2());
    const result = await runSlavePairing(p, h.onStatus, h.deps);
    expect(result).toEqual({ peer: { deviceId: reference(SLAVE_EPH_PUB, MASTER_EPH_PUB).masterDeviceId, publicKey: MASTER_DEVICE }, sessionKeys: ref.sessionKeys, sessionId: ref.sessionId, sas: ref.sas, protocol: 2 });
    const box = relay.mailboxes.get(p.rendezvousId)!.map((f) => JSON.parse(f.frame).t);
    expect(box).toEqual(['master-hello', 'slave-hello', 'slave-reveal']);
    expect(sends.mock.calls.at(-1)![1]).toBe(`{"t":"slave-reveal","protocol":2,"nonce":"${base64Encode(NONCE)}"}`);
    // The phone still has to read the reveal.
    expect(relay.closed).toEqual([]);
    const phoneSide = await derivePairing({ role: 'master', slaveHello: p.hello, masterHello, ephemeralPrivateKey: base64Encode(MASTER_EPH_SECRET), nonce: NONCE });
    expect(phoneSide).toMatchObject({ sessionKeys: ref.sessionKeys, sessionId: ref.sessionId, sas: ref.sas });
  });

  it.each([
    ['a phone of the first protocol', masterHelloFrame()],
    ['a master hello whose protocol field a relay stripped', JSON.stringify({ t: 'master-hello', hello: masterHello })],
    ['a protocol field that is not the number 2', JSON.stringify({ t: 'master-hello', hello: masterHello, protocol: '2' })],
  ])('pairs %s by the first protocol and never reveals the nonce', async (_n, frame) => {
    const p = await prepared();
    const h = harness();
    const relay = h.relay as MemoryRelay;
    const sends = vi.spyOn(relay, 'send');
    await relay.send(p.rendezvousId, frame);
    const result = await runSlavePairing(p, h.onStatus, h.deps);
    const ref = reference(SLAVE_EPH_PUB, MASTER_EPH_PUB);
    expect(result).toMatchObject({ sas: ref.sas, sessionId: ref.sessionId, protocol: 1 });
    expect(sends.mock.calls.map((c) => c[1]).join('\n')).not.toContain(base64Encode(NONCE));
    expect(relay.closed).toEqual([p.rendezvousId]);
  });

  it('refuses a nonce of the wrong length', async () => {
    const p = await prepared();
    await expect(
      derivePairing({ role: 'slave', slaveHello: p.hello, masterHello, ephemeralPrivateKey: p.ephemeralPrivateKey, nonce: new Uint8Array(15) }),
    ).rejects.toMatchObject({ code: 'bad-payload', message: 'bad nonce' });
  });
});
