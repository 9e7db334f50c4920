import { transport, type Transport } from './transport';
import type { HotkeyStatus, RecvResponse, Settings, StartState, UpdateStatus } from './types';

/**
 * One method per native command over the given transport; results and errors
 * pass through unchanged. Tests that drive two desktops make one per core.
 */
export function createBackend(over: () => Pick<Transport, 'invoke'>) {
  const call = <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> =>
    over().invoke(cmd, args) as Promise<T>;
  return {
    devicePublicKey: () => call<string>('device_public_key'),
    startState: () => call<StartState | null>('start_state'),
    rosterLoad: () => call<string>('roster_load'),
    rosterSave: (json: string) => call<null>('roster_save', { json }),
    rosterClear: () => call<null>('roster_clear'),
    resetAll: () => call<null>('reset_all'),
    relaySend: (mailboxId: string, frame: string) => call<number>('relay_send', { mailboxId, frame }),
    relayRecv: (mailboxId: string, after: number) =>
      call<RecvResponse>('relay_recv', { mailboxId, after }),
    relayClose: (mailboxId: string) => call<null>('relay_close', { mailboxId }),
    clipPresence: (groupId: string, on: boolean) => call<number>('clip_presence', { groupId, on }),
    clipPut: (item: unknown) => call<null>('clip_put', { item }),
    /** With `held`, the relay may wait until the group has an item newer than `held.newest`. */
    clipList: (groupId: string, held?: { newest: string }) =>
      call<unknown>('clip_list', held ? { groupId, wait: true, newest: held.newest } : { groupId }),
    clipGroupLoad: () => call<string | null>('clip_group_load'),
    clipGroupSave: (json: string) => call<null>('clip_group_save', { json }),
    clipGroupClear: () => call<null>('clip_group_clear'),
    clipWatchStart: () => call<null>('clip_watch_start'),
    clipWatchStop: () => call<null>('clip_watch_stop'),
    clipPlaceImage: (pngB64: string) => call<null>('clip_place_image', { pngB64 }),
    clipThumbnail: (pngB64: string) => call<string>('clip_thumbnail', { pngB64 }),
    settingsLoad: () => call<Settings>('settings_load'),
    settingsSave: (next: Settings) => call<null>('settings_save', { next }),
    /** Merges only the named fields into the stored record; what others changed meanwhile stays. */
    settingsUpdate: (changes: Partial<Settings>) => call<null>('settings_update', { changes }),
    setHotkey: (accel: string) => call<string>('set_hotkey', { accel }),
    hotkeyStatus: () => call<HotkeyStatus>('hotkey_status'),
    /** True when the desktop shortcut was written, false when it was there already. */
    desktopShortcutAdd: (accel: string) => call<boolean>('desktop_shortcut_add', { accel }),
    showPopup: () => call<null>('show_popup'),
    hidePopup: () => call<null>('hide_popup'),
    copySecret: (value: string) => call<null>('copy_secret', { value }),
    setTrayStatus: (text: string) => call<null>('set_tray_status', { text }),
    updateStatus: () => call<UpdateStatus>('update_status'),
    updateCheck: () => call<null>('update_check'),
    updateInstall: () => call<null>('update_install'),
  };
}

export type Backend = ReturnType<typeof createBackend>;

/** The backend over the installed transport. */
export const backend: Backend = createBackend(transport);
