import { createHash, createPublicKey, verify } from 'node:crypto';
import { createServer, type IncomingMessage } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createDeviceKey, deviceSigner, type DeviceSigner } from '../src/deviceKey';
import { readFileSync } from 'node:fs';
import { canonicalJson, canonicalRequest, SignedRelayClient } from '../src/relayClient';
import { relayBinary, startRelay, type RunningRelay } from './relayFixture';
import { required } from '../../ui/test/required';

describe('canonicalJson', () => {
  it('sorts keys byte-wise at every depth, compactly', () => {
    expect(canonicalJson({ mailboxId: 'm', frame: 'f' })).toBe('{"frame":"f","mailboxId":"m"}');
    expect(canonicalJson({ b: [{ z: 1, a: null }], B: true, é: 1, a: 'x"y' })).toBe('{"B":true,"a":"x\\"y","b":[{"a":null,"z":1}],"é":1}');
  });
});

interface SigningCase {
  name: string;
  path: string;
  timestamp: string;
  body: string;
  seedHex: string;
  publicKeyB64: string;
  canonical: string;
  signatureB64: string;
}
const signingCases: SigningCase[] = JSON.parse(
  readFileSync(new URL('../../relay_wire/testdata/signing_cases.json', import.meta.url), 'utf8'),
).cases;

// The signing cases the desktop's client and the relay server check too.
describe('signed request format', () => {
  it.each(signingCases.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    const canonical = canonicalRequest(c.path, Number(c.timestamp), new TextEncoder().encode(c.body));
    expect(canonical).toBe(c.canonical);
    const pkcs8 = Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), Buffer.from(c.seedHex, 'hex')]);
    const signer = await deviceSigner({ publicKey: c.publicKeyB64, privateKey: pkcs8.toString('base64') });
    const signature = await signer.sign(new TextEncoder().encode(canonical));
    expect(Buffer.from(signature).toString('base64')).toBe(c.signatureB64);
  });
});

/** A stub relay answering from a script, to check the wire format and the retry rule. */
async function stubRelay(statuses: number[]) {
  const requests: { path: string; headers: IncomingMessage['headers']; body: string }[] = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      requests.push({ path: req.url!, headers: req.headers, body });
      const status = statuses.shift() ?? 200;
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(status === 200 ? '{"seq":7,"extra":1}' : 'busy');
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/base//`;
  return { url, requests, close: () => new Promise((r) => server.close(r)) };
}

describe('SignedRelayClient', () => {
  let signer: DeviceSigner;
  beforeAll(async () => {
    signer = await deviceSigner(await createDeviceKey());
  });

  function client(url: string, sleeps: number[], clock = [1_700_000_000_999]) {
    return new SignedRelayClient({ baseUrl: url, signer, nowMs: () => clock.shift() ?? 1_700_000_005_000, sleep: async (ms) => void sleeps.push(ms) });
  }

  it('signs the canonical request with the device key and sends the four headers', async () => {
    const stub = await stubRelay([200]);
    expect(await client(stub.url, []).send('mb', 'fr')).toEqual({ seq: 7 });
    const [req] = stub.requests;
    expect(req!.path).toBe('/base/relay/send');
    expect(req!.body).toBe('{"frame":"fr","mailboxId":"mb"}');
    expect(req!.headers['content-type']).toBe('application/json');
    expect(req!.headers['x-device-pubkey']).toBe(signer.publicKey);
    expect(req!.headers['x-timestamp']).toBe('1700000000');
    const canonical = `POST\n/relay/send\n1700000000\n${createHash('sha256').update(req!.body).digest('hex')}`;
    const pub = createPublicKey({ key: { kty: 'OKP', crv: 'Ed25519', x: Buffer.from(signer.publicKey, 'base64').toString('base64url') }, format: 'jwk' });
    expect(verify(null, Buffer.from(canonical), pub, Buffer.from(req!.headers['x-signature'] as string, 'base64'))).toBe(true);
    await stub.close();
  });

  it.each([
    ['a 503 once, then success', [503, 200], 2, [600], undefined],
    ['a 503 twice', [503, 503], 2, [600], 'relay: 503 busy'],
    ['a 401', [401], 1, [], 'relay: 401 busy'],
  ])('after %s makes the right number of attempts', async (_n, statuses, attempts, sleeps, error) => {
    const stub = await stubRelay(statuses);
    const waited: number[] = [];
    const call = client(stub.url, waited, [1_700_000_000_000, 1_700_000_001_000]).send('mb', 'fr');
    if (error) await expect(call).rejects.toThrow(error);
    else await expect(call).resolves.toEqual({ seq: 7 });
    expect(stub.requests).toHaveLength(attempts);
    expect(waited).toEqual(sleeps);
    if (attempts === 2) {
      // A fresh timestamp and signature, the same body hash.
      expect(stub.requests[0]!.headers['x-timestamp']).not.toBe(stub.requests[1]!.headers['x-timestamp']);
      expect(stub.requests[0]!.body).toBe(stub.requests[1]!.body);
    }
    await stub.close();
  });

  it('tries twice and reports the transport failure when nothing listens', async () => {
    const stub = await stubRelay([]);
    await stub.close();
    const waited: number[] = [];
    await expect(client(stub.url, waited).recv('mb', 0)).rejects.toThrow(/^relay: .*ECONNREFUSED/);
    expect(waited).toEqual([600]);
  });
});

describe.skipIf(!required(!!relayBinary, 'the relay client suite needs build/zilt-relay'))('against the real relay', () => {
  let relay: RunningRelay;
  beforeAll(async () => {
    relay = await startRelay(['--hold-ms', '0']);
  });
  afterAll(() => relay?.stop());

  it('has its signed requests accepted, and frames come back in order to either device', async () => {
    const a = new SignedRelayClient({ baseUrl: relay.url, signer: await deviceSigner(await createDeviceKey()) });
    const b = new SignedRelayClient({ baseUrl: relay.url, signer: await deviceSigner(await createDeviceKey()) });
    const mailbox = 'ab'.repeat(32);
    const first = await a.send(mailbox, 'one');
    await b.send(mailbox, 'two');
    const all = await b.recv(mailbox, 0);
    expect(all.frames.map((f) => f.frame)).toEqual(['one', 'two']);
    expect((await a.recv(mailbox, first.seq)).frames.map((f) => f.frame)).toEqual(['two']);
    expect((await a.recv(mailbox, all.cursor)).frames).toEqual([]);
    await a.close(mailbox);
  });

  it('is refused when the signature does not match the key', async () => {
    const real = await deviceSigner(await createDeviceKey());
    const other = await deviceSigner(await createDeviceKey());
    const forger = new SignedRelayClient({ baseUrl: relay.url, signer: { publicKey: real.publicKey, sign: other.sign } });
    await expect(forger.send('cd'.repeat(32), 'x')).rejects.toMatchObject({ status: 401 });
  });

  it('is refused with a timestamp far from the relay clock', async () => {
    const signer = await deviceSigner(await createDeviceKey());
    const late = new SignedRelayClient({ baseUrl: relay.url, signer, nowMs: () => Date.now() - 3_600_000 });
    await expect(late.recv('cd'.repeat(32), 0)).rejects.toMatchObject({ status: 401 });
  });
});
