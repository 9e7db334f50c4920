import { describe, expect, it } from 'vitest';
import { aesGcmDecrypt, aesGcmEncrypt } from './aesgcm';
import { base64Decode, base64Encode } from './base64';
import { utf8 } from './bytes';
import { channelKeysFrom, openEnvelope, receiveKey, sealEnvelope, sendKey, type Envelope } from './envelope';
import { ChannelError } from './errors';
import { defaultCapabilities, isMessageType, messageTypes } from './messageTypes';

const m2s = new Uint8Array(32).fill(0x11);
const s2m = new Uint8Array(32).fill(0x22);
const sessionKeys = { masterToSlave: base64Encode(m2s), slaveToMaster: base64Encode(s2m), transcriptHash: '00'.repeat(32) };
const slave = channelKeysFrom('slave', sessionKeys);
const master = channelKeysFrom('master', sessionKeys);

const envelope: Envelope = { v: 1, type: 'ping', id: 'AAAAAAAAAAAAAAAAAAAAAA==', ts: 1_700_000_000_000, payload: { t: 1 } };

async function expectBadFrame(promise: Promise<unknown>, message: string) {
  const err = await promise.then(
    () => undefined,
    (e: unknown) => e,
  );
  expect(err).toBeInstanceOf(ChannelError);
  expect(err).toMatchObject({ name: 'ChannelError', code: 'bad-frame', message });
}

/** A frame whose plaintext is exactly `text`, sealed by the master. */
const masterFrame = (text: string) => aesGcmEncrypt(m2s, utf8(text));

describe('message types', () => {
  it('lists the five types in order, none reserved, all enabled by default', () => {
    expect(messageTypes.map((e) => e.type)).toEqual(['ping', 'pong', 'credential-request', 'credential-response', 'clip-key']);
    expect(defaultCapabilities()).toEqual({
      ping: true,
      pong: true,
      'credential-request': true,
      'credential-response': true,
      'clip-key': true,
    });
    expect(defaultCapabilities()).not.toBe(defaultCapabilities());
    expect([isMessageType('ping'), isMessageType('Ping'), isMessageType(null), isMessageType('toString')]).toEqual([
      true,
      false,
      false,
      false,
    ]);
  });
});

describe('keys per direction', () => {
  it('the slave sends with slaveToMaster and reads masterToSlave; the master the reverse', () => {
    expect([sendKey(slave), receiveKey(slave)]).toEqual([s2m, m2s]);
    expect([sendKey(master), receiveKey(master)]).toEqual([m2s, s2m]);
  });
});

describe('frames', () => {
  it('lay out nonce, ciphertext of the plaintext length, and tag; fresh nonce each time', async () => {
    const a = await sealEnvelope(slave, envelope);
    const b = await sealEnvelope(slave, envelope);
    expect(a).not.toBe(b);
    const json = JSON.stringify(envelope);
    expect(base64Decode(a).length).toBe(12 + json.length + 16);
    expect(await openEnvelope(master, a)).toEqual(envelope);
  });

  it('name the key length in both directions', async () => {
    await expect(aesGcmEncrypt(new Uint8Array(31), new Uint8Array())).rejects.toThrow('aesGcmEncrypt: key must be 32 bytes (AES-256)');
    await expect(aesGcmDecrypt(new Uint8Array(16), 'AAAA')).rejects.toThrow('aesGcmDecrypt: key must be 32 bytes (AES-256)');
    await expect(aesGcmDecrypt(m2s, base64Encode(new Uint8Array(27)))).rejects.toThrow('aesGcmDecrypt: ciphertext too short / corrupt');
  });

  it('of 27 bytes do not open; of 28 bytes open to an empty, non-envelope plaintext', async () => {
    await expectBadFrame(openEnvelope(slave, base64Encode(new Uint8Array(27))), 'frame failed to decrypt / authenticate');
    const empty = await masterFrame('');
    expect(base64Decode(empty).length).toBe(28);
    await expectBadFrame(openEnvelope(slave, empty), 'frame plaintext is not an envelope');
  });

  it.each([
    ['nonce', 0],
    ['ciphertext', 12],
    ['tag', -1],
  ])('with one flipped bit in the %s do not open', async (_part, at) => {
    const raw = base64Decode(await sealEnvelope(master, envelope));
    raw[at < 0 ? raw.length + at : at]! ^= 0x01;
    await expectBadFrame(openEnvelope(slave, base64Encode(raw)), 'frame failed to decrypt / authenticate');
  });

  it('sealed by one side do not open on that same side', async () => {
    await expectBadFrame(openEnvelope(slave, await sealEnvelope(slave, envelope)), 'frame failed to decrypt / authenticate');
  });

  it('under keys of the wrong length read as bad frames, not crashes', async () => {
    const short = channelKeysFrom('slave', { masterToSlave: 'AAAA', slaveToMaster: 'AAAA' });
    await expectBadFrame(openEnvelope(short, await sealEnvelope(master, envelope)), 'frame failed to decrypt / authenticate');
  });
});

describe('envelope fields', () => {
  const base = '"type":"ping","id":"x","ts":1';
  it.each([
    ['v as text', `{"v":"1",${base},"payload":null}`],
    ['v 2', `{"v":2,${base},"payload":null}`],
    ['ts as text', '{"v":1,"type":"ping","id":"x","ts":"1","payload":null}'],
    ['id as number', '{"v":1,"type":"ping","id":7,"ts":1,"payload":null}'],
    ['unknown type', '{"v":1,"type":"hello","id":"x","ts":1,"payload":null}'],
    ['no payload key', `{"v":1,${base}}`],
    ['an array', '[1]'],
    ['null', 'null'],
  ])('refuse %s', async (_n, text) => {
    await expectBadFrame(openEnvelope(slave, await masterFrame(text)), 'envelope is missing fields');
  });

  it('refuse broken JSON and invalid UTF-8 as not an envelope', async () => {
    await expectBadFrame(openEnvelope(slave, await masterFrame('{"v":1,')), 'frame plaintext is not an envelope');
    const bad = await aesGcmEncrypt(m2s, new Uint8Array([0x7b, 0xff, 0x7d]));
    await expectBadFrame(openEnvelope(slave, bad), 'frame plaintext is not an envelope');
  });

  it('accept a null payload and extra keys as they arrived', async () => {
    const text = `{"v":1,${base},"payload":null,"x":[1]}`;
    expect(await openEnvelope(slave, await masterFrame(text))).toEqual(JSON.parse(text));
  });

  it('serialize in the fixed key order, replyTo only when present', async () => {
    const text = async (e: Envelope) => new TextDecoder().decode(await aesGcmDecrypt(s2m, await sealEnvelope(slave, e)));
    const shuffled = { payload: 3, replyTo: 'r', ts: 5, id: 'i', type: 'pong', v: 1 } as Envelope;
    expect(await text(shuffled)).toBe('{"v":1,"type":"pong","id":"i","ts":5,"replyTo":"r","payload":3}');
    expect(await text({ ...envelope, payload: undefined })).toBe('{"v":1,"type":"ping","id":"AAAAAAAAAAAAAAAAAAAAAA==","ts":1700000000000,"payload":null}');
  });
});
