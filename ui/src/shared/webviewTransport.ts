// The transport inside the desktop app's web view: commands and shell queries
// go through the "zilt" script message handler (each post is a Promise the
// native side settles), events arrive through one page function.
import type { EventCallback, Transport } from './transport';

/** The page function the native side calls with (event name, payload). */
export const pageEventFunction = '__ziltEvent';

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

/** The parts of `window` this transport touches. */
export interface WebviewHost {
  webkit?: { messageHandlers?: { zilt?: MessageHandler } };
  [pageEventFunction]?: (event: string, payload: unknown) => void;
}

type Reply = { ok: true; value: unknown } | { ok: false; error: unknown };

function isReply(v: unknown): v is Reply {
  return typeof v === 'object' && v !== null && typeof (v as { ok?: unknown }).ok === 'boolean';
}

/** Whether this page runs inside the desktop app's web view. */
export function inWebview(host: WebviewHost = globalThis as unknown as WebviewHost): boolean {
  return typeof host.webkit?.messageHandlers?.zilt?.postMessage === 'function';
}

/**
 * Builds the transport and installs the page event function. The native side
 * holds events back until `listening` says the page's listeners are in place.
 */
export function createWebviewTransport(host: WebviewHost = globalThis as unknown as WebviewHost): Transport {
  const handler = host.webkit?.messageHandlers?.zilt;
  if (!handler) throw new Error('not running in the desktop web view');
  const listeners = new Map<string, Set<EventCallback>>();

  host[pageEventFunction] = (event: string, payload: unknown) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const cb of [...set]) {
      try {
        cb({ event, payload });
      } catch (err) {
        // One failing listener must not keep the event from the others.
        console.error(`listener of ${event} failed`, err);
      }
    }
  };

  let saidReady = false;
  const query = async (what: string) => handler.postMessage({ kind: 'query', what });

  const transport: Transport = {
    async invoke(cmd, args) {
      const reply = await handler.postMessage({ kind: 'invoke', cmd, args });
      if (!isReply(reply)) throw new Error(`malformed reply to ${cmd}`);
      if (reply.ok) return reply.value;
      // The CommandError object itself, or the plain text of an unknown
      // command or a bad argument: errorText handles both as they are.
      throw reply.error;
    },
    listen(event, cb) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      // A wrapper per registration, so the same callback registered twice is
      // called twice and each unsubscribe removes one.
      const entry: EventCallback = (e) => cb(e);
      set.add(entry);
      return () => {
        set!.delete(entry);
      };
    },
    async appVersion() {
      const v = await query('version');
      if (typeof v !== 'string') throw new Error('malformed version reply');
      return v;
    },
    listening() {
      if (saidReady) return;
      saidReady = true;
      void handler.postMessage({ kind: 'ready' });
    },
    beginWindowMove() {
      // The shell starts the move from the pointer's current state; nothing to await.
      handler.postMessage({ kind: 'drag' }).catch(() => {});
    },
    async isVisible() {
      const v = await query('visible');
      if (typeof v !== 'boolean') throw new Error('malformed visibility reply');
      return v;
    },
  };

  return transport;
}
