// The UI's side of the relay routes against the wire's list
// (relay_wire/testdata/wire_names.json), which the relay server, the desktop's
// relay client and the phone simulator are checked against too. The native
// commands take each body's fields under the same names and answer in the
// relay's shapes, so the backend's arguments, the item put and the shapes read
// back must spell what the list spells.
import { describe, expect, it } from 'vitest';
import { wireRoute as route } from '../../test/wireRoutes';
import { createBackend } from '../shared/backend';
import type { RecvResponse } from '../shared/types';
import type { UploadItem } from './manager';
import type { ListedItem } from './tiles';

const names = (value: object) => Object.keys(value).sort();

describe('the UI spells the relay routes as the wire list does', () => {
  type Backend = ReturnType<typeof createBackend>;
  const calls: [string, string, (b: Backend, body: Record<string, unknown>) => Promise<unknown>][] = [
    ['/relay/send', 'relay_send', (b, v) => b.relaySend(v.mailboxId as string, v.frame as string)],
    ['/relay/recv', 'relay_recv', (b, v) => b.relayRecv(v.mailboxId as string, v.after as number)],
    ['/relay/close', 'relay_close', (b, v) => b.relayClose(v.mailboxId as string)],
    ['/clip/presence', 'clip_presence', (b, v) => b.clipPresence(v.groupId as string, v.on as boolean)],
    ['/clip/list', 'clip_list', (b, v) => b.clipList(v.groupId as string, { newest: v.newest as string })],
  ];
  it.each(calls)('%s takes the listed body as %s arguments', async (path, cmd, call) => {
    const { body, optional } = route(path);
    const full = { ...body, ...optional };
    const invoked: [string, Record<string, unknown>][] = [];
    const backend = createBackend(() => ({
      invoke: async (name: string, args: Record<string, unknown>) => void invoked.push([name, args]),
    }));
    await call(backend, full);
    expect(invoked).toEqual([[cmd, full]]);
  });

  it('puts an item with the listed fields', () => {
    const { body, optional } = route('/clip/put');
    // Typed literals: the compiler holds them to the UI's types, the list to the wire.
    const text: UploadItem = { groupId: '', itemId: '', keyEpoch: 1, kind: 'text', ciphertext: '' };
    const unsynced: UploadItem = { groupId: '', itemId: '', keyEpoch: 1, kind: 'unsynced', reason: '' };
    expect(names(text)).toEqual(names(body));
    expect(names(unsynced)).toEqual(names({ ...body, ...optional }).filter((n) => n !== 'ciphertext'));
  });

  it('reads receives and listed items in the listed shapes', () => {
    const { answer } = route('/relay/recv');
    const recv: RecvResponse = { frames: [{ seq: 1, frame: '' }], cursor: 1 };
    expect(names(recv)).toEqual(names(answer));
    expect(names(recv.frames[0])).toEqual(names((answer.frames as object[])[0]));
    const put = route('/clip/put');
    const item: Required<ListedItem> = { itemId: '', kind: '', ciphertext: '', reason: '', origin: '', createdAt: 0, expiresAt: 0 };
    const listed = names({ ...put.listed, ...put.optional });
    for (const name of names(item)) expect(listed, name).toContain(name);
  });
});
