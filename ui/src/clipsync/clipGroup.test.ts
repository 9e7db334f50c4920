import { describe, expect, it } from 'vitest';
import { createClipGroupStore, parseClipKey, type ClipGroupStorage } from './clipGroup';

const b64 = (n: number, fill = 1) => Buffer.alloc(n, fill).toString('base64');
const valid = { groupId: 'g-1', cgk: b64(32), keyEpoch: 2 };

describe('parseClipKey', () => {
  it('keeps exactly the three fields of a valid key', () => {
    const parsed = parseClipKey({ ...valid, extra: 'dropped', keyEpoch: 7 });
    expect(parsed).toEqual({ groupId: 'g-1', cgk: valid.cgk, keyEpoch: 7 });
    expect(Object.keys(parsed!)).toEqual(['groupId', 'cgk', 'keyEpoch']);
  });

  it('takes the key in URL-safe letters too, as the UI reads Base64 leniently', () => {
    const bytes = Buffer.alloc(32, 0xfb);
    expect(parseClipKey({ ...valid, cgk: bytes.toString('base64url') })).not.toBeNull();
  });

  it.each([
    ['epoch 0', { keyEpoch: 0 }],
    ['epoch 1.5', { keyEpoch: 1.5 }],
    ['epoch as the text 2', { keyEpoch: '2' }],
    ['a negative epoch', { keyEpoch: -3 }],
    ['epoch NaN', { keyEpoch: NaN }],
    ['an infinite epoch', { keyEpoch: Infinity }],
    ['an epoch beyond exact integers', { keyEpoch: 2 ** 53 }],
    ['no epoch', { keyEpoch: undefined }],
    ['an empty groupId', { groupId: '' }],
    ['a groupId that is no text', { groupId: 12 }],
    ['a 31-byte key', { cgk: b64(31) }],
    ['a 33-byte key', { cgk: b64(33) }],
    ['a key that is not Base64', { cgk: '%%%%' }],
    ['an empty key', { cgk: '' }],
    ['a key that is no text', { cgk: [1, 2] }],
  ])('ignores a key with %s', (_name, change) => {
    expect(parseClipKey({ ...valid, ...change })).toBeNull();
  });

  it.each([null, undefined, 'g-1', 3, [valid]])('ignores %o', (value) => {
    expect(parseClipKey(value)).toBeNull();
  });
});

/** The native group storage as an in-memory slot that can be told to fail. */
function storage(stored: string | null) {
  const saves: string[] = [];
  const s: ClipGroupStorage & { stored: string | null; saves: string[]; failLoad?: unknown; failSave?: unknown } = {
    stored,
    saves,
    async clipGroupLoad() {
      if (s.failLoad) throw s.failLoad;
      return s.stored;
    },
    async clipGroupSave(json) {
      if (s.failSave) throw s.failSave;
      saves.push(json);
      s.stored = json;
      return null;
    },
  };
  return s;
}

const group = (groupId: string, keyEpoch: number, fill = 1) => ({ groupId, cgk: b64(32, fill), keyEpoch });

