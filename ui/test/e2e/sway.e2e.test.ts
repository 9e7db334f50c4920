// The real zilt-desktop on a Wayland session: headless sway with XWayland,
// run as an unprivileged user (sway refuses root) with its own D-Bus session
// and keyring, the real relay on loopback and the phone simulator. A person
// pairs from the QR on a grim screenshot; with a Wayland-native window in
// front, the sway key binding running `zilt-desktop --show` brings the popup
// up with the keyboard and asks for the site the accessibility bus names for
// that window; typing a site there gets the approved password onto
// the clipboard, which Wayland (wl-paste) and X11 programs both read, until
// the delay clears it; the screensaver locking takes the next one off at once.

import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { PNG } from 'pngjs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startPhone } from '../../../phone/test/phoneProcess';
import { startRelay, type StartedProcess } from '../bridgeTransport';
import { required } from '../required';
import { reportFailures } from './onFailure';

const root = resolve(__dirname, '../../..');
const build = join(root, 'build');
const program = (name: string) => join(build, name);
const sessionScript = join(root, 'tests/wayland/sway-session.sh');
const lockSignals = join(root, 'tests/wayland/lock_signals.py');
const frontWindow = join(build, 'tests/a11y_test_window');
const user = 'zilt-sway';
const tools = ['sway', 'Xwayland', 'wtype', 'grim', 'wl-paste', 'swaymsg', 'runuser', 'zbarimg', 'xclip', 'secret-tool'];
const have = (name: string) => {
  try {
    execFileSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};
const ready =
  ['zilt-desktop', 'zilt-relay', 'zilt-cli'].every((p) => existsSync(program(p))) &&
  existsSync(frontWindow) &&
  tools.every(have) &&
  process.getuid?.() === 0;
required(ready, `the sway suite needs the built programs, root (to start sway as the user ${user}) and ${tools.join(', ')}`);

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

interface SwayNode {
  focused?: boolean;
  visible?: boolean;
  app_id?: string | null;
  name?: string | null;
  window_properties?: { class?: string };
  nodes?: SwayNode[];
  floating_nodes?: SwayNode[];
  rect?: { x: number; y: number; width: number; height: number };
}

const vault = [{ match: 'github.com', title: 'GitHub', username: 'octo@example.com', password: 'correct horse battery staple', totp: 'JBSWY3DPEHPK3PXP' }];

describe.skipIf(!ready)('the desktop app on sway (Wayland with XWayland)', { timeout: 150_000 }, () => {
  let dir: string;
  let env: string[] = [];
  let session: ChildProcess | undefined;
  let desktop: ChildProcess | undefined;
  let front: ChildProcess | undefined;
  let logind: ChildProcess | undefined;
  let logindOut = '';
  let relay: StartedProcess;
  let desktopLog = '';
  let sessionLog = '';
  const artifacts = join(build, 'test-artifacts');

  /** Runs a command as the session's user inside the session; its standard output, or '' on failure. */
  const asUser = (cmd: string, args: string[], input?: string) => {
    try {
      return execFileSync('runuser', ['-u', user, '--', 'env', '-i', ...env, cmd, ...args], {
        encoding: 'utf8',
        input,
        stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'ignore'],
        timeout: 10_000,
      }).trim();
    } catch {
      return '';
    }
  };
  const spawnAsUser = (cmd: string, args: string[], extra: string[] = []) =>
    spawn('runuser', ['-u', user, '--', 'env', '-i', ...env, ...extra, cmd, ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
  const cli = (cmd: string, args?: unknown) =>
    JSON.parse(asUser(program('zilt-cli'), ['invoke', cmd, ...(args === undefined ? [] : [JSON.stringify(args)])]) || 'null');
  const shot = (name: string) => {
    const file = join(dir, `${name}.png`);
    asUser('grim', [file]);
    if (existsSync(file)) copyFileSync(file, join(artifacts, `sway-${name}.png`));
    return file;
  };
  reportFailures(() => ({
    logs: { 'zilt-desktop': desktopLog, 'the sway session': sessionLog, 'zilt-relay': relay?.stderr() },
    screenshot: (name) => (shot(name), join(artifacts, `sway-${name}.png`)),
  }));
  const tree = (): SwayNode => JSON.parse(asUser('swaymsg', ['-t', 'get_tree', '-r']) || '{}') as SwayNode;
  const focused = (node: SwayNode = tree()): SwayNode | undefined => {
    if (node.focused) return node;
    for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) {
      const hit = focused(child);
      if (hit) return hit;
    }
    return undefined;
  };
  const isPopup = (node?: SwayNode) => node?.window_properties?.class?.toLowerCase() === 'zilt-desktop';
  const popupFocused = () => isPopup(focused());
  const wlPaste = () => asUser('wl-paste', ['--no-newline']);
  const x11Paste = () => asUser('xclip', ['-o', '-selection', 'clipboard']);
  // Each wtype brings its own virtual keyboard; XWayland may drop the first
  // key after a keyboard's keymap arrives, so a lone Shift goes first.
  const key = (...args: string[]) => asUser('wtype', ['-k', 'Shift_L', '-s', '150', ...args]);
  const storedRoster = () => asUser('secret-tool', ['lookup', 'service', 'com.vudiririzere.desktop', 'account', 'roster']);

  /** The sway binding. This seat has no keyboard but wtype's, and a GTK window counts as active on the
   * bus only while a keyboard is there: it stays until the press has read the window in front. */
  const press = () => key('-M', 'ctrl', '-M', 'alt', 'f', '-m', 'alt', '-m', 'ctrl', '-s', '2000');
  /** The sway binding, then a site typed into the popup and Enter, until `done` holds. */
  async function askFor(site: string, what: string, done: () => boolean) {
    await eventually(what, async () => {
      press();
      await eventually('the popup focused', popupFocused, 8_000);
      await sleep(1000);
      key('-M', 'ctrl', 'a', '-m', 'ctrl');
      key('-d', '20', site);
      key('-k', 'Return');
      return eventually(what, done, 6_000).catch(() => false);
    });
  }

  beforeAll(async () => {
    mkdirSync(artifacts, { recursive: true });
    const work = mkdtempSync(join(tmpdir(), 'zilt-sway-'));
    chmodSync(work, 0o711); // the session's user reaches its own folder inside
    dir = join(work, 'session');
    writeFileSync(join(work, 'vault.json'), JSON.stringify(vault));
    session = spawn(sessionScript, [dir, program('zilt-desktop')], { stdio: ['pipe', 'pipe', 'pipe'] });
    session.stderr!.on('data', (c: Buffer) => (sessionLog += c.toString()));
    await new Promise<void>((done, fail) => {
      let out = '';
      session!.stdout!.on('data', (c: Buffer) => {
        out += c.toString();
        if (out.includes('ready')) done();
      });
      session!.once('exit', (code) => fail(new Error(`the sway session ended (${code}): ${sessionLog}`)));
    });
    env = readFileSync(join(dir, 'env'), 'utf8').split('\n').filter(Boolean);
    relay = await startRelay({ args: ['--hold-ms', '300'] });
    // The session's keyring may still be starting: store until the settings read back.
    await eventually('the test relay in the stored settings', () => {
      const loaded = cli('settings_load') as Record<string, unknown> | null;
      if (!loaded) return false;
      if (loaded.relay_url === relay.url) return true;
      cli('reset_all');
      cli('settings_save', { next: { ...loaded, relay_url: relay.url, clipboard_clear_secs: 8, start_on_login: false } });
      return false;
    });
    logind = spawnAsUser('python3', [lockSignals, 'logind']);
    logind.stdout!.on('data', (c: Buffer) => (logindOut += c.toString()));
    await eventually('the stand-in for logind', () => logindOut.includes('ready'), 10_000);
    desktop = spawnAsUser(program('zilt-desktop'), []);
    desktop.stderr!.on('data', (c: Buffer) => (desktopLog += c.toString()));
  });

  afterAll(async () => {
    writeFileSync(join(artifacts, 'sway-desktop.log'), desktopLog);
    for (const child of [front, desktop, logind]) {
      if (child && child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await ended;
      }
    }
    await relay?.stop();
    session?.stdin?.end();
    if (session && session.exitCode === null) await new Promise((r) => session!.once('exit', r));
    if (dir) rmSync(join(dir, '..'), { recursive: true, force: true });
  });

  it('pairs from the QR on screen; the sway binding brings the popup up focused over a Wayland window; the password reaches both clipboards and leaves them', async () => {
    const qr = await eventually('a QR code on the screen', () => asUser('zbarimg', ['--raw', '-q', shot('1-pairing')]));
    expect(qr).toMatch(/^ZILT-PAIR2:[0-9A-Z]{8}:[0-9A-F]{64}$/);
    expect(popupFocused(), 'the first popup has the keyboard').toBe(true);
    expect(desktopLog).toMatch(/no tray host on this session/);

    const phoneState = join(dir, '..', 'phone.json');
    const pair = startPhone(['--relay', relay.url, '--state', phoneState, 'pair', qr]);
    await pair.waitForLine(/Comparison code: (\d{6})/, 30_000);
    // The confirm button takes the focus as the code appears; one Return only,
    // as a second would land on the screen after it.
    await sleep(1500);
    key('-k', 'Return');
    expect((await pair.exited).code).toBe(0);
    await eventually('the roster in the Secret Service', storedRoster);

    // A Wayland-native GTK window in front, calling itself a browser: the X11 side of the session
    // cannot see it, so its process and its title reach the phone only through the accessibility bus.
    front = spawnAsUser(frontWindow, ['epiphany', 'Sign in · Example Bank'], ['GDK_BACKEND=wayland']);
    await eventually('the Wayland window focused', () => focused()?.app_id === 'epiphany' || focused()?.name === 'Sign in · Example Bank');
    expect(popupFocused()).toBe(false);

    const serve = startPhone(['--relay', relay.url, '--state', phoneState, 'serve', '--vault', join(dir, '..', 'vault.json'), '--policy', 'approve']);
    try {
      await serve.waitForLine(/Serving 1 desktop\(s\) with policy approve/);
      // The press asks on its own for the title's word of a browser: a process read as a browser
      // and the frame's title, both from the bus. (Typing while that guess is out would be lost.)
      await eventually('the guess from the bus', () => {
        press();
        return eventually('', () => /credential-request "bank" from \S+: not-found/.test(serve.stdout()), 8_000).catch(() => false);
      });
      await askFor('github.com', 'the password on the Wayland clipboard', () => wlPaste() === vault[0]!.password);
      const placed = Date.now();
      shot('2-approved');
      expect(x11Paste()).toBe(vault[0]!.password);
      // The secret mark is an X11 target; the compositor's bridge passes on only MIME types.
      expect(asUser('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'])).toContain('x-kde-passwordManagerHint');
      // Centred on the monitor (1280 × 800): the pointer is unknown to an X11 client there.
      const popup = (function find(node: SwayNode): SwayNode | undefined {
        if (isPopup(node) && node.visible) return node;
        for (const c of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) {
          const hit = find(c);
          if (hit) return hit;
        }
        return undefined;
      })(tree());
      expect(popup?.rect).toBeDefined();
      const { x, y, width, height } = popup!.rect!;
      expect(Math.abs(x + width / 2 - 640)).toBeLessThanOrEqual(2);
      expect(Math.abs(y + height / 2 - 400)).toBeLessThanOrEqual(2);

      // It stays for the delay of the settings record (8 s), then leaves both clipboards.
      let lastSeen = placed;
      await eventually('the clipboard cleared', () => {
        if (wlPaste() === vault[0]!.password || x11Paste() === vault[0]!.password) {
          lastSeen = Date.now();
          return false;
        }
        return true;
      }, 20_000);
      expect(lastSeen - placed, 'still there until shortly before the delay ends').toBeGreaterThanOrEqual(5_000);
      expect(Date.now() - placed, 'gone once the delay passed').toBeLessThan(8_000 + 3_000);

      // The screensaver locking takes the next one off at once, well before its delay, and hides the popup.
      await askFor('github.com', 'the password on the clipboard again', () => wlPaste() === vault[0]!.password);
      const again = Date.now();
      expect(asUser('python3', [lockSignals, 'screensaver'])).toBe('sent');
      await eventually('the password gone at the lock', () => wlPaste() !== vault[0]!.password, 5_000);
      expect(Date.now() - again, 'cleared by the lock, not by the delay').toBeLessThan(4_000);
      await eventually('the popup hidden at the lock', () => !popupFocused(), 5_000);
      await eventually('the lock in the log', () => /org\.gnome\.ScreenSaver\.ActiveChanged: locking/.test(desktopLog), 5_000);

      // The machine going to sleep does the same (logind's PrepareForSleep on the system bus).
      await askFor('github.com', 'the password on the clipboard before sleep', () => wlPaste() === vault[0]!.password);
      const beforeSleep = Date.now();
      logind!.stdin!.write('sleep\n');
      await eventually('the password gone before sleep', () => wlPaste() !== vault[0]!.password, 5_000);
      expect(Date.now() - beforeSleep, 'cleared by the sleep, not by the delay').toBeLessThan(4_000);
      await eventually('the popup hidden before sleep', () => !popupFocused(), 5_000);
      await eventually('the sleep in the log', () => /login1\.Manager\.PrepareForSleep: locking/.test(desktopLog), 5_000);
    } finally {
      writeFileSync(join(artifacts, 'sway-phone.log'), serve.stdout());
      serve.child.kill('SIGTERM');
      await serve.exited;
    }
    expect(desktopLog).not.toMatch(/CRITICAL|Segmentation/);
  });

  it('without XWayland draws on Wayland: the popup is an overlay layer surface that takes the keyboard', async () => {
    expect(storedRoster(), 'needs the paired app of the case before').not.toBe('');
    for (const child of [front!, desktop!]) {
      if (child.exitCode !== null || child.signalCode !== null) continue;
      const ended = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await ended;
    }
    desktopLog = '';
    const x11 = env;
    env = env.filter((line) => !line.startsWith('DISPLAY='));
    try {
      desktop = spawnAsUser(program('zilt-desktop'), []);
      desktop.stderr!.on('data', (c: Buffer) => (desktopLog += c.toString()));
      await eventually('the program started', () => desktopLog.includes('started'));
      // The centre of the screen: the background sway paints (#3a4a5a), or the popup's light panel.
      const centre = (name: string) => {
        const png = PNG.sync.read(readFileSync(shot(name)));
        const i = (400 * png.width + 640) * 4;
        return [png.data[i]!, png.data[i + 1]!, png.data[i + 2]!];
      };
      const background = [0x3a, 0x4a, 0x5a];
      const popupShown = (name: string) => centre(name).some((v, k) => Math.abs(v - background[k]!) > 8);
      expect(popupShown('3-wayland-paired-start'), 'paired: nothing shows at start').toBe(false);

      await eventually('the popup over the centre', () => {
        key('-M', 'ctrl', '-M', 'alt', 'f', '-m', 'alt', '-m', 'ctrl');
        return eventually('', () => popupShown('4-wayland-popup'), 4_000).catch(() => false);
      });
      // A layer surface is no window in sway's tree.
      expect(JSON.stringify(tree())).not.toMatch(/zilt-desktop|Zilt Security/i);
      // Escape reaches the page, which hides the popup: it has the keyboard.
      await eventually('the popup hidden by Escape', () => {
        key('-k', 'Escape');
        return eventually('', () => !popupShown('5-wayland-hidden'), 3_000).catch(() => false);
      });
      expect(desktopLog).not.toMatch(/CRITICAL|cannot open|Segmentation/);
    } finally {
      env = x11;
    }
  });
});
