// Every screen and phase of the popup, drawn by Chromium from the built
// bundle in light and dark. The page runs its own web view transport against
// a fake native side; pairing and requests are answered by the phone
// simulator's code over an in-memory relay. The pictures land in
// build/test-artifacts/screens for a person to look at; the checks here make
// sure none is blank and that the pairing QR reads back as the code shown.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { PNG } from 'pngjs';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { pairAsMaster } from '../../../phone/src/pair';
import { serve, type Policy } from '../../../phone/src/serve';
import { base64Encode, randomBytes, toHex, type RosterEntry, type SessionKeys } from '../../src/protocol/index';
import { FakeNative } from './fakeNative';
import { required } from '../required';

const uiDir = resolve(__dirname, '../..');
const repoDir = resolve(uiDir, '..');
const chromiumPath = '/usr/bin/chromium';
const artifacts = process.env.ZILT_ARTIFACTS ?? join(repoDir, 'build', 'test-artifacts', 'screens');
const haveTools = existsSync(chromiumPath) && commandExists('zbarimg');
required(haveTools, 'the screen suite needs /usr/bin/chromium and zbarimg (scripts/setup.sh installs both)');

function commandExists(name: string): boolean {
  try {
    execFileSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/** The content-security policy the app sends with its page, read from the native source so the two cannot drift. */
function appPolicy(): string {
  const files: string[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (/\.(hpp|cpp|h)$/.test(name)) files.push(path);
    }
  };
  walk(join(repoDir, 'src'));
  for (const file of files) {
    const text = readFileSync(file, 'utf8');
    if (!text.includes("default-src 'self'")) continue;
    // The policy is written as adjacent C string literals.
    const start = text.lastIndexOf('"', text.indexOf("default-src 'self'"));
    const literals = text.slice(start).match(/^("(?:[^"\\]|\\.)*"\s*)+/);
    if (literals) return [...literals[0].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]).join('');
  }
  throw new Error('no content-security policy found in src/');
}

const types: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.svg': 'image/svg+xml',
};

