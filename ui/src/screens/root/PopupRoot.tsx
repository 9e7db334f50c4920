// The top of the popup: the panel, its close button, the screen the root
// picks and the update banner below it.

import { useEffect, useMemo } from 'preact/hooks';
import { clipSyncController } from '../../clipsync/clipSync';
import type { ClipSyncController } from '../../clipsync/controller';
import { clipSyncSlot } from '../../clipsync/ui/slot';
import { ClipSyncContext } from '../common/clipSyncSlot';
import { PairingScreen } from '../pairing/PairingScreen';
import type { PairingScreenDeps } from '../pairing/usePairing';
import { RequestScreen } from '../request/RequestScreen';
import { SettingsScreen, type SettingsScreenDeps } from '../settings/SettingsScreen';
import { NoticeBanner } from '../common/NoticeBanner';
import { UpdateBanner } from '../update/UpdateBanner';
import { usePopupRoot, type PopupRootDeps } from './usePopupRoot';

export interface PopupRootProps {
  deps?: Partial<PopupRootDeps>;
  pairing?: Partial<PairingScreenDeps>;
  settings?: Partial<SettingsScreenDeps>;
  /** Clipboard sync; the app's controller unless a test brings its own, none to leave sync out. */
  clipSync?: ClipSyncController | null;
}

export function PopupRoot({ deps, pairing, settings, clipSync = clipSyncController }: PopupRootProps) {
  const root = usePopupRoot(deps);
  const { screen, master } = root;
  const slot = useMemo(() => (clipSync ? clipSyncSlot(clipSync) : null), [clipSync]);
  // Started after the theme and the phone lookup, without waiting for them.
  useEffect(() => {
    void clipSync?.init();
  }, [clipSync]);

  return (
    <ClipSyncContext.Provider value={slot}>
      <main class="panel">
        <button type="button" class="close" title="Close" aria-label="Close" onClick={root.onClose}>
          <svg viewBox="0 0 14 14" width="14" height="14" aria-hidden="true">
            <path d="M2 2l10 10M12 2L2 12" />
          </svg>
        </button>
        {root.ready && screen === 'pair' && <PairingScreen onPaired={() => void root.refreshMaster()} deps={pairing} />}
        {root.ready && screen === 'settings' && master && (
          <SettingsScreen master={master} onBack={root.onBack} onUnpair={() => void root.refreshMaster()} deps={settings} />
        )}
        {root.ready && screen === 'request' && master && (
          <RequestScreen
            master={master}
            request={root.request}
            guessedFromTitle={root.guessedFromTitle}
            query={root.query}
            setQuery={root.setQuery}
            onAsk={root.onAsk}
            onCancel={root.onCancel}
            onClose={root.onClose}
            onSettings={root.onSettings}
          />
        )}
        <NoticeBanner />
        <UpdateBanner />
      </main>
    </ClipSyncContext.Provider>
  );
}
