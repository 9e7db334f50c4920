// Item sealing and content keys checked against Node's own crypto, so a
// mistake shared by our encrypt and decrypt cannot hide.
import { createCipheriv, createDecipheriv, createHash, randomBytes } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { CGK_ERROR, clipContentKey, decryptClipItem, encryptClipItem } from './clipCrypto';

const key = Buffer.alloc(32, 7);
const cgk = key.toString('base64');

function nodeOpen(ciphertext: string, withKey: Buffer = key): string {
  const raw = Buffer.from(ciphertext, 'base64');
  const decipher = createDecipheriv('aes-256-gcm', withKey, raw.subarray(0, 12));
  decipher.setAuthTag(raw.subarray(raw.length - 16));
  return Buffer.concat([decipher.update(raw.subarray(12, raw.length - 16)), decipher.final()]).toString('utf8');
}

function nodeSeal(plaintext: Buffer | string, withKey: Buffer = key): string {
  const nonce = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', withKey, nonce);
  const body = Buffer.concat([cipher.update(typeof plaintext === 'string' ? Buffer.from(plaintext, 'utf8') : plaintext), cipher.final()]);
  return Buffer.concat([nonce, body, cipher.getAuthTag()]).toString('base64');
}

describe('encryptClipItem', () => {
  it.each([
    [{ kind: 'text', text: 'héllo ✓ 😀' } as const, '{"v":1,"keyEpoch":3,"kind":"text","text":"héllo ✓ 😀"}'],
    [{ kind: 'image', imageB64: 'iVBORw0KGgo=' } as const, '{"v":1,"keyEpoch":3,"kind":"image","imageB64":"iVBORw0KGgo="}'],
    [{ kind: 'text', text: '' } as const, '{"v":1,"keyEpoch":3,"kind":"text","text":""}'],
  ])('seals %o as the exact payload under AES-256-GCM with a 12-byte nonce', async (content, payload) => {
    const ciphertext = await encryptClipItem(cgk, 3, content);
    expect(Buffer.from(ciphertext, 'base64').length).toBe(12 + Buffer.byteLength(payload) + 16);
    expect(nodeOpen(ciphertext)).toBe(payload);
  });

  it('draws a fresh nonce for every item', async () => {
    const a = await encryptClipItem(cgk, 1, { kind: 'text', text: 'same' });
    const b = await encryptClipItem(cgk, 1, { kind: 'text', text: 'same' });
    expect(a).not.toBe(b);
    expect(Buffer.from(a, 'base64').subarray(0, 12)).not.toEqual(Buffer.from(b, 'base64').subarray(0, 12));
  });

  it.each([
    ['31 bytes', Buffer.alloc(31, 1).toString('base64')],
    ['33 bytes', Buffer.alloc(33, 1).toString('base64')],
    ['empty', ''],
    ['no base64 at all', '!!!!'],
  ])('refuses a group key of %s', async (_name, badKey) => {
    await expect(encryptClipItem(badKey, 1, { kind: 'text', text: 'x' })).rejects.toThrow(CGK_ERROR);
  });
});

