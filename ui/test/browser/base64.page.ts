// Runs the Base64 cases inside a browser engine with the codec as the page uses
// it and with the script codec; base64.browser.test.ts compares the results.

import { base64Decode, base64DecodeLoop, base64Encode, base64EncodeLoop } from '../../src/protocol/base64';
import { base64DecodeCases, base64EncodeCases } from '../../src/protocol/base64.cases';

const engineCodec =
  typeof (Uint8Array as { fromBase64?: unknown }).fromBase64 === 'function' &&
  typeof (Uint8Array.prototype as { toBase64?: unknown }).toBase64 === 'function';

(window as unknown as { pageResult: string }).pageResult = JSON.stringify({
  engineCodec,
  decoded: base64DecodeCases.map(([, text]) => [Array.from(base64Decode(text)), Array.from(base64DecodeLoop(text))]),
  encoded: base64EncodeCases.map(([, values]) => [base64Encode(Uint8Array.from(values)), base64EncodeLoop(Uint8Array.from(values))]),
});
document.title = 'done';
