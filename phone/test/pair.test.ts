// The phone's side of both pairing protocols against the desktop's, in memory,
// and what it does when a relay tampers with the rendezvous mailbox.

import { describe, expect, it } from 'vitest';
import { MemoryRelay } from '../../ui/src/protocol/memoryRelay';
import {
  base64Encode,
  forgetDevicePublicKey,
  pairingQrFor,
  preparePairing,
  randomBytes,
  revealText,
  runSlavePairing,
  type PreparedPairing,
} from '../../ui/src/protocol/core';
import { pairAsMaster, type PairDeps } from '../src/pair';

const PHONE_KEY = base64Encode(new Uint8Array(32).fill(7));

/** A clock that only moves when someone sleeps; a sleep still lets the other side's work run. */
function clock() {
  let now = 1_000;
  return {
    now: () => now,
    sleep: (ms: number) =>
      new Promise<void>((resolve) =>
        setTimeout(() => {
          now += ms;
          resolve();
        }, 1),
      ),
  };
}

async function desktopAttempt(): Promise<PreparedPairing> {
  forgetDevicePublicKey();
  return preparePairing(async () => base64Encode(randomBytes(32)));
}

describe('pairing the phone with the desktop', () => {
  it.each<[string, (p: PreparedPairing) => string, 1 | 2]>([
    ['from the QR with the commitment', pairingQrFor, 2],
    ['from the typed code', (p) => p.code.toLowerCase(), 1],
    ['from the first protocol QR text', (p) => 'ZILT-PAIR:' + p.code.replace('-', ''), 1],
  ])('%s: both sides derive the same session', async (_n, input, protocol) => {
    const relay = new MemoryRelay();
    const p = await desktopAttempt();
    const desktop = runSlavePairing(p, () => undefined, { transport: relay, ...clock() });
    const phone = await pairAsMaster(input(p), { transport: relay, devicePublicKey: PHONE_KEY, ...clock() });
    const result = await desktop;
    expect(phone.protocol).toBe(protocol);
    expect(result.protocol).toBe(protocol);
    expect(phone.sas).toBe(result.sas);
    expect(phone.entry).toMatchObject({ sessionId: result.sessionId, sessionKeys: result.sessionKeys, role: 'slave' });
    expect(phone.entry.protocol).toBe(protocol === 2 ? 2 : undefined);
    // The rendezvous is closed by whoever reads it last.
    expect(relay.closed).toEqual([p.rendezvousId]);
  });

  it('refuses the second protocol QR text when it speaks only the first, as an older phone does', async () => {
    const p = await desktopAttempt();
    await expect(pairAsMaster(pairingQrFor(p), { transport: new MemoryRelay(), devicePublicKey: PHONE_KEY, protocol: 1, ...clock() })).rejects.toMatchObject({
      message: 'that is not a valid pairing code',
    });
  });
});

/**
 * A relay that hands the phone the desktop's hello as `slaveHello` rewrites
 * it and, once the phone's hello lands, the frames `afterMasterHello` gives;
 * `beforeMasterHello` lands in between.
 */
async function tamperedPairing(script: {
  beforeSlaveHello?: (p: PreparedPairing) => string;
  slaveHello?: (text: string) => string;
  beforeMasterHello?: (p: PreparedPairing) => string;
  afterMasterHello?: (p: PreparedPairing) => string[];
}) {
  const p = await desktopAttempt();
  const relay = new MemoryRelay();
  if (script.beforeSlaveHello) await relay.send(p.rendezvousId, script.beforeSlaveHello(p));
  await relay.send(p.rendezvousId, script.slaveHello ? script.slaveHello(p.helloText) : p.helloText);
  if (script.beforeMasterHello) await relay.send(p.rendezvousId, script.beforeMasterHello(p));
  const send = relay.send.bind(relay);
  relay.send = async (id, frame) => {
    const r = await send(id, frame);
    if (JSON.parse(frame).t === 'master-hello') for (const f of script.afterMasterHello?.(p) ?? []) await send(id, f);
    return r;
  };
  const deps: PairDeps = { transport: relay, devicePublicKey: PHONE_KEY, ...clock() };
  return { run: () => pairAsMaster(pairingQrFor(p), deps), relay, p };
}

describe('a relay tampering with a second-protocol pairing', () => {
  const reveal = (p: PreparedPairing) => revealText(p.nonce);
  const otherNonce = () => revealText(base64Encode(randomBytes(16)));
  it.each<[string, Parameters<typeof tamperedPairing>[0], string, string]>([
    ['strips the protocol field from the slave hello', { slaveHello: (t) => t.replace(',"protocol":2', '') }, 'downgrade', "the desktop's hello does not offer protocol 2, though its QR code does"],
    ['hands over a slave hello of its own', { slaveHello: (t) => t.replace(/"ephemeralPublicKey":"[^"]+"/, `"ephemeralPublicKey":"${base64Encode(randomBytes(32))}"`), afterMasterHello: (p) => [reveal(p)] }, 'bad-reveal', "the desktop's reveal does not match its QR code"],
    ['sends a reveal that does not open the commitment', { afterMasterHello: () => [otherNonce()] }, 'bad-reveal', "the desktop's reveal does not match its QR code"],
    ['sends a reveal with a nonce of the wrong length', { afterMasterHello: () => [revealText(base64Encode(randomBytes(15)))] }, 'bad-reveal', "the desktop's reveal does not match its QR code"],
    ['shows the reveal before the master hello', { beforeMasterHello: reveal }, 'bad-reveal', "the desktop's nonce was revealed before this phone's hello"],
    ['shows the reveal even before the slave hello', { beforeSlaveHello: reveal }, 'bad-reveal', "the desktop's nonce was revealed before this phone's hello"],
    ['replays a reveal from another attempt first', { afterMasterHello: (p) => [otherNonce(), reveal(p)] }, 'bad-reveal', "the desktop's reveal does not match its QR code"],
  ])('%s: the phone stops with a clear error and shows no code', async (_n, script, code, message) => {
    const { run } = await tamperedPairing(script);
    await expect(run()).rejects.toMatchObject({ name: 'PairingError', code, message });
  });

  it('strips the protocol field from the master hello: the desktop pairs by the first protocol, the phone never gets the nonce and shows no code', async () => {
    const relay = new MemoryRelay();
    const p = await desktopAttempt();
    const send = relay.send.bind(relay);
    relay.send = (id, frame) => send(id, JSON.parse(frame).t === 'master-hello' ? frame.replace(',"protocol":2}', '}') : frame);
    const desktop = runSlavePairing(p, () => undefined, { transport: relay, ...clock() });
    const phone = pairAsMaster(pairingQrFor(p), { transport: relay, devicePublicKey: PHONE_KEY, ...clock() });
    expect((await desktop).protocol).toBe(1);
    await expect(phone).rejects.toMatchObject({ code: 'expired' });
  });

  it('answers the genuine reveal after its hello', async () => {
    const { run } = await tamperedPairing({ afterMasterHello: (p) => [reveal(p)] });
    expect((await run()).protocol).toBe(2);
  });
});

