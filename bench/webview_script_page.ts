// The popup's script work that could feel a missing JIT, timed inside the web
// view: the pairing QR (the app's own renderer, first and second time) and
// Base64 of a clipboard image as large as clipboard sync shares, with the
// script codec and with the engine's own. Reports as ui/test/browser/webkitPage.ts reads it.

import { base64Decode, base64DecodeLoop, base64Encode, base64EncodeLoop } from '../ui/src/protocol/base64';
import { drawPairingCode, displayPairingCode, pairingQrText } from '../ui/src/protocol/pairingCode';
import { renderQr } from '../ui/src/screens/pairing/qr';

const IMAGE_BYTES = 3 * 1024 * 1024;

async function timed<T>(work: () => T | Promise<T>): Promise<number> {
  const start = performance.now();
  await work();
  return performance.now() - start;
}

async function run(): Promise<Record<string, number | boolean>> {
  const qrFirst = await timed(() => renderQr(pairingQrText(displayPairingCode(drawPairingCode()))));
  const qrSecond = await timed(() => renderQr(pairingQrText(displayPairingCode(drawPairingCode()))));
  const image = new Uint8Array(IMAGE_BYTES);
  crypto.getRandomValues(image.subarray(0, 65536));
  for (let i = 65536; i < image.length; i += 65536) image.copyWithin(i, 0, 65536);
  const text = base64EncodeLoop(image);
  return {
    engineCodec: typeof (Uint8Array as { fromBase64?: unknown }).fromBase64 === 'function',
    qrFirstMs: qrFirst,
    qrSecondMs: qrSecond,
    encodeScriptMs: await timed(() => base64EncodeLoop(image)),
    encodeMs: await timed(() => base64Encode(image)),
    decodeScriptMs: await timed(() => base64DecodeLoop(text)),
    decodeMs: await timed(() => base64Decode(text)),
  };
}

function report(result: unknown): void {
  (window as unknown as { pageResult: string }).pageResult = JSON.stringify(result);
  document.title = 'done';
}

run().then(report, (e) => report({ error: String(e) }));
