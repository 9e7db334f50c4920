// The desktop web view decodes and encodes Base64 with the engine's own codec
// where it has one; here WebKitGTK's (the app's engine, without the JIT as the
// app runs it) and Chromium's run against the same cases as the script codec,
// so the two cannot disagree on what a peer sends. One page script
// (base64.page.ts) runs the cases in each engine.

import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { base64DecodeCases, base64EncodeCases } from '../../src/protocol/base64.cases';
import { bundlePage, findScriptHost, runPage } from './webkitPage';
import { required } from '../required';

const chromiumPath = '/usr/bin/chromium';
const haveChromium = existsSync(chromiumPath);
required(haveChromium, 'the browser suites need /usr/bin/chromium (scripts/setup.sh installs it)');
const scriptHost = findScriptHost();
const haveWebKit = scriptHost !== null && !!process.env.DISPLAY;
required(haveWebKit, 'the WebKit suite needs build/webview_script_host and an X display (make test provides both)');

/** Per case: [the codec as the page uses it, the script codec]. */
type PageResult = { engineCodec: boolean; decoded: [number[], number[]][]; encoded: [string, string][] };

// Bundled once for both engines.
let bundled: Promise<string> | undefined;
const pageScript = () => (bundled ??= bundlePage(resolve(__dirname, 'base64.page.ts')));

const latin1Bytes = (text: string) => Array.from(text, (ch) => ch.charCodeAt(0));

async function inWebKit(script: string): Promise<PageResult> {
  return (await runPage(scriptHost!, script, { JSC_useJIT: 'false' })) as PageResult;
}

async function inChromium(script: string): Promise<PageResult> {
  const browser = await chromium.launch({ executablePath: chromiumPath, args: ['--no-sandbox', '--disable-gpu'] });
  try {
    const page = await browser.newPage();
    await page.addScriptTag({ path: script });
    return JSON.parse(await page.evaluate(() => (window as unknown as { pageResult: string }).pageResult)) as PageResult;
  } finally {
    await browser.close();
  }
}

function engineSuite(name: string, available: boolean, run: (script: string) => Promise<PageResult>): void {
  describe.runIf(available)(`base64 with the engine codec (${name})`, () => {
    let result: PageResult;

    beforeAll(async () => {
      result = await run(await pageScript());
    }, 120_000);

    it('has the engine codec to compare', () => {
      expect(result.engineCodec).toBe(true);
    });

    it.each(base64DecodeCases.map((c, i) => [...c, i] as const))('decodes %s as the script codec does', (_name, _text, latin1, i) => {
      const [engine, script] = result.decoded[i]!;
      expect(engine).toEqual(latin1Bytes(latin1));
      expect(script).toEqual(latin1Bytes(latin1));
    });

    it.each(base64EncodeCases.map((c, i) => [...c, i] as const))('encodes %s as the script codec does', (_name, values, i) => {
      const [engine, script] = result.encoded[i]!;
      expect(engine).toBe(Buffer.from(values).toString('base64'));
      expect(script).toBe(engine);
    });
  });
}

engineSuite('WebKitGTK, as the app runs it', haveWebKit, inWebKit);
engineSuite('Chromium', haveChromium, inChromium);
