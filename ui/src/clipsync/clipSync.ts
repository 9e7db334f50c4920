// The popup's controller, wired to the native backend, the installed
// transport's capture event and the shared roster.

import { relayTransport } from '../protocol/relayTransport';
import { findMaster } from '../protocol/roster';
import { backend } from '../shared/backend';
import { events, listen } from '../shared/events';
import { createClipSyncController } from './wiring';

export const clipSyncController = createClipSyncController({
  backend,
  relay: relayTransport,
  findMaster,
  listenCapture: (onPayload) => listen(events.clipCapture, (e) => onPayload(e.payload)),
});
