// The real zilt-desktop as a person uses it, under Xvfb with the real Secret
// Service, the real relay on loopback and the phone simulator: read the QR
// off the screen, pair the phone with it, confirm with the keyboard, press the
// hotkey, ask, let the phone approve, find the password on the X clipboard
// and see it cleared after the delay.

import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startPhone, type PhoneProcess } from '../../../phone/test/phoneProcess';
import { startRelay, type StartedProcess } from '../bridgeTransport';

const build = resolve(__dirname, '../../../build');
const program = (name: string) => join(build, name);
const tools = ['xdotool', 'zbarimg', 'xclip', 'secret-tool'];
const have = (name: string) => {
  try {
    execFileSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};
const ready =
  ['zilt-desktop', 'zilt-relay', 'zilt-cli', 'zilt-screenshot'].every((p) => existsSync(program(p))) &&
  tools.every(have) &&
  !!process.env.DISPLAY &&
  !!process.env.DBUS_SESSION_BUS_ADDRESS;
if (!ready && process.env.CI) throw new Error('the person suite needs the built programs, a display, a Secret Service and ' + tools.join(', '));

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

const vault = [{ match: 'github.com', title: 'GitHub', username: 'octo@example.com', password: 'correct horse battery staple', totp: 'JBSWY3DPEHPK3PXP' }];

describe.skipIf(!ready)('the desktop app as a person uses it', { timeout: 180_000 }, () => {
  let relay: StartedProcess;
  let desktop: ChildProcess;
  let desktopLog = '';
  let dir: string;
  const artifacts = join(build, 'test-artifacts');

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
    if (desktop && desktop.exitCode === null) {
      const ended = new Promise((r) => desktop.once('exit', r));
      desktop.kill('SIGTERM');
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
    const shot = join(artifacts, 'person-1-pairing.png');
    const qr = await eventually('a QR code on the screen', () => {
      run(program('zilt-screenshot'), [shot]);
      return run('zbarimg', ['--raw', '-q', shot]);
    });
    expect(qr).toMatch(/^ZILT-PAIR:[0-9A-Z]{8}$/);

    const state = join(dir, 'phone.json');
    const pair: PhoneProcess = startPhone(['--relay', relay.url, '--state', state, 'pair', qr]);
    const [, sas] = await pair.waitForLine(/Comparison code: (\d{6})/, 30_000);
    expect(sas).toMatch(/^\d{6}$/);

    // The confirm button holds the focus: Enter confirms.
    const popup = await eventually('the popup window', popupWindow);
    await eventually('the comparison code on screen (no QR any more)', () => {
      run(program('zilt-screenshot'), [join(artifacts, 'person-2-confirm.png')]);
      return run('zbarimg', ['--raw', '-q', join(artifacts, 'person-2-confirm.png')]) === '';
    });
    await sleep(300);
    run('xdotool', ['key', '--window', popup, 'Return']);
    expect((await pair.exited).code).toBe(0);

    const roster = await eventually('the roster in the Secret Service', () =>
      run('secret-tool', ['lookup', 'service', 'com.vudiririzere.desktop', 'account', 'roster']),
    );
    expect(JSON.parse(roster)).toEqual([expect.objectContaining({ role: 'master', label: 'My phone' })]);

    // The phone answers; the person presses the hotkey and asks for a site.
    const serve = startPhone(['--relay', relay.url, '--state', state, 'serve', '--vault', join(dir, 'vault.json')]);
    try {
      await serve.waitForLine(/Serving 1 desktop\(s\) with policy approve/);
      run('xdotool', ['key', 'ctrl+alt+f']);
      await eventually('the query field after the hotkey', async () => {
        await sleep(1500);
        run('xdotool', ['key', '--window', popup, 'ctrl+a']);
        run('xdotool', ['type', '--window', popup, '--delay', '30', 'github.com']);
        run('xdotool', ['key', '--window', popup, 'Return']);
        return eventually('the password on the clipboard', () => run('xclip', ['-o', '-selection', 'clipboard']) === vault[0]!.password, 6_000).catch(() => false);
      });
      const targets = run('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS']);
      expect(targets).toContain('x-kde-passwordManagerHint');
      run(program('zilt-screenshot'), [join(artifacts, 'person-3-approved.png')]);

      // Cleared after the delay from the settings record.
      await eventually('the clipboard cleared', () => run('xclip', ['-o', '-selection', 'clipboard']) !== vault[0]!.password, 15_000);
    } finally {
      serve.child.kill('SIGTERM');
      await serve.exited;
    }
    expect(desktopLog).not.toMatch(/CRITICAL|Segmentation/);
  });
});
