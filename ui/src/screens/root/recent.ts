// The short list of recently approved sites, newest first, kept in the web
// view's local storage. Storage may be missing or refuse access (private
// modes, quota); the list is a convenience, so every failure reads as empty.

export const RECENT_KEY = 'zilt.recent';
export const RECENT_LIMIT = 6;

type RecentStorage = Pick<Storage, 'getItem' | 'setItem'>;

function defaultStorage(): RecentStorage {
  return globalThis.localStorage;
}

export function loadRecent(storage: () => RecentStorage = defaultStorage): string[] {
  try {
    const raw = storage().getItem(RECENT_KEY);
    if (raw === null) return [];
    const value: unknown = JSON.parse(raw);
    if (!Array.isArray(value)) return [];
    // Someone else's writes may hold anything; only texts are sites.
    return value.filter((v): v is string => typeof v === 'string').slice(0, RECENT_LIMIT);
  } catch {
    return [];
  }
}

export function rememberRecent(site: string, storage: () => RecentStorage = defaultStorage): void {
  const s = typeof site === 'string' ? site.trim().toLowerCase() : '';
  if (s === '') return;
  const list = [s, ...loadRecent(storage).filter((v) => v !== s)].slice(0, RECENT_LIMIT);
  try {
    storage().setItem(RECENT_KEY, JSON.stringify(list));
  } catch {
    // Not remembering a site loses nothing the person needs.
  }
}
