import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { backend } from './shared/backend';
import { events, listen } from './shared/events';
import { errorText } from './shared/errorText';
import { transport, setTransport } from './shared/transport';
import { createWebviewTransport, inWebview } from './shared/webviewTransport';

if (inWebview()) setTransport(createWebviewTransport());

function hasTransport(): boolean {
  try {
    transport();
    return true;
  } catch {
    return false;
  }
}

// Until the screens arrive: the root's reactions to the shell's events, with
// the state as plain text.
function App() {
  const [state, setState] = useState('ready');
  const [version, setVersion] = useState('');

  useEffect(() => {
    if (!hasTransport()) return;
    void transport()
      .appVersion()
      .then(setVersion, () => {});
    const offs = [
      listen(events.hotkey, () => {
        setState('reading');
        backend.showPopup().catch((e) => setState(errorText(e)));
      }),
      listen<{ process?: string; title?: string }>(events.context, ({ payload }) =>
        setState(`context: ${payload?.process || 'unknown'} ${payload?.title ?? ''}`.trim()),
      ),
      listen<string>(events.view, ({ payload }) => setState(`view: ${payload}`)),
      listen(events.lock, () => setState('locked')),
    ];
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') void backend.hidePopup();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      offs.forEach((off) => off());
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  return (
    <main
      class="panel"
      style="box-sizing:border-box;height:100vh;margin:0;padding:24px;border-radius:16px;background:#16233e;color:#f3ead8;font:15px system-ui,sans-serif"
    >
      <h1 style="margin:0 0 8px;font-size:22px;color:#cda152">Zilt Security</h1>
      <p id="state">{state}</p>
      <p style="opacity:.6">{version && `version ${version}`}</p>
    </main>
  );
}

document.documentElement.style.background = 'transparent';
document.body.style.margin = '0';
document.body.style.background = 'transparent';
render(<App />, document.getElementById('app')!);
