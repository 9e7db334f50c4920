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
  // A switch that failed changed no snapshot; a render of its own puts a
  // checkbox the person clicked back to the state sync is really in.
  const [, setFailedSwitches] = useState(0);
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
    setEnabled: (on) => void controller.setEnabled(on).catch(() => setFailedSwitches((n) => n + 1)),
    place: (itemId) => controller.place(itemId),
  };
}