describe('acceptClipKey', () => {
  it.each([
    ['nothing stored: stores it', null, group('g', 1), group('g', 1), true],
    ['stored epoch 5, received 4: keeps and returns the stored key', group('g', 5, 5), group('g', 4, 4), group('g', 5, 5), false],
    ['stored epoch 5, received 5: stores the received copy', group('g', 5, 5), group('g', 5, 6), group('g', 5, 6), true],
    ['stored epoch 2, received 3: stores the newer key', group('g', 2, 2), group('g', 3, 3), group('g', 3, 3), true],
    ['another group with a lower epoch replaces the stored one', group('g', 5, 5), group('h', 3, 3), group('h', 3, 3), true],
  ])('%s', async (_name, stored, received, expected, saved) => {
    const s = storage(stored && JSON.stringify(stored));
    expect(await createClipGroupStore(s).acceptClipKey({ ...received, sentAt: 1 })).toEqual(expected);
    expect(s.saves).toEqual(saved ? [JSON.stringify(expected)] : []);
  });

  it('stores the record as exactly groupId, cgk, keyEpoch, then the send time when it is known', async () => {
    const s = storage(null);
    await createClipGroupStore(s).acceptClipKey({ keyEpoch: 3, note: 'x', cgk: b64(32), groupId: 'g' });
    expect(s.saves).toEqual([`{"groupId":"g","cgk":"${b64(32)}","keyEpoch":3}`]);
    await createClipGroupStore(s).acceptClipKey({ keyEpoch: 4, cgk: b64(32), groupId: 'g' }, 1_700_000_000_000);
    expect(s.saves[1]).toBe(`{"groupId":"g","cgk":"${b64(32)}","keyEpoch":4,"sentAt":1700000000000}`);
  });

  // Across groups the send time decides: a relay replaying an earlier group's key (after a restart
  // the clip-key mailbox is read again from the start) must not take the desktop back to it.
  const at = (g: ReturnType<typeof group>, sentAt?: number) => (sentAt === undefined ? g : { ...g, sentAt });
  it.each<[string, object | null, ReturnType<typeof group>, number | undefined, object]>([
    ['an earlier group replayed after a newer one', at(group('new', 1, 2), 2_000), group('old', 7, 1), 1_000, at(group('new', 1, 2), 2_000)],
    ['another group sent at the same time', at(group('new', 1, 2), 2_000), group('old', 7, 1), 2_000, at(group('new', 1, 2), 2_000)],
    ['another group of unknown send time over one whose time is known', at(group('new', 1, 2), 2_000), group('old', 7, 1), undefined, at(group('new', 1, 2), 2_000)],
    ['a genuinely new group, even with a lower epoch', at(group('old', 7, 1), 1_000), group('new', 1, 2), 2_000, at(group('new', 1, 2), 2_000)],
    ['another group over a record kept before send times were', group('old', 7, 1), group('new', 1, 2), 2_000, at(group('new', 1, 2), 2_000)],
    ['an older copy of the same key keeps the later time', at(group('g', 3, 3), 5_000), group('g', 3, 3), 1_000, at(group('g', 3, 3), 5_000)],
    ['a rotated key of the same group', at(group('g', 3, 3), 5_000), group('g', 4, 4), 6_000, at(group('g', 4, 4), 6_000)],
  ])('%s', async (_name, stored, received, sentAt, inForce) => {
    const s = storage(stored && JSON.stringify(stored));
    expect(await createClipGroupStore(s).acceptClipKey(received, sentAt)).toEqual(inForce);
    expect(JSON.parse(s.stored!)).toEqual(inForce);
  });

  it.each([
    ['a 31-byte key', { ...group('g', 9), cgk: b64(31) }],
    ['epoch 0', group('g', 0)],
    ['epoch 1.5', group('g', 1.5)],
    ['undecodable Base64', { ...group('g', 9), cgk: '@@@@' }],
  ])('drops %s without touching the stored key', async (_name, payload) => {
    const s = storage(JSON.stringify(group('g', 2)));
    expect(await createClipGroupStore(s).acceptClipKey(payload)).toBeNull();
    expect(s.saves).toEqual([]);
    expect(JSON.parse(s.stored!)).toEqual(group('g', 2));
  });

  it('replaces a stored record that is not JSON', async () => {
    const s = storage('{broken');
    expect(await createClipGroupStore(s).acceptClipKey(group('g', 1))).toEqual(group('g', 1));
    expect(s.saves).toHaveLength(1);
  });

  it('lets storage failures through, so the caller can try the key again', async () => {
    const failing = storage(null);
    failing.failLoad = { kind: 'keyring', message: 'keyring: locked' };
    await expect(createClipGroupStore(failing).acceptClipKey(group('g', 1))).rejects.toEqual(failing.failLoad);
    const refusing = storage(null);
    refusing.failSave = { kind: 'keyring', message: 'keyring: locked' };
    await expect(createClipGroupStore(refusing).acceptClipKey(group('g', 1))).rejects.toEqual(refusing.failSave);
  });
});

describe('getGroup', () => {
  it.each([
    ['null', null, null],
    ['an empty text', '', null],
    ['text that is not JSON', 'nope', null],
    ['a JSON number', '5', null],
    ['a stored group', JSON.stringify(group('g', 4)), group('g', 4)],
  ])('reads %s', async (_name, stored, expected) => {
    expect(await createClipGroupStore(storage(stored)).getGroup()).toEqual(expected);
  });
});
