// A relay in the middle of a pairing, trying hellos until both screens show
// the same code: it wins against a phone of the first protocol and loses
// against the second, where the phone either refuses the substituted slave
// hello or shows a code other than the desktop's.

import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  channelKeysFrom,
  createSessionRegistry,
  forgetDevicePublicKey,
  openEnvelope,
  pairingQrFor,
  preparePairing,
  runSlavePairing,
  type PairingResult,
} from '../../ui/src/protocol/core';
import { createDeviceKey, deviceSigner } from '../src/deviceKey';
import { SignedRelayClient } from '../src/relayClient';
import { AttackingRelay, grinderBinary } from './attackingRelay';
import { startPhone } from './phoneProcess';
import { relayBinary, startRelay, type RunningRelay } from './relayFixture';

const ready = !!relayBinary && existsSync(grinderBinary);
if (!ready && process.env.CI) throw new Error('the attacking relay needs build/zilt-relay and build/zilt-sas-grinder');

describe.skipIf(!ready)('a relay attacking the pairing', { timeout: 120_000 }, () => {
  let relay: RunningRelay;
  let attacker: AttackingRelay;
  let dir: string;
  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'zilt-attack-'));
  });
  afterEach(async () => {
    await attacker?.stop();
    await relay?.stop();
  });

  /** The desktop's side through the attacker, and the phone started with `phoneArgs(prepared)`. */
  async function pairThrough(substitute: 'both' | 'master', phoneArgs: (p: Awaited<ReturnType<typeof preparePairing>>) => string[]) {
    relay = await startRelay();
    attacker = new AttackingRelay(relay.url, substitute);
    await attacker.start();
    const signer = await deviceSigner(await createDeviceKey());
    const desktop = new SignedRelayClient({ baseUrl: attacker.url, signer });
    forgetDevicePublicKey();
    const prepared = await preparePairing(async () => signer.publicKey);
    const desktopSide: Promise<PairingResult> = runSlavePairing(prepared, () => {}, { transport: desktop });
    const state = join(dir, `phone-${Date.now()}.json`);
    const phone = startPhone(['--relay', attacker.url, '--state', state, 'pair', ...phoneArgs(prepared)]);
    return { desktop, desktopSide, phone, state };
  }

  it('wins against a phone of the first protocol: both show the same code and the relay holds both sessions', async () => {
    const { desktop, desktopSide, phone, state } = await pairThrough('both', (p) => ['--protocol', '1', p.code]);
    const [, phoneSas] = await phone.waitForLine(/Comparison code: (\d{6})\n/, 90_000);
    const result = await desktopSide;
    const won = await attacker.outcome!;
    expect(result.sas).toBe(phoneSas);
    expect(won.phoneSas).toBe(phoneSas);
    expect(result.protocol).toBe(1);
    expect((await phone.exited).code).toBe(0);
    // The relay shares one session with each side instead of them sharing one.
    expect(won.withDesktop).toMatchObject({ sessionId: result.sessionId, sessionKeys: result.sessionKeys });
    const phoneKept = JSON.parse(readFileSync(state, 'utf8')).desktops[0];
    expect(won.withPhone).toMatchObject({ sessionId: phoneKept.sessionId, sessionKeys: phoneKept.sessionKeys });
    expect(phoneKept.sessionId).not.toBe(result.sessionId);

    // And it reads what the desktop asks the phone.
    const entry = { publicKey: result.peer.publicKey, role: 'master' as const, sessionId: result.sessionId, sessionKeys: result.sessionKeys };
    await createSessionRegistry({ transport: desktop }).sendOnSession(entry, 'credential-request', { query: 'github.com' });
    const sent = attacker.forwarded.find((f) => f.mailboxId === result.sessionId)!;
    const opened = await openEnvelope(channelKeysFrom('master', won.withDesktop.sessionKeys), sent.frame);
    expect(opened).toMatchObject({ type: 'credential-request', payload: { query: 'github.com' } });
  });

  it('loses against the second protocol when it substitutes both hellos: the phone refuses the slave hello it was given', async () => {
    const { desktopSide, phone } = await pairThrough('both', (p) => [pairingQrFor(p)]);
    const { code, stdout, stderr } = await phone.exited;
    const result = await desktopSide;
    await attacker.outcome;
    expect(code).toBe(1);
    expect(stderr).toBe("zilt-phone: the desktop's reveal does not match its QR code\n");
    expect(stdout).not.toMatch(/Comparison code/);
    expect(result.protocol).toBe(2);
  });

  it('loses against the second protocol when it substitutes the master hello only: the two codes differ', async () => {
    const { desktopSide, phone } = await pairThrough('master', (p) => [pairingQrFor(p)]);
    const [, phoneSas] = await phone.waitForLine(/Comparison code: (\d{6})\n/, 90_000);
    const result = await desktopSide;
    const tried = await attacker.outcome!;
    expect((await phone.exited).code).toBe(0);
    expect(result.protocol).toBe(2);
    // Its search hit the code it could foresee; the nonce it could not foresee moves both codes.
    expect(tried.withDesktop.sas).toBe(tried.phoneSas);
    expect(result.sas).not.toBe(phoneSas);
  });
});
