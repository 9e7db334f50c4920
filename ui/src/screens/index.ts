export { PopupRoot } from './root/PopupRoot';
export { applyTheme, type Theme } from './root/theme';
export { loadRecent, rememberRecent } from './root/recent';
export { screenFor, usePopupRoot, type PopupRootDeps, type PopupRootModel, type Screen, type View } from './root/usePopupRoot';
