// The other devices' items as the popup shows them: decrypted under the
// group key, this device's own uploads and expired items left out.

import { decryptClipItem } from './clipCrypto';
import { NOT_SYNCED } from './limits';

export type ClipTile =
  | { itemId: string; kind: 'text'; text: string; createdAt: number; expiresAt: number }
  | { itemId: string; kind: 'image'; imageB64: string; createdAt: number; expiresAt: number }
  | { itemId: string; kind: 'unsynced'; reason: string; createdAt: number; expiresAt: number };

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

export async function buildTiles(
  items: readonly unknown[],
  cgk: string | null,
  keyEpoch: number,
  selfOrigin: string,
  now: number,
): Promise<ClipTile[]> {
  const tiles: ClipTile[] = [];
  for (const item of items) {
    // The listing comes from the relay: anything without the fields a tile needs is skipped.
    if (!isListedItem(item) || item.expiresAt <= now || item.origin === selfOrigin) continue;
    const { itemId, createdAt, expiresAt } = item;
    if (item.kind === 'unsynced') {
      const reason = typeof item.reason === 'string' && item.reason !== '' ? item.reason : NOT_SYNCED;
      tiles.push({ itemId, kind: 'unsynced', reason, createdAt, expiresAt });
      continue;
    }
    if (!cgk || typeof item.ciphertext !== 'string') continue;
    const content = await decryptClipItem(cgk, keyEpoch, item.ciphertext);
    if (content) tiles.push({ itemId, createdAt, expiresAt, ...content });
  }
  return tiles.sort((a, b) => b.createdAt - a.createdAt);
}
