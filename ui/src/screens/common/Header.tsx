// The 52 px header every screen starts with. Its empty parts drag the
// frameless window; the controls inside it stay ordinary buttons.

import type { ComponentChildren } from 'preact';
import { transport } from '../../shared/transport';

const interactive = 'button, input, select, textarea, a, label';

/** A primary-button press on the header itself (not on a control) begins a window move. */
export function beginDragFrom(e: MouseEvent): void {
  if (e.button !== 0) return;
  const target = e.target as Element | null;
  if (target?.closest?.(interactive)) return;
  try {
    transport().beginWindowMove?.();
  } catch {
    // Without a shell to ask there is nothing to move.
  }
}

export function Header({ children, trailing }: { children: ComponentChildren; trailing?: ComponentChildren }) {
  return (
    <header class="screen-header" onMouseDown={beginDragFrom}>
      <div class="header-main">{children}</div>
      {trailing && <div class="header-actions">{trailing}</div>}
    </header>
  );
}
