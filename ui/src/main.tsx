import { render } from 'preact';
import { PopupRoot } from './screens/index';
import { beginEarlyPairing } from './screens/pairing/earlyPairing';
import { transport, setTransport } from './shared/transport';
import { createWebviewTransport, inWebview } from './shared/webviewTransport';
import './styles/root.css';

if (inWebview()) setTransport(createWebviewTransport());

function hasTransport(): boolean {
  try {
    transport();
    return true;
  } catch {
    return false;
  }
}

const app = document.getElementById('app')!;
if (hasTransport()) {
  void beginEarlyPairing();
  render(<PopupRoot />, app);
} else {
  // Opened outside the desktop app (a plain browser): nothing to talk to.
  render(
    <main class="panel">
      <p id="state" style="margin:16px">This page runs inside Zilt desktop.</p>
    </main>,
    app,
  );
}
