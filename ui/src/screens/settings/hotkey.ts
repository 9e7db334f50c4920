// The hotkeys a person can pick and how they read on this platform.

export const hotkeyChoices = ['Ctrl+Alt+F', 'Ctrl+Alt+Backslash', 'Ctrl+Alt+P', 'Ctrl+Shift+Space'] as const;

export function isMacPlatform(platform: string): boolean {
  return /mac/i.test(platform);
}

export function currentPlatform(): string {
  return typeof navigator === 'undefined' ? '' : (navigator.platform ?? '');
}

export function hotkeyLabel(accelerator: string, platform: string = currentPlatform()): string {
  const label = accelerator.replace('Backslash', '\\');
  if (!isMacPlatform(platform)) return label;
  return label.replace('Ctrl+', '⌃').replace('Alt+', '⌥').replace('Shift+', '⇧').replace('Cmd+', '⌘');
}

/**
 * What the screen says after asking for `chosen` and getting `registered` (empty: none at all).
 * `fault` is why the hotkey sources failed, from the native side: "none" where the desktop has no
 * source, empty where the keys were only taken.
 */
export function hotkeyMessage(chosen: string, registered: string, platform: string = currentPlatform(), fault = ''): string {
  if (registered === chosen) return '';
  if (registered === '') return `Could not register that.${faultSentence(fault)}`;
  return `Taken — using ${hotkeyLabel(registered, platform)}.`;
}

function faultSentence(fault: string): string {
  if (fault === '') return '';
  if (fault === 'none') return " This desktop gives apps no global hotkey: make a shortcut of the desktop's own that opens Zilt, as shown below.";
  if (fault.includes('no answer')) return " The desktop's shortcut service did not answer in time; Zilt asks it again when restarted.";
  return ` The desktop's shortcut service failed (${fault}).`;
}