describe('decryptClipItem', () => {
  it('opens what Node sealed', async () => {
    expect(await decryptClipItem(cgk, 4, nodeSeal('{"v":1,"keyEpoch":4,"kind":"text","text":"from node"}'))).toEqual({
      kind: 'text',
      text: 'from node',
    });
    expect(await decryptClipItem(cgk, 4, nodeSeal('{"v":1,"keyEpoch":4,"kind":"image","imageB64":"AAAA","extra":1}'))).toEqual({
      kind: 'image',
      imageB64: 'AAAA',
    });
  });

  const other = Buffer.alloc(32, 9);
  const good = '{"v":1,"keyEpoch":4,"kind":"text","text":"x"}';
  it.each([
    ['another epoch in the payload', nodeSeal('{"v":1,"keyEpoch":3,"kind":"text","text":"x"}'), cgk],
    ['the epoch as text', nodeSeal('{"v":1,"keyEpoch":"4","kind":"text","text":"x"}'), cgk],
    ['another key', nodeSeal(good, other), cgk],
    ['version 2', nodeSeal('{"v":2,"keyEpoch":4,"kind":"text","text":"x"}'), cgk],
    ['kind unsynced', nodeSeal('{"v":1,"keyEpoch":4,"kind":"unsynced","text":"x"}'), cgk],
    ['text that is not a string', nodeSeal('{"v":1,"keyEpoch":4,"kind":"text","text":5}'), cgk],
    ['an image without imageB64', nodeSeal('{"v":1,"keyEpoch":4,"kind":"image","text":"x"}'), cgk],
    ['plaintext that is not JSON', nodeSeal('not json'), cgk],
    ['a JSON array', nodeSeal('[1]'), cgk],
    ['bytes that are not UTF-8', nodeSeal(Buffer.from([0x7b, 0xff, 0xfe, 0x7d])), cgk],
    ['a frame of 27 bytes', Buffer.alloc(27).toString('base64'), cgk],
    ['a flipped tag bit', (() => { const r = Buffer.from(nodeSeal(good), 'base64'); r[r.length - 1]! ^= 1; return r.toString('base64'); })(), cgk],
    ['a 31-byte group key', nodeSeal(good), Buffer.alloc(31, 7).toString('base64')],
    ['a group key that is no text', nodeSeal(good), 42 as unknown as string],
    ['a ciphertext that is no text', null as unknown as string, cgk],
  ])('gives none for %s', async (_name, ciphertext, withCgk) => {
    expect(await decryptClipItem(withCgk, 4, ciphertext)).toBeNull();
  });
});

describe('decryptClipItem held against the listing', () => {
  const now = 1_700_000_000_000;
  const expect_ = { groupId: 'g', itemId: 'd-1', now };
  const sealed = (extra: string) => nodeSeal(`{"v":1,"keyEpoch":4,"kind":"text","text":"x"${extra}}`);
  it.each([
    ['no binding (an older sender)', '', true],
    ['the full binding', `,"groupId":"g","itemId":"d-1","sentAt":${now}`, true],
    ['only some of it', ',"itemId":"d-1"', true],
    ['a time that is text', `,"groupId":"g","itemId":"d-1","sentAt":"${now}"`, false],
    ['a time with a fraction', `,"groupId":"g","itemId":"d-1","sentAt":${now}.5`, false],
    ['an id that is a number', `,"groupId":"g","itemId":1,"sentAt":${now}`, false],
    ['a group of null', `,"groupId":null,"itemId":"d-1","sentAt":${now}`, false],
    ['another group', `,"groupId":"h","itemId":"d-1","sentAt":${now}`, false],
    ['another id', `,"groupId":"g","itemId":"d-2","sentAt":${now}`, false],
  ])('%s: opened %s', async (_name, extra, opened) => {
    const got = await decryptClipItem(cgk, 4, sealed(extra), expect_);
    expect(got).toEqual(opened ? { kind: 'text', text: 'x' } : null);
  });

  it('opens a bound item when nothing is expected of it', async () => {
    expect(await decryptClipItem(cgk, 4, sealed(',"groupId":"h","itemId":"d-2","sentAt":0'))).toEqual({ kind: 'text', text: 'x' });
  });
});

describe('clipContentKey', () => {
  const sha = (s: string) => createHash('sha256').update(s, 'utf8').digest('hex');
  it.each([
    [{ kind: 'text', text: 'abc' }, 't:abc'],
    [{ kind: 'text', text: 'naïve 😀' }, 't:naïve 😀'],
    [{ kind: 'image', imageB64: 'iVBORw0KGgo=' }, 'i:iVBORw0KGgo='],
    [{ kind: 'text' }, 't:'],
    [{ kind: 'image' }, 'i:'],
  ] as const)('of %o is SHA-256 of %s', async (content, text) => {
    expect(await clipContentKey(content)).toBe(sha(text));
  });

  it('is the same for two uploads of one text, though their ciphertexts differ', async () => {
    const c = { kind: 'text', text: 'twice' } as const;
    expect(await encryptClipItem(cgk, 1, c)).not.toBe(await encryptClipItem(cgk, 1, c));
    expect(await clipContentKey(c)).toBe(await clipContentKey({ ...c }));
    expect(await clipContentKey(c)).not.toBe(await clipContentKey({ kind: 'image', imageB64: 'twice' }));
  });
});
