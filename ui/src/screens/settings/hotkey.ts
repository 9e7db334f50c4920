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

/** What the screen says after asking for `chosen` and getting `registered` (empty: none at all). */
export function hotkeyMessage(chosen: string, registered: string, platform: string = currentPlatform()): string {
  if (registered === chosen) return '';
  if (registered === '') return 'Could not register that.';
  return `Taken — using ${hotkeyLabel(registered, platform)}.`;
}
