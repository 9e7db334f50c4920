// The UI's subscription to the sync controller: re-renders on every snapshot
// and hands out the switch and the tile action.

import { useEffect, useState } from 'preact/hooks';
import type { ClipSyncController } from '../controller';
import type { ClipTile } from '../tiles';

export interface ClipSyncView {
  enabled: boolean;
  onCount: number;
  hasKey: boolean;
  tiles: ClipTile[];
  /** Saves the setting and switches; a failure to save leaves the switch as it was. */
  setEnabled(on: boolean): void;
  place(itemId: string): Promise<boolean>;
}

export function watchClipSync(controller: ClipSyncController): ClipSyncView {
  const [snapshot, setSnapshot] = useState(controller.getSnapshot());
  useEffect(() => {
    const unsubscribe = controller.subscribe(setSnapshot);
    // A change between the first render and the subscription is not missed.
    setSnapshot(controller.getSnapshot());
    return unsubscribe;
  }, [controller]);
  const { enabled, onCount, hasKey } = snapshot.state;
  return {
    enabled,
    onCount,
    hasKey,
    tiles: snapshot.tiles,
    setEnabled: (on) => void controller.setEnabled(on).catch(() => undefined),
    place: (itemId) => controller.place(itemId),
  };
}
