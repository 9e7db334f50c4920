// The other devices' clipboard items, each counting down to its expiry; a
// click puts a text or image on this computer's clipboard.

import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { TILE_TEXT_CHARS } from '../limits';
import type { ClipTile } from '../tiles';

const TICK_MS = 1_000;

export interface ClipTileListProps {
  tiles: ClipTile[];
  onPlace(itemId: string): unknown;
  now?: () => number;
  /** Shown instead once every tile has counted down, until the next listing. */
  empty?: ComponentChildren;
}

export function secondsLeft(tile: Pick<ClipTile, 'expiresAt'>, clock: number): number {
  return Math.ceil((tile.expiresAt - clock) / 1000);
}

/** Cut by characters, not UTF-16 units, so an emoji is never split. */
export function tileText(text: string): string {
  const chars = Array.from(text);
  return chars.length > TILE_TEXT_CHARS ? chars.slice(0, TILE_TEXT_CHARS).join('') + '…' : text;
}

function TileBody({ tile }: { tile: ClipTile }) {
  if (tile.kind === 'text') return <div class="clip-text">{tileText(tile.text)}</div>;
  if (tile.kind === 'image') return <img class="clip-image" src={'data:image/png;base64,' + tile.thumbB64} alt="" />;
  return <div class="clip-text">Not synced — {tile.reason}</div>;
}

function TileFooter({ tile, seconds }: { tile: ClipTile; seconds: number }) {
  const hint = tile.kind === 'text' ? 'Click to copy' : tile.kind === 'image' ? 'Image' : '';
  return (
    <div class="clip-footer muted small">
      <span>{hint}</span>
      <span>{Math.max(0, seconds)}s</span>
    </div>
  );
}

export function ClipTileList({ tiles, onPlace, now = Date.now, empty = null }: ClipTileListProps) {
  const [clock, setClock] = useState(now);
  useEffect(() => {
    if (tiles.length === 0) return;
    setClock(now());
    const timer = setInterval(() => setClock(now()), TICK_MS);
    return () => clearInterval(timer);
  }, [tiles.length, now]);

  const live = tiles.filter((t) => secondsLeft(t, clock) > 0);
  if (live.length === 0) return <>{empty}</>;
  return (
    <div class="clip-tiles">
      {live.map((tile) =>
        tile.kind === 'unsynced' ? (
          <div key={tile.itemId} class="recent-item muted">
            <TileBody tile={tile} />
            <TileFooter tile={tile} seconds={secondsLeft(tile, clock)} />
          </div>
        ) : (
          <button key={tile.itemId} type="button" class="recent-item" onClick={() => void onPlace(tile.itemId)}>
            <TileBody tile={tile} />
            <TileFooter tile={tile} seconds={secondsLeft(tile, clock)} />
          </button>
        ),
      )}
    </div>
  );
}
