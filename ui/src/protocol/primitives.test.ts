import { describe, expect, it } from 'vitest';
import { base64Decode, base64DecodeLoop, base64Encode, base64EncodeLoop } from './base64';
import { base64DecodeCases, base64EncodeCases } from './base64.cases';
import { fromHex, toHex } from './bytes';
import { hkdfSha256 } from './hash';
import { setRandomSource } from './random';
import { generateX25519SecretKey, x25519, x25519PublicKey } from './x25519';

describe('base64 (the script codec, as where the engine has none)', () => {
  it.each(base64DecodeCases)('decodes %s', (_name, text, latin1) => {
    expect(Array.from(base64DecodeLoop(text))).toEqual(Array.from(latin1, (c) => c.charCodeAt(0)));
    expect(Array.from(base64Decode(text))).toEqual(Array.from(latin1, (c) => c.charCodeAt(0)));
  });

  it.each(base64EncodeCases)('encodes %s in the standard alphabet with padding', (_name, values) => {
    const bytes = Uint8Array.from(values);
    expect(base64EncodeLoop(bytes)).toBe(Buffer.from(bytes).toString('base64'));
    expect(base64Encode(bytes)).toBe(Buffer.from(bytes).toString('base64'));
    expect(base64Decode(base64Encode(bytes))).toEqual(bytes);
  });
});

describe('X25519 (RFC 7748)', () => {
  it.each([
    [
      'a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4',
      'e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c',
      'c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552',
    ],
    [
      '4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d',
      'e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493',
      '95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957',
    ],
  ])('scalar %s', async (k, u, out) => {
    expect(toHex(await x25519(fromHex(k), fromHex(u)))).toBe(out);
  });

  it('iterates the ladder as in the iteration vector (1 and 1000 rounds)', async () => {
    let k = fromHex('0900000000000000000000000000000000000000000000000000000000000000');
    let u = k;
    for (let i = 1; i <= 1000; i++) {
      const next = await x25519(k, u);
      u = k;
      k = next;
      if (i === 1) expect(toHex(k)).toBe('422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079');
    }
    expect(toHex(k)).toBe('684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51');
  });

  it('agrees on the Diffie-Hellman example', async () => {
    const alice = fromHex('77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a');
    const bob = fromHex('5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb');
    expect(toHex(await x25519PublicKey(alice))).toBe('8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a');
    expect(toHex(await x25519PublicKey(bob))).toBe('de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f');
    const shared = '4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742';
    expect(toHex(await x25519(alice, await x25519PublicKey(bob)))).toBe(shared);
    expect(toHex(await x25519(bob, await x25519PublicKey(alice)))).toBe(shared);
  });

  it.each([
    ['zero', '00'.repeat(32)],
    ['one', '01' + '00'.repeat(31)],
    ['order-8 point', 'e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800'],
  ])('refuses the all-zero result of a low-order key (%s)', async (_n, u) => {
    await expect(x25519(new Uint8Array(32).fill(7), fromHex(u))).rejects.toThrow(/all zero/);
  });
});

describe('X25519 secret keys', () => {
  // WebKitGTK refuses to import a key whose first byte is zero; low bits go in the clamping.
  it.each([0x00, 0x07])('a draw whose first byte clamps to zero (%i) is drawn again', (first) => {
    const draws = [Uint8Array.from({ length: 32 }, (_, i) => (i === 0 ? first : 0xaa)), new Uint8Array(32).fill(0x99)];
    const handed: Uint8Array[] = [];
    const restore = setRandomSource((n) => {
      const d = draws.shift()!.slice(0, n);
      handed.push(d);
      return d;
    });
    try {
      const k = generateX25519SecretKey();
      expect(handed).toHaveLength(2);
      expect(handed[0]!.every((b) => b === 0), 'the refused draw is wiped').toBe(true);
      expect(k).toBe(handed[1]);
      expect([k[0], k[31]]).toEqual([0x98, 0x59]);
    } finally {
      restore();
    }
  });
});

describe('HKDF-SHA-256 (RFC 5869)', () => {
  it.each([
    [
      'basic',
      '0b'.repeat(22),
      '000102030405060708090a0b0c',
      'f0f1f2f3f4f5f6f7f8f9',
      42,
      '3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865',
    ],
    [
      'long inputs',
      Array.from({ length: 80 }, (_, i) => i.toString(16).padStart(2, '0')).join(''),
      Array.from({ length: 80 }, (_, i) => (0x60 + i).toString(16).padStart(2, '0')).join(''),
      Array.from({ length: 80 }, (_, i) => (0xb0 + i).toString(16).padStart(2, '0')).join(''),
      82,
      'b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87',
    ],
    [
      'empty salt and info',
      '0b'.repeat(22),
      '',
      '',
      42,
      '8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8',
    ],
  ])('%s', async (_n, ikm, salt, info, len, okm) => {
    expect(toHex(await hkdfSha256(fromHex(ikm), fromHex(salt), fromHex(info), len))).toBe(okm);
  });
});
