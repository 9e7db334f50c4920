// Records that cross the native seam.

export interface CommandError {
  kind: 'keyring' | 'relay' | 'crypto' | 'other';
  message: string;
}

/** What the shell read for the first screen while the page loaded (null when it has not, or has answered before). */
export interface StartState {
  paired: boolean;
  /** Only when nothing is paired: the device key for the pairing code. */
  devicePublicKey?: string;
}

export interface Settings {
  relay_url: string;
  hotkey: string;
  clipboard_clear_secs: number;
  theme: string;
  start_on_login: boolean;
  clipboard_sync: boolean;
  /** Ask browsers for the page's address over the accessibility bus; absent in older records (off). */
  read_page_addresses?: boolean;
}

export interface RelayFrame {
  seq: number;
  frame: string;
}

export interface RecvResponse {
  frames: RelayFrame[];
  cursor: number;
}

export interface FrontContext {
  process: string;
  title: string;
  url: string;
}

export interface UpdateStatus {
  state: string;
  [key: string]: unknown;
}

/** Which source holds the global hotkey, and the desktop shortcut a person can make where none does. */
export interface HotkeyStatus {
  /** "keybinder", "portal", "kglobalaccel"; empty when no source holds it. */
  source: string;
  /** The desktop's own text for the bound key; empty when it gave none. */
  trigger: string;
  /** "gnome", "sway", "hyprland" or empty. */
  desktop: string;
  /** The program's absolute path with --show. */
  command: string;
  /** Set while a bound key is dead (its service went away or ended the binding); says why. */
  unavailable?: string;
  /** After a grab nothing took: why the sources failed, "none" where this desktop has none; empty when the key was only taken. */
  fault?: string;
}
