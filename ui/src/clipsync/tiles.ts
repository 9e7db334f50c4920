// The other devices' items as the popup shows them: decrypted under the
// group key, this device's own uploads and expired items left out.

import { decryptClipItem, type ClipContent } from './clipCrypto';
import type { ClipGroup } from './clipGroup';
import { NOT_SYNCED, TOO_LARGE } from './limits';

interface TileTimes {
  itemId: string;
  createdAt: number;
  expiresAt: number;
}

/** An item opened from the listing, before its image (if any) has a thumbnail. */
export type OpenedTile = TileTimes & (ClipContent | { kind: 'unsynced'; reason: string });

/**
 * What the list shows. An image tile draws `thumbB64`, a small PNG the native
 * side made after its strict decoder accepted `imageB64`; the page itself
 * never renders another device's bytes.
 */
export type ClipTile =
  | (TileTimes & { kind: 'text'; text: string })
  | (TileTimes & { kind: 'image'; imageB64: string; thumbB64: string })
  | (TileTimes & { kind: 'unsynced'; reason: string });

/** An item as `clip_list` returns it; the relay adds origin, createdAt and expiresAt. */
export interface ListedItem {
  itemId: string;
  kind: string;
  ciphertext?: string;
  reason?: string;
  origin: string;
  createdAt: number;
  expiresAt: number;
}

function isListedItem(value: unknown): value is ListedItem {
  if (value === null || typeof value !== 'object') return false;
  const item = value as Record<string, unknown>;
  return (
    typeof item.itemId === 'string' &&
    typeof item.kind === 'string' &&
    typeof item.createdAt === 'number' &&
    Number.isFinite(item.createdAt) &&
    typeof item.expiresAt === 'number' &&
    Number.isFinite(item.expiresAt)
  );
}

/**
 * A marker is not sealed: anyone who can list into the group could word it.
 * Only reasons this program words itself are shown, as its own texts.
 */
export function markerReason(reason: unknown): string {
  return reason === TOO_LARGE ? TOO_LARGE : NOT_SYNCED;
}

/** Ids listed more than once: a click on one of them could place the other. */
function repeatedIds(items: readonly unknown[]): Set<string> {
  const seen = new Set<string>();
  const repeated = new Set<string>();
  for (const item of items) {
    if (!isListedItem(item)) continue;
    if (seen.has(item.itemId)) repeated.add(item.itemId);
    seen.add(item.itemId);
  }
  return repeated;
}

export async function buildTiles(
  items: readonly unknown[],
  group: ClipGroup | null,
  selfOrigin: string,
  now: number,
): Promise<OpenedTile[]> {
  const tiles: OpenedTile[] = [];
  const repeated = repeatedIds(items);
  for (const item of items) {
    // The listing comes from the relay: anything without the fields a tile needs is skipped.
    if (!isListedItem(item) || item.expiresAt <= now || item.origin === selfOrigin) continue;
    // None of a repeated id is shown: there is no telling which one its sender meant.
    if (repeated.has(item.itemId)) continue;
    const { itemId, createdAt, expiresAt } = item;
    if (item.kind === 'unsynced') {
      tiles.push({ itemId, kind: 'unsynced', reason: markerReason(item.reason), createdAt, expiresAt });
      continue;
    }
    if (!group || typeof item.ciphertext !== 'string') continue;
    const content = await decryptClipItem(group.cgk, group.keyEpoch, item.ciphertext, { groupId: group.groupId, itemId, now });
    if (content) tiles.push({ itemId, createdAt, expiresAt, ...content });
  }
  return tiles.sort((a, b) => b.createdAt - a.createdAt);
}
