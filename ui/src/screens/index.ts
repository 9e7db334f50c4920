export { PopupRoot } from './root/PopupRoot';
export { applyTheme, type Theme } from './root/theme';
export { loadRecent, rememberRecent } from './root/recent';
export { screenFor, usePopupRoot, type PopupRootDeps, type PopupRootModel, type Screen, type View } from './root/usePopupRoot';
export { ClipSyncContext, type ClipSyncSlot, type ClipSyncState } from './common/clipSyncSlot';
export { PairingScreen } from './pairing/PairingScreen';
export { RequestScreen } from './request/RequestScreen';
export { SettingsScreen } from './settings/SettingsScreen';
export { UpdateBanner, updateStatusText } from './update/UpdateBanner';
