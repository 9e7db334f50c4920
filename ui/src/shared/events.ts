import { transport } from './transport';

export const events = {
  hotkey: 'zilt://hotkey',
  context: 'zilt://context',
  view: 'zilt://view',
  lock: 'zilt://lock',
  blur: 'zilt://blur',
  update: 'zilt://update',
  clipCapture: 'zilt://clip-capture',
  notice: 'zilt://notice',
} as const;

export type EventName = (typeof events)[keyof typeof events];

/** Registers a listener; the result unsubscribes it (safe to call twice). */
export function listen<T = unknown>(
  name: EventName,
  cb: (event: { event: string; payload: T }) => void,
): () => void {
  let active = true;
  const off = transport().listen(name, (e) => {
    if (active) cb(e as { event: string; payload: T });
  });
  return () => {
    if (!active) return;
    active = false;
    off();
  };
}
