// The one way the UI reaches the native layer. The app installs the web view
// transport; tests install a fake or the bridge transport.

export type EventCallback = (event: { event: string; payload: unknown }) => void;

export interface Transport {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to one event name; the returned function unsubscribes. */
  listen(event: string, cb: EventCallback): () => void;
  /** The application's version, as the shell reports it. */
  appVersion(): Promise<string>;
  /** Whether the popup window is currently visible. */
  isVisible(): Promise<boolean>;
  /** Asks the shell to move the frameless window with the pointer (a press on the header). */
  beginWindowMove?(): void;
  /**
   * The page's listeners are registered: the shell may deliver the events it
   * held back while the page loaded. Said once; later calls do nothing.
   */
  listening?(): void;
}

let current: Transport | null = null;

export function setTransport(t: Transport | null): void {
  current = t;
}

export function transport(): Transport {
  if (!current) throw new Error('no native transport installed');
  return current;
}
