import { describe, expect, it } from 'vitest';
import * as protocol from './index';
import { MemoryRelay } from './memoryRelay';

// Every export meets junk: it must answer with a defined result or an error
// that names what was wrong, never an engine error from deep inside.
const junk: unknown[] = [undefined, null, 42, 'x', {}, [], new Uint8Array(3), { role: 'slave' }];
const engineError = /Cannot read|is not a function|is not iterable|\(reading/;

async function outcome(call: () => unknown): Promise<unknown> {
  try {
    return { value: await call() };
  } catch (e) {
    return { error: e };
  }
}

const calls: [string, (x: unknown) => unknown][] = [
  ['base64Encode', (x) => protocol.base64Encode(x as never)],
  ['base64Decode', (x) => protocol.base64Decode(x as never)],
  ['fromHex', (x) => protocol.fromHex(x as never)],
  ['toHex', (x) => protocol.toHex(x instanceof Uint8Array ? x : new Uint8Array())],
  ['sha256', (x) => protocol.sha256(x as never)],
  ['hkdfSha256', (x) => protocol.hkdfSha256(x as never, x as never, x as never, x as never)],
  ['x25519', (x) => protocol.x25519(x as never, x as never)],
  ['x25519PublicKey', (x) => protocol.x25519PublicKey(x as never)],
  ['aesGcmEncrypt', (x) => protocol.aesGcmEncrypt(x as never, x as never)],
  ['aesGcmDecrypt', (x) => protocol.aesGcmDecrypt(x as never, x as never)],
  ['isMessageType', (x) => protocol.isMessageType(x)],
  ['messageTypeEntry', (x) => protocol.messageTypeEntry(x)],
  ['channelKeysFrom', (x) => protocol.channelKeysFrom(x as never, x as never)],
  ['channelKeysFrom (bad keys)', (x) => protocol.channelKeysFrom('slave', x as never)],
  ['sendKey', (x) => protocol.sendKey(x as never)],
  ['sealEnvelope', (x) => protocol.sealEnvelope(x as never, x as never)],
  ['openEnvelope', (x) => protocol.openEnvelope(x as never, x as never)],
  ['ChannelValidator', (x) => new protocol.ChannelValidator(x as never)],
  ['ChannelValidator.send', (x) => validator().send(x as never, x, x as never)],
  ['ChannelValidator.receive', (x) => validator().receive(x as never)],
  ['ChannelValidator.setCapability', (x) => validator().setCapability(x as never, x as never)],
  ['localRole', (x) => protocol.localRole((x ?? {}) as never)],
  ['channelFor', (x) => registry().channelFor(x as never)],
  ['sendOnSession', (x) => registry().sendOnSession(x as never, x as never, x)],
  ['pollSession', (x) => registry().pollSession(x as never)],
  ['normalizePairingCode', (x) => protocol.normalizePairingCode(x as never)],
  ['displayPairingCode', (x) => protocol.displayPairingCode(x as never)],
  ['pairingQrText', (x) => protocol.pairingQrText(x as never)],
  ['pairingCodeFromInput', (x) => protocol.pairingCodeFromInput(x as never)],
  ['rendezvousId', (x) => protocol.rendezvousId(x as never)],
  ['transcriptDigest', (x) => protocol.transcriptDigest(x as never, x as never)],
  ['sasFromTranscript', (x) => protocol.sasFromTranscript(x as never)],
  ['sessionIdFromTranscript', (x) => protocol.sessionIdFromTranscript(x as never)],
  ['deviceIdFromPublicKey', (x) => protocol.deviceIdFromPublicKey(x as never)],
  ['sessionKeysFrom', (x) => protocol.sessionKeysFrom(x as never, x as never)],
  ['derivePairing', (x) => protocol.derivePairing(x as never)],
  ['preparePairing', (x) => protocol.preparePairing(async () => x as never)],
  ['runSlavePairing', (x) => protocol.runSlavePairing(x as never, () => {}, { transport: new MemoryRelay() })],
  ['createRoster.addRosterEntry', (x) => roster().addRosterEntry(x as never)],
  ['createRoster.touchRosterEntry', (x) => roster().touchRosterEntry(x as never)],
  ['createRoster.saveRoster', (x) => roster().saveRoster(x as never)],
];

function validator() {
  const keys = protocol.channelKeysFrom('slave', { masterToSlave: 'AA==', slaveToMaster: 'AA==' });
  return new protocol.ChannelValidator({ role: 'slave', keys });
}
function registry() {
  return protocol.createSessionRegistry({ transport: new MemoryRelay() });
}
function roster() {
  return protocol.createRoster({
    backend: {
      rosterLoad: async () => '[]',
      rosterSave: async () => null,
      rosterClear: async () => null,
      clipGroupClear: async () => null,
      resetAll: async () => null,
    },
    now: () => 0,
  });
}

describe('malformed input to every export', () => {
  it.each(calls)('%s answers or names the fault', async (_name, call) => {
    for (const x of junk) {
      const result = (await outcome(() => call(x))) as { error?: unknown };
      if ('error' in result) {
        expect(result.error, `input ${String(x)}`).toBeInstanceOf(Error);
        expect((result.error as Error).message, `input ${String(x)}`).not.toMatch(engineError);
      }
    }
  });
});
