// The desktop web view decodes and encodes Base64 with the engine's own codec
// where it has one; here WebKitGTK's (the app's engine, without the JIT as the
// app runs it) and Chromium's run against the same cases as the script codec,
// so the two cannot disagree on what a peer sends.

import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import ts from 'typescript';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { base64DecodeCases, base64EncodeCases } from '../../src/protocol/base64.cases';
import { bundlePage, findScriptHost, runPage } from './webkitPage';

const chromiumPath = '/usr/bin/chromium';
const haveChromium = existsSync(chromiumPath);
if (!haveChromium && process.env.CI) throw new Error('the browser suites need /usr/bin/chromium (scripts/setup.sh installs it)');

const scriptHost = findScriptHost();
const haveWebKit = scriptHost !== null && !!process.env.DISPLAY;
if (!haveWebKit && process.env.CI) throw new Error('the WebKit suite needs build/webview_script_host and an X display (make test provides both)');

const latin1Bytes = (text: string) => Array.from(text, (ch) => ch.charCodeAt(0));

describe.runIf(haveWebKit)('base64 with the engine codec (WebKitGTK, as the app runs it)', () => {
  let result: { engineCodec: boolean; decoded: [number[], number[]][]; encoded: [string, string][] };

  beforeAll(async () => {
    const script = await bundlePage(resolve(__dirname, 'base64.webkit.page.ts'));
    result = (await runPage(scriptHost!, script, { JSC_useJIT: 'false' })) as typeof result;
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

type Codec = Record<'base64Encode' | 'base64EncodeLoop' | 'base64Decode' | 'base64DecodeLoop', (x: unknown) => unknown>;

describe.runIf(haveChromium)('base64 with the engine codec (Chromium)', () => {
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    browser = await chromium.launch({ executablePath: chromiumPath, args: ['--no-sandbox', '--disable-gpu'] });
    page = await browser.newPage();
    const source = readFileSync(resolve(__dirname, '../../src/protocol/base64.ts'), 'utf8');
    const js = ts.transpileModule(source, {
      compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
    }).outputText;
    await page.addScriptTag({
      type: 'module',
      content: `${js}\nglobalThis.codec = { base64Encode, base64EncodeLoop, base64Decode, base64DecodeLoop };`,
    });
    await page.waitForFunction(() => 'codec' in globalThis);
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
  });

  it('has the engine codec to compare', async () => {
    expect(await page.evaluate(() => typeof (Uint8Array as unknown as { fromBase64?: unknown }).fromBase64)).toBe('function');
    expect(await page.evaluate(() => typeof (Uint8Array.prototype as unknown as { toBase64?: unknown }).toBase64)).toBe('function');
  });

  it.each(base64DecodeCases)('decodes %s as the script codec does', async (_name, text, latin1) => {
    const [engine, script] = await page.evaluate((t) => {
      const c = (globalThis as unknown as { codec: Codec }).codec;
      return [Array.from(c.base64Decode(t) as Uint8Array), Array.from(c.base64DecodeLoop(t) as Uint8Array)];
    }, text);
    expect(engine).toEqual(latin1Bytes(latin1));
    expect(script).toEqual(latin1Bytes(latin1));
  });

  it.each(base64EncodeCases)('encodes %s as the script codec does', async (_name, values) => {
    const [engine, script] = await page.evaluate((v) => {
      const c = (globalThis as unknown as { codec: Codec }).codec;
      const bytes = Uint8Array.from(v);
      return [c.base64Encode(bytes), c.base64EncodeLoop(bytes)];
    }, values);
    expect(engine).toBe(Buffer.from(values).toString('base64'));
    expect(script).toBe(engine);
  });
});
