import { describe, expect, it, vi } from 'vitest';
import { backend } from './backend';
import { errorText } from './errorText';
import { listen } from './events';
import { setTransport } from './transport';
import { createWebviewTransport, inWebview, pageEventFunction, type WebviewHost } from './webviewTransport';

// A stand-in for WebKit's message handler: answers like the native side.
// What the page posts: {kind, cmd?, args?, what?}.
type Posted = Record<string, unknown>;
function fakeHost(answer: (message: Posted) => unknown) {
  const posted: Posted[] = [];
  const host: WebviewHost = {
    webkit: {
      messageHandlers: {
        zilt: {
          postMessage: async (m: unknown) => {
            posted.push(m as Posted);
            return answer(m as Posted);
          },
        },
      },
    },
  };
  return { host, posted, fire: (e: string, p: unknown) => host[pageEventFunction]!(e, p) };
}

describe('webview transport', () => {
  it('is found only where the message handler exists', () => {
    expect(inWebview({})).toBe(false);
    expect(inWebview({ webkit: { messageHandlers: {} } })).toBe(false);
    expect(inWebview(fakeHost(() => null).host)).toBe(true);
    expect(() => createWebviewTransport({})).toThrow(/web view/);
  });

  it('says ready only when the page listens, and only once', () => {
    const { host, posted } = fakeHost(() => null);
    const t = createWebviewTransport(host);
    expect(typeof host[pageEventFunction]).toBe('function');
    expect(posted).toEqual([]);
    t.listening!();
    t.listening!();
    expect(posted).toEqual([{ kind: 'ready' }]);
  });

  it('asks the shell to move the window without awaiting it', () => {
    const { host, posted } = fakeHost(() => null);
    createWebviewTransport(host).beginWindowMove!();
    expect(posted).toEqual([{ kind: 'drag' }]);
  });

  it('passes command results and errors through unchanged', async () => {
    const commandError = { kind: 'relay', message: 'relay: HTTP 503' };
    const { host, posted } = fakeHost((m) => {
      if (m.kind !== 'invoke') return null;
      if (m.cmd === 'relay_send') return { ok: true, value: 7 };
      if (m.cmd === 'relay_recv') return { ok: false, error: commandError };
      return { ok: false, error: `unknown command ${m.cmd}` };
    });
    setTransport(createWebviewTransport(host));

    await expect(backend.relaySend('mb', 'frame')).resolves.toBe(7);
    expect(posted.at(-1)).toEqual({ kind: 'invoke', cmd: 'relay_send', args: { mailboxId: 'mb', frame: 'frame' } });

    const err = await backend.relayRecv('mb', 0).catch((e) => e);
    expect(err).toEqual(commandError);
    expect(errorText(err)).toBe('HTTP 503');

    const text = await backend.showPopup().catch((e) => e);
    expect(text).toBe('unknown command show_popup');
    expect(errorText(text)).toBe('unknown command show_popup');
    setTransport(null);
  });

  it('rejects a reply that is not an envelope', async () => {
    const { host } = fakeHost(() => 'garbage');
    await expect(createWebviewTransport(host).invoke('roster_load', {})).rejects.toThrow(/malformed reply/);
  });

  it('answers the two shell queries and checks their types', async () => {
    const good = fakeHost((m) => (m.what === 'version' ? '1.0.0' : m.what === 'visible' ? true : null));
    const t = createWebviewTransport(good.host);
    await expect(t.appVersion()).resolves.toBe('1.0.0');
    await expect(t.isVisible()).resolves.toBe(true);
    const bad = createWebviewTransport(fakeHost(() => null).host);
    await expect(bad.appVersion()).rejects.toThrow();
    await expect(bad.isVisible()).rejects.toThrow();
  });

  it('delivers events to every listener of that name until it unsubscribes', () => {
    const { host, fire } = fakeHost(() => null);
    setTransport(createWebviewTransport(host));
    const a = vi.fn();
    const b = vi.fn();
    const offA = listen('zilt://hotkey', a);
    listen('zilt://hotkey', b);
    const other = vi.fn();
    listen('zilt://view', other);

    fire('zilt://hotkey', null);
    expect(a).toHaveBeenCalledWith({ event: 'zilt://hotkey', payload: null });
    expect(b).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();

    offA();
    offA();
    fire('zilt://hotkey', null);
    fire('zilt://view', 'settings');
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).toHaveBeenCalledTimes(2);
    expect(other).toHaveBeenCalledWith({ event: 'zilt://view', payload: 'settings' });
    setTransport(null);
  });

  it('keeps delivering when one listener throws', () => {
    const { host, fire } = fakeHost(() => null);
    const t = createWebviewTransport(host);
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const later = vi.fn();
    t.listen('zilt://lock', () => {
      throw new Error('boom');
    });
    t.listen('zilt://lock', later);
    fire('zilt://lock', null);
    expect(later).toHaveBeenCalledTimes(1);
    spy.mockRestore();
  });
});
