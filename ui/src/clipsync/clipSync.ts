// The popup's controller, wired to the native backend, the installed
// transport's capture event and the shared roster.

import { findMaster, relayTransport } from '../protocol/native';
import { backend } from '../shared/backend';
import { events, listen } from '../shared/events';
import { createClipSyncController } from './wiring';

export const clipSyncController = createClipSyncController({
  backend,
  relay: relayTransport,
  findMaster,
  listenCapture: (onPayload) => listen(events.clipCapture, (e) => onPayload(e.payload)),
});
