// Clipboard sync as the screens take it: the state hook for the settings
// switch and the request screen's section, bound to one controller.

import type { ClipSyncSlot } from '../../screens/common/clipSyncSlot';
import type { ClipSyncController } from '../controller';
import { ClipboardSection } from './ClipboardSection';
import { watchClipSync } from './useClipSync';

export function clipSyncSlot(controller: ClipSyncController): ClipSyncSlot {
  return {
    useClipSync: () => watchClipSync(controller),
    Section: () => <ClipboardSection controller={controller} />,
    unpaired: () => controller.unpaired(),
    reset: () => controller.reset(),
  };
}
