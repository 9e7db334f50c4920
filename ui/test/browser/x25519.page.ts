// Draws X25519 keys inside a browser engine, the first draw of each starting
// with a byte that clamps to zero, and reports whether the engine takes them;
// x25519.browser.test.ts reads the result.

import { randomBytes, setRandomSource } from '../../src/protocol/random';
import { generateX25519SecretKey, x25519PublicKey } from '../../src/protocol/x25519';

const outcomes: string[] = [];
void (async () => {
  for (const first of [0x00, 0x05]) {
    let draws = 0;
    const restore = setRandomSource((n) => {
      const bytes = crypto.getRandomValues(new Uint8Array(n));
      if (draws++ === 0) bytes[0] = first;
      return bytes;
    });
    try {
      const key = generateX25519SecretKey();
      outcomes.push(`${(await x25519PublicKey(key)).length} bytes`);
    } catch (err) {
      outcomes.push(String(err));
    } finally {
      restore();
    }
  }
  randomBytes(1); // the engine's own source is back
  (window as unknown as { pageResult: string }).pageResult = JSON.stringify(outcomes);
  document.title = 'done';
})();
