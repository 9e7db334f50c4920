// X25519 in the web engine the desktop app runs (WebKitGTK, without the JIT as
// the app runs it): its WebCrypto refuses a private key whose first byte is
// zero, so a pairing code drawn with such a key could not be prepared. Every
// key the generator hands out must import there.

import { resolve } from 'node:path';
import { expect, it } from 'vitest';
import { required } from '../required';
import { bundlePage, findScriptHost, runPage } from './webkitPage';

const scriptHost = findScriptHost();
const haveWebKit = scriptHost !== null && !!process.env.DISPLAY;
required(haveWebKit, 'the WebKit suite needs build/webview_script_host and an X display (make test provides both)');

it.runIf(haveWebKit)('every generated key imports in WebKitGTK, also when a draw starts with a byte that clamps to zero', async () => {
  const script = await bundlePage(resolve(__dirname, 'x25519.page.ts'));
  expect(await runPage(scriptHost!, script, { JSC_useJIT: 'false' })).toEqual(['32 bytes', '32 bytes']);
}, 120_000);
