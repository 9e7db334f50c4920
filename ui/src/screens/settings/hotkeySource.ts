// What Settings says about where the hotkey comes from, and the desktop
// shortcut a person can make where no source holds it.

import type { HotkeyStatus } from '../../shared/types';

const sourceNames: Record<string, string> = {
  keybinder: 'this app',
  portal: "the desktop's shortcut service",
  kglobalaccel: "KDE's global shortcuts",
};

/** One line on the hotkey in use; empty when no source holds it. */
export function hotkeySourceLine(status: HotkeyStatus): string {
  if (status.source === '') return '';
  if (status.unavailable) return `The hotkey does not work right now: ${status.unavailable}.`;
  const by = sourceNames[status.source] ?? status.source;
  return status.trigger !== '' ? `Set by ${by}: ${status.trigger}.` : `Set by ${by}.`;
}

const swayMods: Record<string, string> = { Ctrl: 'Ctrl', Alt: 'Mod1', Shift: 'Shift', Super: 'Mod4' };
const hyprMods: Record<string, string> = { Ctrl: 'CTRL', Alt: 'ALT', Shift: 'SHIFT', Super: 'SUPER' };
// Key names in the accelerator text that are not already the keysym's name.
const keysyms: Record<string, string> = {
  Backslash: 'backslash',
  Space: 'space',
  Enter: 'Return',
  Backspace: 'BackSpace',
  PageUp: 'Prior',
  PageDown: 'Next',
  Minus: 'minus',
  Equal: 'equal',
  Comma: 'comma',
  Period: 'period',
  Slash: 'slash',
  Semicolon: 'semicolon',
  Quote: 'apostrophe',
  BracketLeft: 'bracketleft',
  BracketRight: 'bracketright',
  Backquote: 'grave',
};

function keysym(key: string): string {
  return keysyms[key] ?? (key.length === 1 ? key.toLowerCase() : key);
}

/** The one line a tiling compositor's config needs; empty where the desktop binds keys otherwise. */
export function configLine(desktop: string, accelerator: string, command: string): string {
  const parts = accelerator.split('+');
  const key = keysym(parts.pop() ?? '');
  if (desktop === 'sway') return `bindsym ${[...parts.map((m) => swayMods[m] ?? m), key].join('+')} exec ${command}`;
  if (desktop === 'hyprland') return `bind = ${parts.map((m) => hyprMods[m] ?? m).join(' ')}, ${key}, exec, ${command}`;
  return '';
}
