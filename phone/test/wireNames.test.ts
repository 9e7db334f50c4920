// The phone's relay client against the wire's list of routes
// (relay_wire/testdata/wire_names.json), which the relay server and the
// desktop's client are checked against too.
import { beforeAll, describe, expect, it } from 'vitest';
import { createDeviceKey, deviceSigner, type DeviceSigner } from '../src/deviceKey';
import { ENDPOINT_LIMIT_MS, SignedRelayClient } from '../src/relayClient';
import { wireRoute as route, wireRoutes as routes } from '../../ui/test/wireRoutes';

describe('the phone speaks the routes as the wire list spells them', () => {
  let signer: DeviceSigner;
  beforeAll(async () => {
    signer = await deviceSigner(await createDeviceKey());
  });

  it('has each listed time limit and no route the list lacks', () => {
    expect(Object.keys(ENDPOINT_LIMIT_MS).sort()).toEqual(routes.map((r) => r.path).sort());
    for (const r of routes) expect(ENDPOINT_LIMIT_MS[r.path], r.path).toBe(r.clientLimitMs);
  });

  // Each call with the listed example's values: it posts exactly the listed
  // body and reads the listed answer.
  const calls: [string, (client: SignedRelayClient, body: Record<string, unknown>) => Promise<unknown>][] = [
    ['/relay/send', (c, b) => c.send(b.mailboxId as string, b.frame as string)],
    ['/relay/recv', (c, b) => c.recv(b.mailboxId as string, b.after as number)],
    ['/relay/close', (c, b) => c.close(b.mailboxId as string)],
  ];
  it.each(calls)('%s', async (path, call) => {
    const { body, answer } = route(path);
    const posted: { url: string; body: unknown }[] = [];
    const client = new SignedRelayClient({
      baseUrl: 'http://relay.test',
      signer,
      fetch: (async (url: string, init: RequestInit) => {
        posted.push({ url, body: JSON.parse(new TextDecoder().decode(init.body as Uint8Array)) });
        return new Response(JSON.stringify(answer), { status: 200 });
      }) as typeof fetch,
    });
    const result = await call(client, body);
    expect(posted).toEqual([{ url: 'http://relay.test' + path, body }]);
    if (path !== '/relay/close') expect(result).toEqual(answer);
  });
});