function serveDir(dir: string, policy: string): Promise<Server> {
  const server = createServer((req, res) => {
    const path = resolve(dir, '.' + decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname));
    const file = path.endsWith('/') || path === dir ? join(dir, 'index.html') : path;
    // The web view asks for no icon; Chromium does.
    if (req.url === '/favicon.ico') {
      res.writeHead(204).end();
      return;
    }
    if (!file.startsWith(dir) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': types[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': policy,
      'X-Content-Type-Options': 'nosniff',
    });
    res.end(readFileSync(file));
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

/** A paired desktop and phone: the two roster entries of one session. */
function pairedEntries(): { desktopSide: RosterEntry; phoneSide: RosterEntry } {
  const sessionKeys: SessionKeys = {
    masterToSlave: base64Encode(randomBytes(32)),
    slaveToMaster: base64Encode(randomBytes(32)),
    transcriptHash: toHex(randomBytes(32)),
  };
  const sessionId = toHex(randomBytes(32));
  const common = { sessionId, sessionKeys, capabilities: undefined as never, pairedAt: 1 };
  return {
    desktopSide: { ...common, deviceId: '7f3a9c21d04e85b6', publicKey: base64Encode(randomBytes(32)), label: 'My phone', role: 'master' } as RosterEntry,
    phoneSide: { ...common, deviceId: '1c9e04aa5b7d3f20', publicKey: base64Encode(randomBytes(32)), label: 'Desktop', role: 'slave' } as RosterEntry,
  };
}

const vault = [
  { match: 'github.com', title: 'GitHub', username: 'octo@example.com', password: 'correct horse battery staple', totp: 'JBSWY3DPEHPK3PXP' },
  { match: 'example.org', title: 'Example', username: 'ex', password: 'hunter2' },
];

type Theme = 'light' | 'dark';

interface Shot {
  file: string;
  png: PNG;
}

describe.skipIf(!haveTools)('screens in Chromium', { timeout: 120_000 }, () => {
  let browser: Browser;
  let server: Server;
  let base: string;
  let distDir: string;
  const phones: AbortController[] = [];
  const themes: Theme[] = ['light', 'dark'];

  beforeAll(async () => {
    distDir = mkdtempSync(join(tmpdir(), 'zilt-ui-dist-'));
    await build({ root: uiDir, configFile: join(uiDir, 'vite.config.ts'), logLevel: 'error', build: { outDir: distDir, emptyOutDir: true } });
    server = await serveDir(distDir, appPolicy());
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
    browser = await chromium.launch({ executablePath: chromiumPath, args: ['--no-sandbox', '--disable-gpu', '--font-render-hinting=none'] });
    mkdirSync(artifacts, { recursive: true });
  }, 120_000);

  afterAll(async () => {
    phones.forEach((p) => p.abort());
    await browser?.close();
    await new Promise((ok) => (server ? server.close(ok) : ok(null)));
    if (distDir) rmSync(distDir, { recursive: true, force: true });
  });

  /** Opens the popup page against `native`; page errors and policy violations fail the test. */
  async function open(native: FakeNative, recent: string[] = []): Promise<{ page: Page; problems: string[] }> {
    const context = await browser.newContext({ viewport: { width: 408, height: 566 }, colorScheme: 'light', deviceScaleFactor: 1 });
    const page = await context.newPage();
    const problems: string[] = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    page.on('console', (m) => {
      if (m.type() === 'error') problems.push(m.text());
    });
    await page.exposeFunction('__fakeNative', (json: string) => native.handle(JSON.parse(json)).then((v) => JSON.stringify(v)));
    await page.addInitScript((recentSites: string[]) => {
      localStorage.setItem('zilt.recent', JSON.stringify(recentSites));
      // The page's view of the fake native side, as WebKit would expose it.
      const page = window as unknown as {
        __fakeNative(json: string): Promise<string>;
        webkit: { messageHandlers: { zilt: { postMessage(m: unknown): Promise<unknown> } } };
      };
      const post = (m: unknown) => page.__fakeNative(JSON.stringify(m)).then((t: string) => JSON.parse(t));
      page.webkit = { messageHandlers: { zilt: { postMessage: post } } };
    }, recent);
    await page.goto(base);
    return { page, problems };
  }

  async function emit(page: Page, event: string, payload: unknown = null) {
    await page.evaluate(
      ([e, p]) => (window as unknown as { __ziltEvent(name: string, payload: unknown): void }).__ziltEvent(e, p),
      [event, payload] as const,
    );
  }

  /** The page as it stands, once with the system in light and once in dark; returns the light picture. */
  async function shot(page: Page, name: string): Promise<Shot> {
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    const shots: Shot[] = [];
    for (const theme of themes) {
      await page.emulateMedia({ colorScheme: theme });
      const file = join(artifacts, `${name}-${theme}.png`);
      const buffer = await page.screenshot({ path: file, omitBackground: true, animations: 'disabled' });
      const png = PNG.sync.read(buffer);
      expectDrawn(png, file);
      shots.push({ file, png });
    }
    await page.emulateMedia({ colorScheme: 'light' });
    return shots[0]!;
  }

  /** A drawn popup: most of the window is panel, and it holds more than a couple of colours. */
  function expectDrawn(png: PNG, file: string) {
    let opaque = 0;
    const colours = new Set<number>();
    for (let i = 0; i < png.data.length; i += 4) {
      if (png.data[i + 3]! > 200) {
        opaque++;
        colours.add((png.data[i]! << 16) | (png.data[i + 1]! << 8) | png.data[i + 2]!);
      }
    }
    const pixels = png.width * png.height;
    expect(opaque / pixels, `${file}: panel coverage`).toBeGreaterThan(0.8);
    expect(colours.size, `${file}: colours`).toBeGreaterThan(20);
  }

  function startPhone(native: FakeNative, phoneSide: RosterEntry, policy: Policy) {
    const stop = new AbortController();
    phones.push(stop);
    void serve({ transport: native.relay, desktops: async () => [phoneSide], vault, policy, delayMs: 0, signal: stop.signal, log: () => {} });
    return stop;
  }

  function pairedNative(): { native: FakeNative; phoneSide: RosterEntry } {
    const { desktopSide, phoneSide } = pairedEntries();
    const native = new FakeNative(base64Encode(randomBytes(32)));
    native.roster = JSON.stringify([desktopSide]);
    return { native, phoneSide };
  }

  it('pairing: code, QR that reads back, comparison code, mismatch, confirm', async () => {
    const native = new FakeNative(base64Encode(randomBytes(32)));
    let release!: () => void;
    const keyHeld = new Promise<void>((ok) => (release = ok));
    native.on('device_public_key', async () => (await keyHeld, native.devicePublicKey));
    const { page, problems } = await open(native);

    await page.getByRole('heading', { name: 'Pair with your phone' }).waitFor();
    await shot(page, 'pairing-1-preparing');
    release();

    await page.getByRole('img', { name: 'pairing QR' }).waitFor();
    await page.getByText('Waiting for your phone…').waitFor();
    const { file } = await shot(page, 'pairing-2-code');
    const shown = (await page.locator('.code').textContent()) ?? '';
    const read = execFileSync('zbarimg', ['--raw', '-q', file], { encoding: 'utf8' }).trim();
    expect(read).toMatch(new RegExp('^ZILT-PAIR2:' + shown.replace('-', '') + ':[0-9A-F]{64}$'));
    expect(native.saidReady).toBe(true);

    // The phone pairs from what it read off the screen.
    const phone = pairAsMaster(read, { transport: native.relay, devicePublicKey: base64Encode(randomBytes(32)) });
    const { sas, protocol } = await phone;
    expect(protocol).toBe(2);
    await page.getByText('Yes, it matches').waitFor();
    expect(await page.locator('.sas').textContent()).toBe(sas);
    expect(await page.getByText('older pairing method').count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Yes, it matches');
    await shot(page, 'pairing-3-confirm');

    await page.keyboard.press('Enter');
    await page.getByText('Linked to My phone').waitFor();
    expect(JSON.parse(native.roster)).toHaveLength(1);
    await shot(page, 'request-1-paired');

    // A fresh start, the code typed into a phone that shows another code: the screen says the
    // phone paired by the older method, and the person says the codes differ.
    native.roster = '[]';
    await page.reload();
    await page.getByRole('img', { name: 'pairing QR' }).waitFor();
    const second = (await page.locator('.code').textContent()) ?? '';
    void pairAsMaster(second, { transport: native.relay, devicePublicKey: base64Encode(randomBytes(32)) }).catch(() => {});
    await page.getByText('This phone uses the older pairing method.').waitFor();
    await shot(page, 'pairing-3-older-method');
    await page.getByText('No / not sure').click();
    await page.getByText('Start a new code').waitFor();
    expect(native.roster).toBe('[]');
    await shot(page, 'pairing-4-mismatch');
    expect(problems).toEqual([]);
  });

  it('request: idle, reading, input, waiting, approved with its code, revealed', async () => {
    const { native, phoneSide } = pairedNative();
    const { page, problems } = await open(native, ['github.com', 'example.org', 'slack']);
    await page.getByText('Linked to My phone').waitFor();
    await shot(page, 'request-2-idle');

    await emit(page, 'zilt://hotkey');
    await page.getByText('Checking what you’re on…').waitFor();
    await shot(page, 'request-3-reading');

    await emit(page, 'zilt://view', 'get');
    await page.getByText('Type the site or app you need a login for.').waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'query');
    await shot(page, 'request-4-input');

    await page.keyboard.type('github.com');
    await page.keyboard.press('Enter');
    await page.getByText('Approve on your phone').waitFor();
    await shot(page, 'request-5-requesting');

    const phone = startPhone(native, phoneSide, 'approve');
    await page.getByText('Two-factor code').waitFor();
    await page.locator('.otp').waitFor();
    expect(await page.locator('.otp').textContent()).toMatch(/^\d{3} \d{3}$/);
    expect(native.calls.filter((c) => c.cmd === 'copy_secret').map((c) => c.args.value)).toEqual(['correct horse battery staple']);
    await shot(page, 'request-6-approved');

    await page.getByRole('button', { name: 'Show password' }).click();
    await page.getByText('correct horse battery staple').waitFor();
    await page.getByRole('button', { name: 'Copy username' }).click();
    await page.getByText('Username copied — clears shortly.').waitFor();
    await shot(page, 'request-7-revealed');
    phone.abort();
    expect(problems).toEqual([]);
  });

  it('request: a site guessed from the title says so and leads to the page-address setting', async () => {
    const { native } = pairedNative();
    const { page, problems } = await open(native, []);
    await page.getByText('Linked to My phone').waitFor();
    await emit(page, 'zilt://hotkey');
    await emit(page, 'zilt://context', { process: 'firefox', title: 'Sign in · Example Bank', url: null });
    await page.getByText('Guessed from the window title').waitFor();
    expect(await page.locator('.waiting b').textContent()).toBe('bank');
    await shot(page, 'request-5-guessed-from-title');
    await page.getByRole('button', { name: 'Read page addresses from browsers' }).click();
    const box = page.getByRole('checkbox', { name: 'Read page addresses from browsers' });
    await box.scrollIntoViewIfNeeded();
    expect(await box.isChecked()).toBe(false);
    await box.check();
    expect(native.settings.read_page_addresses).toBe(true);
    await shot(page, 'settings-3-page-addresses');
    expect(problems).toEqual([]);
  });

  it('request: declined, no login, failure', async () => {
    const { native, phoneSide } = pairedNative();
    const { page, problems } = await open(native, ['github.com', 'example.org']);
    await page.getByText('Linked to My phone').waitFor();
    const ask = async (site: string) => {
      await emit(page, 'zilt://view', 'get');
      await page.locator('input[name=query]').fill(site);
      await page.keyboard.press('Enter');
    };

    let phone = startPhone(native, phoneSide, 'deny');
    await ask('github.com');
    await page.getByText('Declined on your phone.').waitFor();
    await shot(page, 'request-8-declined');
    phone.abort();

    phone = startPhone(native, phoneSide, 'not-found');
    await ask('gitlab.com');
    await page.getByText('No login for “gitlab.com” on your phone.').waitFor();
    await shot(page, 'request-9-not-found');
    phone.abort();

    native.on('relay_send', () => {
      throw { kind: 'relay', message: 'relay: could not connect to 127.0.0.1:3100' };
    });
    await ask('github.com');
    await page.getByText('could not connect to 127.0.0.1:3100').waitFor({ timeout: 10_000 });
    await shot(page, 'request-10-error');
    expect(problems).toEqual([]);
  });

  it('request: no response within the answer time (page clock)', async () => {
    const { native } = pairedNative();
    const { page } = await open(native);
    await page.clock.install();
    await page.reload();
    await page.getByText('Linked to My phone').waitFor();
    await emit(page, 'zilt://view', 'get');
    await page.locator('input[name=query]').fill('github.com');
    await page.keyboard.press('Enter');
    await page.getByText('Approve on your phone').waitFor();
    await page.clock.fastForward(151_000);
    await page.clock.fastForward(1_000);
    await page.getByText('No response — is Zilt open on your phone?').waitFor();
    await shot(page, 'request-11-timeout');
  });

  it('settings and the update banner', async () => {
    const { native, phoneSide } = pairedNative();
    native.update = { state: 'ready', version: '1.5.0' };
    native.on('set_hotkey', () => 'Ctrl+Alt+Backslash');
    const { page, problems } = await open(native, ['github.com']);
    await page.getByText('Version 1.5.0 is ready to install.').waitFor();
    await shot(page, 'banner-1-ready');

    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByText('Version 1.4.0. Zilt checks for updates on its own and asks before restarting.').waitFor();
    await page.getByRole('button', { name: 'Later' }).click();
    await shot(page, 'settings-1');

    const phone = startPhone(native, phoneSide, 'approve');
    await page.getByRole('button', { name: 'Test link' }).click();
    await page.getByText('Link is live ✓').waitFor();
    phone.abort();
    await page.getByRole('button', { name: 'Ctrl+Alt+P' }).click();
    await page.getByText('Taken — using Ctrl+Alt+\\.').waitFor();
    expect(native.settings.hotkey).toBe('Ctrl+Alt+Backslash');
    await emit(page, 'zilt://update', { state: 'failed', message: 'The download did not match its signature.' });
    await page.getByRole('button', { name: 'Try again' }).waitFor();
    await shot(page, 'settings-2-link-hotkey-failed-update');

    await emit(page, 'zilt://update', { state: 'checking' });
    await page.getByText('Checking for updates…').waitFor();
    await shot(page, 'banner-2-checking');
    await emit(page, 'zilt://update', { state: 'current', version: '1.4.0' });
    await page.getByText('Zilt is up to date (version 1.4.0).').waitFor();
    await shot(page, 'banner-3-current');
    expect(problems).toEqual([]);
  });
});
