// The request screen's clipboard section: the tiles, or what sync is waiting for.

import type { ClipSyncController } from '../controller';
import { ClipTileList } from './ClipTileList';
import { watchClipSync } from './useClipSync';

export const clipboardTexts = {
  copySomething: 'Copy something on another device to see it here.',
  waiting: 'Waiting for another device…',
} as const;

export function ClipboardSection({ controller, now }: { controller: ClipSyncController; now?: () => number }) {
  const sync = watchClipSync(controller);
  const waiting = <p class="muted small">{sync.onCount >= 2 ? clipboardTexts.copySomething : clipboardTexts.waiting}</p>;
  // Tiles count down between listings: once the last is gone the waiting text returns at once.
  if (sync.tiles.length > 0) return <ClipTileList tiles={sync.tiles} onPlace={sync.place} empty={waiting} {...(now ? { now } : {})} />;
  return waiting;
}
