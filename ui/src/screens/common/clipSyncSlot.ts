// Where clipboard sync plugs into the screens. The popup root provides a slot
// once the sync controller exists; without one, the settings screen shows no
// sync switch and the request screen no clipboard section, rather than
// controls that do nothing.

import { createContext, type ComponentType } from 'preact';

export interface ClipSyncState {
  enabled: boolean;
  /** Devices of the group that are on, this one included. */
  onCount: number;
  setEnabled(on: boolean): void;
}

export interface ClipSyncSlot {
  /** A hook subscribing to the sync state; called by a component that renders only when the slot exists. */
  useClipSync(): ClipSyncState;
  /** The clipboard tiles or their waiting texts, under the request screen's "Clipboard" heading. */
  Section: ComponentType;
  /** After unpairing: sync drops the pairing's group and keys. */
  unpaired(): Promise<void>;
  /** After a reset: as unpairing, and sync goes off with the erased setting. */
  reset(): Promise<void>;
}

export const ClipSyncContext = createContext<ClipSyncSlot | null>(null);
