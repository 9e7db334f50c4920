import { describe, expect, it } from 'vitest';
import { RECENT_KEY, loadRecent, rememberRecent } from './recent';

/** Local storage as a plain map, optionally refusing reads or writes. */
function storage(initial?: string, faults: { get?: boolean; set?: boolean } = {}) {
  const items = new Map<string, string>();
  if (initial !== undefined) items.set(RECENT_KEY, initial);
  const store = {
    items,
    getItem: (k: string) => {
      if (faults.get) throw new Error('storage disabled');
      return items.get(k) ?? null;
    },
    setItem: (k: string, v: string) => {
      if (faults.set) throw new Error('quota exceeded');
      items.set(k, v);
    },
  };
  return { items, get: () => store };
}

describe('loadRecent', () => {
  it.each([
    ['nothing stored', undefined, []],
    ['text that is not JSON', 'github.com', []],
    ['a JSON object', '{"0":"github.com"}', []],
    ['a JSON text', '"github.com"', []],
    ['JSON null', 'null', []],
    ['a list', '["a.com","b.com"]', ['a.com', 'b.com']],
    ['a list longer than six', JSON.stringify(['1', '2', '3', '4', '5', '6', '7', '8']), ['1', '2', '3', '4', '5', '6']],
    ['a list with entries that are not texts', '["a.com",3,null,{"x":1},"b.com"]', ['a.com', 'b.com']],
  ])('%s', (_name, stored, expected) => {
    expect(loadRecent(storage(stored).get)).toEqual(expected);
  });

  it('storage that refuses access reads as empty', () => {
    expect(loadRecent(storage('["a.com"]', { get: true }).get)).toEqual([]);
    expect(
      loadRecent(() => {
        throw new Error('no local storage');
      }),
    ).toEqual([]);
  });
});

describe('rememberRecent', () => {
  it.each([
    ['a first site', undefined, 'GitHub.com', ['github.com']],
    ['a known site moves to the front, trimmed and lower-cased', '["github.com","example.org"]', '  Example.ORG ', ['example.org', 'github.com']],
    ['a new site on a full list pushes the oldest off', JSON.stringify(['1', '2', '3', '4', '5', '6']), 'new', ['new', '1', '2', '3', '4', '5']],
    ['text that is not JSON is replaced', 'garbage{', 'a.com', ['a.com']],
    ['a blank site changes nothing', '["a.com"]', '   ', ['a.com']],
  ])('%s', (_name, stored, site, expected) => {
    const s = storage(stored);
    rememberRecent(site, s.get);
    expect(loadRecent(s.get)).toEqual(expected);
  });

  it('a blank site writes nothing at all', () => {
    const s = storage();
    rememberRecent('  ', s.get);
    expect(s.items.has(RECENT_KEY)).toBe(false);
  });

  it('a storage that refuses the write is ignored', () => {
    const s = storage('["a.com"]', { set: true });
    expect(() => rememberRecent('b.com', s.get)).not.toThrow();
    expect(s.items.get(RECENT_KEY)).toBe('["a.com"]');
  });
});
