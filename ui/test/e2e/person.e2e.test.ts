// The real zilt-desktop as a person uses it, under Xvfb with the real Secret
// Service, the real relay on loopback and the phone simulator: read the QR
// off the screen, pair the phone with it, compare the codes, confirm with the
// keyboard, press the hotkey, ask, let the phone approve, find the password on
// the X clipboard and see it cleared after the delay; then a phone that
// declines, and a reset through the web view's own confirm dialog. What the
// screen says is read as a screen reader reads it (AT-SPI), not from the page.

import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { closeSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { PNG } from 'pngjs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startPhone, type PhoneProcess } from '../../../phone/test/phoneProcess';
import { startRelay, type StartedProcess } from '../bridgeTransport';
import { required } from '../required';
import { reportFailures } from './onFailure';

const build = resolve(__dirname, '../../../build');
const program = (name: string) => join(build, name);
const tools = ['xdotool', 'zbarimg', 'xclip', 'secret-tool', 'firefox-esr', 'chromium'];
const screenReader = resolve(__dirname, 'screen_reader.py');
const hasScreenReader = (() => {
  try {
    execFileSync('/usr/bin/python3', ['-c', "import gi; gi.require_version('Atspi', '2.0')"], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();
const have = (name: string) => {
  try {
    execFileSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};
const ready =
  ['zilt-desktop', 'zilt-relay', 'zilt-cli', 'zilt-screenshot', 'zilt-activate'].every((p) => existsSync(program(p))) &&
  tools.every(have) &&
  hasScreenReader &&
  !!process.env.DISPLAY &&
  !!process.env.DBUS_SESSION_BUS_ADDRESS;
required(ready, `the person suite needs the built programs, a display, a Secret Service, ${tools.join(', ')} and python3-gi with gir1.2-atspi-2.0`);

/** A page on loopback whose title names another site. */
async function servePage(title: string): Promise<{ server: Server; host: string; url: string }> {
  const server = createServer((_req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head><body><h1>${title}</h1><input name="user"></body></html>`);
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const host = `127.0.0.1:${(server.address() as AddressInfo).port}`;
  return { server, host, url: `http://${host}/login?next=%2Fhome` };
}

/** A browser in a process group of its own (browsers start many processes), with a profile of its own; its output goes to `log`. */
function startBrowser(name: 'firefox-esr' | 'chromium', profile: string, url: string, log: string): () => Promise<void> {
  mkdirSync(profile, { recursive: true });
  let args: string[];
  if (name === 'firefox-esr') {
    writeFileSync(
      join(profile, 'user.js'),
      ['browser.aboutwelcome.enabled', 'datareporting.policy.dataSubmissionEnabled', 'toolkit.telemetry.reportingpolicy.firstRun', 'browser.shell.checkDefaultBrowser', 'app.update.enabled']
        .map((pref) => `user_pref("${pref}", false);\n`)
        .join('') + 'user_pref("browser.startup.homepage_override.mstone", "ignore");\n',
    );
    args = ['-profile', profile, url];
  } else {
    // Chromium serves its pages to the accessibility bus only with its own switch.
    args = ['--no-sandbox', `--user-data-dir=${profile}`, '--force-renderer-accessibility', '--no-first-run', '--no-default-browser-check', '--disable-gpu', '--password-store=basic', url];
  }
  const output = openSync(log, 'w');
  const child = spawn(name, args, { stdio: ['ignore', output, output], detached: true });
  closeSync(output);
  return async () => {
    const ended = new Promise((r) => child.once('exit', r));
    try {
      process.kill(-child.pid!, 'SIGKILL');
    } catch {
      // Already gone.
    }
    await ended;
  };
}

const cli = (cmd: string, args?: unknown) =>
  JSON.parse(execFileSync(program('zilt-cli'), ['invoke', cmd, ...(args === undefined ? [] : [JSON.stringify(args)])], { encoding: 'utf8' }) || 'null');
const run = (cmd: string, args: string[]) => {
  try {
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 10_000 }).trim();
  } catch {
    return '';
  }
};
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function eventually<T>(what: string, probe: () => T | Promise<T>, limitMs = 30_000): Promise<NonNullable<T>> {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (value) return value as NonNullable<T>;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(250);
  }
}

/** The popup's X window: title "Zilt Security", class zilt-desktop. */
function popupWindow(): string {
  for (const id of run('xdotool', ['search', '--name', '^Zilt Security$']).split('\n').filter(Boolean)) {
    if (run('xprop', ['-id', id, 'WM_CLASS']).includes('"zilt-desktop"')) return id;
  }
  return '';
}

interface Seen {
  role: string;
  name: string;
  text: string;
  showing: boolean;
  focused: boolean;
  box: [number, number, number, number];
}

/** The app under test. */
let desktop: ChildProcess | undefined;

/** What a screen reader finds in the app right now; nothing while the app does not answer it. */
function seen(): Seen[] {
  const out = desktop?.pid ? run(screenReader, [String(desktop.pid)]) : '';
  return out ? (JSON.parse(out) as Seen[]) : [];
}
const says = (nodes: Seen[], text: string) => nodes.some((n) => n.showing && (n.text.includes(text) || n.name.includes(text)));
const button = (nodes: Seen[], name: string) => nodes.find((n) => n.showing && n.role === 'push button' && n.name === name);

/** Clicks the middle of what the screen reader shows there, as a person with a mouse would. */
function clickAt([x, y, w, h]: Seen['box']) {
  run('xdotool', ['mousemove', String(x + Math.floor(w / 2)), String(y + Math.floor(h / 2)), 'click', '1']);
}
async function click(name: string) {
  clickAt((await eventually(`the button "${name}"`, () => button(seen(), name))).box);
}

/** Mean brightness (0–255) of a 10 × 10 patch of a screenshot. */
function brightness(file: string, x0: number, y0: number): number {
  const png = PNG.sync.read(readFileSync(file));
  let sum = 0;
  for (let y = y0; y < y0 + 10; y++) {
    for (let x = x0; x < x0 + 10; x++) {
      const i = (y * png.width + x) * 4;
      sum += (png.data[i]! + png.data[i + 1]! + png.data[i + 2]!) / 3;
    }
  }
  return sum / 100;
}

/** Share of the pixels in a box that differ between two screenshots. */
function changedShare(a: string, b: string, [x0, y0, w, h]: Seen['box']): number {
  const [pa, pb] = [PNG.sync.read(readFileSync(a)), PNG.sync.read(readFileSync(b))];
  let changed = 0;
  for (let y = y0; y < y0 + h; y++) {
    for (let x = x0; x < x0 + w; x++) {
      const i = (y * pa.width + x) * 4;
      if (Math.abs(pa.data[i]! - pb.data[i]!) + Math.abs(pa.data[i + 1]! - pb.data[i + 1]!) + Math.abs(pa.data[i + 2]! - pb.data[i + 2]!) > 24) changed++;
    }
  }
  return changed / (w * h);
}

const vault = [{ match: 'github.com', title: 'GitHub', username: 'octo@example.com', password: 'correct horse battery staple', totp: 'JBSWY3DPEHPK3PXP' }];

describe.skipIf(!ready)('the desktop app as a person uses it', { timeout: 180_000 }, () => {
  let relay: StartedProcess;
  let desktopLog = '';
  let dir: string;
  let phoneState = '';
  let popup = '';
  const artifacts = join(build, 'test-artifacts');
  /** The screen now, in this run's own folder (read back by the cases), and a copy kept among the artifacts. */
  const shot = (name: string) => {
    const file = join(dir, `${name}.png`);
    run(program('zilt-screenshot'), [file]);
    if (existsSync(file)) copyFileSync(file, join(artifacts, `person-${name}.png`));
    return file;
  };
  reportFailures(() => ({
    logs: { 'zilt-desktop': desktopLog, 'zilt-relay': relay?.stderr() },
    screenshot: (name) => (shot(name), join(artifacts, `person-${name}.png`)),
  }));
  const storedRoster = () => run('secret-tool', ['lookup', 'service', 'com.vudiririzere.desktop', 'account', 'roster']);
  const storedSettings = (): Record<string, unknown> | null => {
    const text = run('secret-tool', ['lookup', 'service', 'com.vudiririzere.desktop', 'account', 'settings']);
    return text ? (JSON.parse(text) as Record<string, unknown>) : null;
  };
  /** The phone answers as `policy` says while `body` runs. */
  async function withPhoneServing(policy: string, body: (phone: PhoneProcess) => Promise<void>) {
    const serve = startPhone(['--relay', relay.url, '--state', phoneState, 'serve', '--vault', join(dir, 'vault.json'), '--policy', policy]);
    try {
      await serve.waitForLine(new RegExp(`Serving 1 desktop\\(s\\) with policy ${policy}`));
      await body(serve);
    } finally {
      serve.child.kill('SIGTERM');
      await serve.exited;
    }
  }
  /** Hotkey, then ask for a site, until `done` holds (the first press may land while the page settles). */
  async function askFor(site: string, what: string, done: () => boolean | Promise<boolean>) {
    await eventually(what, async () => {
      run('xdotool', ['key', 'ctrl+alt+f']);
      await sleep(1500);
      run('xdotool', ['key', '--window', popup, 'ctrl+a']);
      run('xdotool', ['type', '--window', popup, '--delay', '30', site]);
      run('xdotool', ['key', '--window', popup, 'Return']);
      return eventually(what, done, 6_000).catch(() => false);
    });
  }

  beforeAll(async () => {
    mkdirSync(artifacts, { recursive: true });
    dir = mkdtempSync(join(tmpdir(), 'zilt-person-'));
    writeFileSync(join(dir, 'vault.json'), JSON.stringify(vault));
    relay = await startRelay({ args: ['--hold-ms', '300'] });
    cli('reset_all');
    cli('settings_save', { next: { ...cli('settings_load'), relay_url: relay.url, clipboard_clear_secs: 4, start_on_login: false } });
    desktop = spawn(program('zilt-desktop'), [], { stdio: ['ignore', 'ignore', 'pipe'] });
    desktop.stderr!.on('data', (c: Buffer) => (desktopLog += c.toString()));
  });

  afterAll(async () => {
    const app = desktop;
    if (app && app.exitCode === null) {
      const ended = new Promise((r) => app.once('exit', r));
      app.kill('SIGTERM');
      await ended;
    }
    await relay?.stop();
    try {
      cli('reset_all');
    } catch {
      // The keyring session may already be gone.
    }
  });

  it('pairs from the QR on screen, asks on the hotkey, and the password reaches the clipboard and leaves it', async () => {
    // Nothing stored: the popup shows the pairing QR. Read it off the screen.
    // The QR carries the code and the desktop's commitment to its hello.
    const qr = await eventually('a QR code on the screen', () => run('zbarimg', ['--raw', '-q', shot('1-pairing')]));
    expect(qr).toMatch(/^ZILT-PAIR2:[0-9A-Z]{8}:[0-9A-F]{64}$/);
    // The code a person would type instead is the QR's.
    const typed = await eventually('the pairing code read out', () => seen().find((n) => n.name.startsWith('pairing code '))?.text);
    expect(typed.replace('-', '')).toBe(qr.slice('ZILT-PAIR2:'.length, 'ZILT-PAIR2:'.length + 8));

    phoneState = join(dir, 'phone.json');
    const pair: PhoneProcess = startPhone(['--relay', relay.url, '--state', phoneState, 'pair', qr]);
    await pair.waitForLine(/Pairing protocol: 2\n/, 30_000);
    const [, sas] = await pair.waitForLine(/Comparison code: (\d{6})/, 30_000);

    // The screen shows the phone's comparison code, and the confirm button holds the focus.
    const onScreen = await eventually('the comparison code on screen', () => {
      const nodes = seen();
      const code = nodes.find((n) => n.showing && /^\d{6}$/.test(n.text.trim()));
      return code && button(nodes, 'Yes, it matches')?.focused ? code.text.trim() : undefined;
    });
    expect(onScreen).toBe(sas);
    expect(says(seen(), 'older pairing method')).toBe(false);
    shot('2-confirm');
    popup = await eventually('the popup window', popupWindow);
    run('xdotool', ['key', '--window', popup, 'Return']);
    expect((await pair.exited).code).toBe(0);

    const roster = await eventually('the roster in the Secret Service', storedRoster);
    expect(JSON.parse(roster)).toEqual([expect.objectContaining({ role: 'master', label: 'My phone', protocol: 2 })]);
    await eventually('"Linked to My phone" on screen', () => says(seen(), 'Linked to My phone'));

    // The phone answers; the person presses the hotkey and asks for a site.
    await withPhoneServing('approve', async () => {
      const clipboard = () => run('xclip', ['-o', '-selection', 'clipboard']);
      await askFor('github.com', 'the password on the clipboard', () => clipboard() === vault[0]!.password);
      const placed = Date.now();
      const targets = run('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS']);
      expect(targets).toContain('x-kde-passwordManagerHint');
      // The screen follows the clipboard: wait for it rather than read it at once.
      await eventually('the user name on screen', () => says(seen(), vault[0]!.username));
      shot('3-approved');
      // It stays for the delay of the settings record (4 s), then goes. The password was placed at
      // most one probe (0.25 s) and the hotkey's own wait before `placed` was taken.
      let lastSeen = placed;
      await eventually('the clipboard cleared', () => {
        if (clipboard() !== vault[0]!.password) return true;
        lastSeen = Date.now();
        return false;
      }, 15_000);
      const cleared = Date.now();
      expect(lastSeen - placed, 'still on the clipboard until shortly before the delay ends').toBeGreaterThanOrEqual(2_500);
      expect(cleared - placed, 'gone once the delay passed').toBeLessThan(4_000 + 3_000);
    });
    expect(desktopLog).not.toMatch(/CRITICAL|Segmentation/);
  });

  it('says so when the phone declines, and copies nothing', async () => {
    expect(popup, 'needs the paired app of the first case').not.toBe('');
    // What the person had copied before asking stays: a denial copies nothing over it.
    const before = `copied by the person ${Date.now()}`;
    execFileSync('xclip', ['-i', '-selection', 'clipboard'], { input: before, stdio: ['pipe', 'ignore', 'ignore'], timeout: 10_000 });
    await eventually('the text the person copied', () => run('xclip', ['-o', '-selection', 'clipboard']) === before);
    await withPhoneServing('deny', async () => {
      await askFor('github.com', 'the denial on screen', () => says(seen(), 'Declined on your phone.'));
    });
    shot('4-declined');
    expect(run('xclip', ['-o', '-selection', 'clipboard'])).toBe(before);
    expect(desktopLog).not.toMatch(/CRITICAL|Segmentation/);
  });

  it('with page addresses on, asks the phone for the host of the page in front, not the site its title names', async () => {
    expect(storedRoster(), 'needs the paired app of the first case').not.toBe('');
    run('xdotool', ['key', 'ctrl+alt+f']);
    await click('Settings');
    // The switch is at the foot of the settings: scroll to it as a person would, with the wheel over the panel.
    const reading = await eventually('the page-address switch', () => {
      const nodes = seen();
      const found = nodes.find((n) => n.showing && n.role === 'check box' && n.name.includes('Read page addresses from browsers'));
      const frame = nodes.find((n) => n.role === 'frame');
      if (!found && frame) {
        const [x, y, w, h] = frame.box;
        run('xdotool', ['mousemove', String(x + Math.floor(w / 2)), String(y + Math.floor(h / 2)), 'click', '--repeat', '5', '5']);
      }
      return found;
    });
    clickAt(reading.box);
    await eventually('page addresses stored on', () => storedSettings()?.read_page_addresses === true);
    // Not `key --window`: that presses through XTEST while the popup has the focus, but releases by
    // a message to a popup that hid on the press, so the server holds Escape down and repeats it
    // into the next window in front (a browser then stops loading its page, again and again).
    run('xdotool', ['key', 'Escape']);
    await eventually('the popup hidden', () => run('xdotool', ['search', '--onlyvisible', '--name', '^Zilt Security$']) === '');

    const bank = await servePage('Sign in · Example Bank');
    try {
      for (const browser of ['firefox-esr', 'chromium'] as const) {
        // Started after the switch: browsers look at the accessibility bus's state when they start.
        const stop = startBrowser(browser, join(dir, browser), bank.url, join(artifacts, `person-${browser}.log`));
        try {
          const window = await eventually(`${browser}'s window`, () => run('xdotool', ['search', '--onlyvisible', '--name', 'Example Bank']).split('\n')[0], 120_000).catch((err: Error) => {
            shot(`9-page-address-${browser}-no-window`);
            throw err;
          });
          await withPhoneServing('approve', async (phone) => {
            // A browser hands its page to the bus a moment after its window shows: press until it has.
            await eventually(`a request for ${bank.host} from ${browser}`, async () => {
              // No window manager runs here: the test says which window is in front.
              run(program('zilt-activate'), [window]);
              run('xdotool', ['key', 'ctrl+alt+f']);
              return phone
                .waitForLine(new RegExp(`credential-request "${bank.host.replace(/\./g, '\\.')}" from `), 5_000)
                .then(() => true)
                .catch(() => false);
            }, 90_000).catch((err: Error) => {
              shot(`9-page-address-${browser}-failed`);
              throw new Error(`${err.message}; the phone saw: ${phone.stdout()}; the desktop said: ${desktopLog}`);
            });
          });
          shot(`9-page-address-${browser}`);
        } finally {
          await stop();
        }
      }
    } finally {
      bank.server.close();
    }
    expect(desktopLog).not.toMatch(/CRITICAL|Segmentation/);
  });

  it('keeps each setting a person changes, and resets only after the web view’s own confirm dialog says OK', async () => {
    expect(storedRoster(), 'needs the paired app of the first case').not.toBe('');
    // Sync switched on, then the theme changed on the same screen: each is stored, neither undoes the other.
    run('xdotool', ['key', 'ctrl+alt+f']);
    await click('Settings');
    const sync = await eventually('the sync switch', () => seen().find((n) => n.showing && n.role === 'check box' && n.name.includes('Sync what I copy')));
    clickAt(sync.box);
    await eventually('clipboard sync stored on', () => storedSettings()?.clipboard_sync === true);
    // The theme chips are toggle buttons to a screen reader.
    clickAt((await eventually('the "dark" chip', () => seen().find((n) => n.showing && n.name === 'dark' && n.role.endsWith('button')))).box);
    await eventually('the dark theme stored', () => storedSettings()?.theme === 'dark');
    expect(storedSettings()).toMatchObject({ clipboard_sync: true, theme: 'dark', clipboard_clear_secs: 4 });
    const openReset = async () => {
      if (!button(seen(), 'Reset this PC')) {
        run('xdotool', ['key', 'ctrl+alt+f']);
        await click('Settings');
      }
      await eventually('the settings screen', () => button(seen(), 'Reset this PC'));
      const frame = seen().find((n) => n.role === 'frame')!.box;
      const before = shot('5-settings');
      await click('Reset this PC');
      // WebKit draws its dialog over the page and dims the rest; the page waits for the answer.
      await eventually('the confirm dialog over the page', async () => {
        await sleep(300);
        return changedShare(before, shot('6-confirm-dialog'), frame) > 0.3;
      });
    };

    await openReset();
    run('xdotool', ['key', 'Escape']); // the dialog's Cancel
    await eventually('the page answering again', () => button(seen(), 'Reset this PC'));
    expect(storedRoster()).not.toBe('');

    await openReset();
    run('xdotool', ['key', 'Return']); // the dialog's OK
    await eventually('the pairing screen after the reset', () => says(seen(), 'Pair with your phone'));
    expect(storedRoster()).toBe('');
    // The stored theme went with the rest: the panel is light again without a restart.
    const [fx, fy, , fh] = seen().find((n) => n.role === 'frame')!.box;
    expect(brightness(shot('7-after-reset'), fx + 30, fy + Math.floor(fh / 2))).toBeGreaterThan(200);
    expect(desktopLog).not.toMatch(/CRITICAL|Segmentation/);
  });

  it('pairs a phone of the first protocol by the typed code, and says it uses the older method', async () => {
    expect(storedRoster(), 'needs the reset app of the case before').toBe('');
    // The reset took the relay setting back to its default: point it at the test relay again and start a new code.
    cli('settings_save', { next: { ...cli('settings_load'), relay_url: relay.url, start_on_login: false } });
    const codeIn = (nodes: Seen[]) => nodes.find((n) => n.showing && n.name.startsWith('pairing code '))?.text;
    // The screen after the reset began a code against the default relay. Let that attempt show its
    // code or its error first: a code read before it appeared would be taken for the new one.
    await eventually('the first attempt after the reset on screen', () => {
      const nodes = seen();
      return codeIn(nodes) !== undefined || !!button(nodes, 'Start a new code');
    });
    // Nothing listens there, so it fails at once; the restart button then changes under the pointer.
    await eventually('the first attempt failed', () => !!button(seen(), 'Start a new code'), 5_000).catch(() => undefined);
    const now = seen();
    const before = codeIn(now);
    clickAt((button(now, 'Start a new code') ?? button(now, 'New code'))!.box);
    // The phone may look for the desktop's hello once the new attempt waits for it.
    const typed = await eventually('a new pairing code read out, waiting for the phone', () => {
      const nodes = seen();
      const code = codeIn(nodes);
      return code !== before && says(nodes, 'Waiting for your phone…') ? code : undefined;
    });
    const old = startPhone(['--relay', relay.url, '--state', join(dir, 'old-phone.json'), 'pair', '--protocol', '1', typed]);
    const [, sas] = await old.waitForLine(/Comparison code: (\d{6})/, 30_000);
    await eventually('the code and the older-method line on screen', () => {
      const nodes = seen();
      return says(nodes, sas) && says(nodes, 'This phone uses the older pairing method.') && button(nodes, 'Yes, it matches')?.focused;
    });
    shot('8-older-method');
    run('xdotool', ['key', '--window', popup, 'Return']);
    expect((await old.exited).code).toBe(0);
    const roster = await eventually('the roster in the Secret Service', storedRoster);
    expect(JSON.parse(roster)).toEqual([expect.not.objectContaining({ protocol: expect.anything() })]);
    await eventually('"Linked to My phone" on screen', () => says(seen(), 'Linked to My phone'));
    expect(desktopLog).not.toMatch(/CRITICAL|Segmentation/);
  });
});
