// @vitest-environment happy-dom
// The settings screen against a fake native side: loading, saving each
// control, hotkey chips, unpair and reset, versions and clipboard sync.

import { cleanup, fireEvent, render } from '@testing-library/preact';
import type { ComponentChildren } from 'preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeTransport } from '../../../test/fakeTransport';
import { button } from '../../../test/screenQueries';
import type { RosterEntry } from '../../protocol/index';
import { setTransport } from '../../shared/transport';
import type { HotkeyStatus, Settings } from '../../shared/types';
import { ClipSyncContext, type ClipSyncState } from '../common/clipSyncSlot';
import { SettingsScreen, type SettingsScreenDeps } from './SettingsScreen';

const master = { label: 'Pixel 8', deviceId: '7f3a9c21d04e85b6', role: 'master' } as RosterEntry;
const stored: Settings = {
  relay_url: 'http://127.0.0.1:3100',
  hotkey: 'Ctrl+Alt+F',
  clipboard_clear_secs: 30,
  theme: 'system',
  start_on_login: false,
  clipboard_sync: false,
};

afterEach(() => {
  cleanup();
  setTransport(null);
  document.documentElement.removeAttribute('data-theme');
});

const settle = () => new Promise((r) => setTimeout(r, 0));
/** The changes stored, each naming only its own fields. */
const saved = (native: FakeTransport) => native.calls.filter((c) => c.cmd === 'settings_update').map((c) => c.args.changes as Partial<Settings>);
const sent = (native: FakeTransport, cmd: string) => native.calls.filter((c) => c.cmd === cmd).length;
const onChips = () => [...document.querySelectorAll('.chip.on')].map((c) => c.textContent);
const delayField = () => document.getElementById('clear-delay') as HTMLInputElement;

const noSource: HotkeyStatus = { source: '', trigger: '', desktop: '', command: '/opt/zilt-desktop/zilt-desktop --show' };

async function open({
  hotkeyAnswer = (a: string) => a as unknown,
  hotkeyStatus = { source: 'keybinder', trigger: '', desktop: '', command: '' } as HotkeyStatus,
  deps = {} as Partial<SettingsScreenDeps>,
  wrap = (c: ComponentChildren) => c,
} = {}) {
  const native = new FakeTransport();
  native.version = '1.4.0';
  native
    .on('settings_load', () => ({ ...stored }))
    .on('settings_update', () => null)
    .on('set_hotkey', ({ accel }) => hotkeyAnswer(accel as string))
    .on('hotkey_status', () => hotkeyStatus)
    .on('reset_all', () => null)
    .on('update_check', () => null);
  setTransport(native);
  const calls = { back: 0, unpair: 0 };
  render(
    <>
      {wrap(
        <SettingsScreen
          master={master}
          onBack={() => calls.back++}
          onUnpair={() => calls.unpair++}
          deps={{ clearRoster: async () => {}, confirm: () => true, ...deps }}
        />,
      )}
    </>,
  );
  await vi.waitFor(() => expect(document.querySelector('.section')).not.toBeNull());
  await settle();
  return { native, calls };
}

it('shows "Loading…" until the settings answer', async () => {
  const native = new FakeTransport().on('settings_load', () => new Promise(() => {}));
  setTransport(native);
  render(<SettingsScreen master={master} onBack={() => {}} onUnpair={() => {}} />);
  await settle();
  expect(document.querySelector('.screen')?.textContent).toBe('Settings' + 'Loading…');
});

it('lays out the phone, the stored choices and the version', async () => {
  const { calls } = await open();
  expect([...document.querySelectorAll('.section-title')].map((h) => h.textContent)).toEqual(['Linked phone', 'Hotkey', 'Appearance', 'Behaviour', 'Browsers', 'Updates']);
  expect(document.querySelector('.phone-line')?.textContent).toBe('Pixel 8 · 7f3a9c21d04e85b6');
  expect(onChips()).toEqual(['Ctrl+Alt+F', 'system']);
  expect(delayField().value).toBe('30');
  expect(document.body.textContent).toContain('Version 1.4.0. Zilt checks for updates on its own and asks before restarting.');
  fireEvent.click(button('Back'));
  expect(calls.back).toBe(1);
});

it('without a version yet it reads "…"', async () => {
  const native = new FakeTransport().on('settings_load', () => stored);
  native.appVersion = () => Promise.reject(new Error('no'));
  setTransport(native);
  render(<SettingsScreen master={master} onBack={() => {}} onUnpair={() => {}} />);
  await vi.waitFor(() => expect(document.body.textContent).toContain('Version …. Zilt checks'));
});

describe('hotkey chips', () => {
  it.each([
    ['the chip already chosen registers again', 'Ctrl+Alt+F', (a: string) => a, '', 'Ctrl+Alt+F', 1],
    ['a free one', 'Ctrl+Alt+P', (a: string) => a, '', 'Ctrl+Alt+P', 1],
    ['a taken one falls back', 'Ctrl+Alt+P', () => 'Ctrl+Alt+Backslash', 'Taken — using Ctrl+Alt+\\.', 'Ctrl+Alt+\\', 1],
    ['none registers at all', 'Ctrl+Alt+P', () => '', 'Could not register that.', 'Ctrl+Alt+F', 0],
    ['a failing command', 'Ctrl+Alt+P', () => Promise.reject('boom'), 'Could not register that.', 'Ctrl+Alt+F', 0],
  ])('%s', async (_name, chosen, answer, message, highlighted, saves) => {
    const { native } = await open({ hotkeyAnswer: answer as (a: string) => unknown });
    fireEvent.click(button(chosen.replace('Backslash', '\\')));
    await settle();
    expect(document.querySelector('.section [role=alert]')?.textContent ?? '').toBe(message);
    expect(onChips()[0]).toBe(highlighted);
    expect(saved(native)).toHaveLength(saves);
    if (saves) expect(saved(native)[0]!.hotkey).toBe(highlighted.replace('\\', 'Backslash'));
  });
});

it('a theme chip applies and saves the theme', async () => {
  const { native } = await open();
  fireEvent.click(button('dark'));
  expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
  expect(onChips()).toEqual(['Ctrl+Alt+F', 'dark']);
  fireEvent.click(button('system'));
  expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
  expect(saved(native).map((s) => s.theme)).toEqual(['dark', 'system']);
});

it('start at sign-in saves the box', async () => {
  const { native } = await open();
  const box = document.querySelector<HTMLInputElement>('input[type=checkbox]')!;
  expect(box.closest('label')?.textContent).toBe('Start Zilt when I sign in');
  fireEvent.click(box);
  expect(saved(native)).toEqual([{ start_on_login: true }]);
  expect(sent(native, 'settings_save')).toBe(0);
});

it('reading page addresses is off for an older record and the box saves it', async () => {
  const { native } = await open();
  const box = [...document.querySelectorAll<HTMLInputElement>('input[type=checkbox]')].find(
    (b) => b.closest('label')?.textContent === 'Read page addresses from browsers',
  )!;
  expect(box.checked).toBe(false);
  expect(box.closest('section')?.textContent).toContain('turns on the desktop’s accessibility support');
  fireEvent.click(box);
  expect(saved(native)).toEqual([{ read_page_addresses: true }]);
});

describe('clear delay field', () => {
  it.each([
    ['a number', ['45'], [45], '45'],
    ['typing 4 then 45', ['4', '45'], [4, 45], '45'],
    ['digits then letters', ['12s'], [12], '12'],
    ['zero', ['0'], [], '30'],
    ['letters only', ['abc'], [], '30'],
    ['emptied', [''], [], '30'],
  ])('%s', async (_name, edits, saves, shown) => {
    const { native } = await open();
    for (const text of edits) fireEvent.input(delayField(), { target: { value: text } });
    expect(saved(native).map((s) => s.clipboard_clear_secs)).toEqual(saves);
    expect(delayField().value).toBe(shown);
  });

  it('a failed save keeps the new value on screen', async () => {
    const { native } = await open();
    native.on('settings_update', () => Promise.reject({ kind: 'keyring', message: 'keyring: locked' }));
    fireEvent.input(delayField(), { target: { value: '9' } });
    await settle();
    expect(delayField().value).toBe('9');
  });
});

describe('unpair and reset', () => {
  it('unpair clears the roster, then tells the root', async () => {
    let cleared = () => {};
    const { calls } = await open({ deps: { clearRoster: () => new Promise<void>((resolve) => (cleared = resolve)) } });
    fireEvent.click(button('Unpair this PC'));
    await settle();
    expect(calls.unpair, 'the root hears of it only once the roster is gone').toBe(0);
    cleared();
    await settle();
    expect(calls.unpair).toBe(1);
  });

  it('a failed unpair leaves the screen', async () => {
    const { calls } = await open({ deps: { clearRoster: () => Promise.reject(new Error('keyring: locked')) } });
    fireEvent.click(button('Unpair this PC'));
    await settle();
    expect(calls.unpair).toBe(0);
  });

  it.each([
    ['refused', false, 0, 0, 'dark'],
    ['confirmed', true, 1, 1, null],
  ])('reset %s', async (_name, answer, resets, unpairs, themeAfter) => {
    const asked: string[] = [];
    const { native, calls } = await open({ deps: { confirm: (q) => (asked.push(q), answer) } });
    fireEvent.click(button('dark'));
    fireEvent.click(button('Reset this PC'));
    await settle();
    expect(asked).toEqual(["Forget everything on this PC — the pairing, settings, and this device's key — and start fresh?"]);
    expect(sent(native, 'reset_all')).toBe(resets);
    expect(calls.unpair).toBe(unpairs);
    // The stored theme went with the reset: the popup follows the system again at once.
    expect(document.documentElement.getAttribute('data-theme')).toBe(themeAfter);
  });

  it.each([
    ['unpair', 'Unpair this PC', ['unpaired']],
    ['reset', 'Reset this PC', ['reset']],
  ])('%s tells clipboard sync to drop the pairing’s group', async (_name, label, told) => {
    const heard: string[] = [];
    const value = {
      useClipSync: () => ({ enabled: true, onCount: 2, setEnabled: () => {} }),
      Section: () => null,
      unpaired: async () => void heard.push('unpaired'),
      reset: async () => void heard.push('reset'),
    };
    const { calls } = await open({ wrap: (c) => <ClipSyncContext.Provider value={value}>{c}</ClipSyncContext.Provider> });
    fireEvent.click(button(label));
    await settle();
    expect(heard).toEqual(told);
    expect(calls.unpair).toBe(1);
  });

  it('a failed reset leaves the screen', async () => {
    const { native, calls } = await open();
    native.on('reset_all', () => Promise.reject({ kind: 'keyring', message: 'keyring: locked' }));
    fireEvent.click(button('Reset this PC'));
    await settle();
    expect(calls.unpair).toBe(0);
  });
});

it('"Check for updates" asks the update service', async () => {
  const { native } = await open();
  fireEvent.click(button('Check for updates'));
  expect(sent(native, 'update_check')).toBe(1);
});

it('"Test link" shows the link test’s progress', async () => {
  await open({
    deps: {
      linkTest: { send: async () => ({ id: 'p' }), poll: async () => [{ decision: { message: { type: 'pong', replyTo: 'p' } } }] as never, now: () => 0, sleep: async () => {} },
    },
  });
  fireEvent.click(button('Test link'));
  await vi.waitFor(() => expect(document.body.textContent).toContain('Link is live ✓'));
});

describe('clipboard sync section', () => {
  const slot = (state: Omit<ClipSyncState, 'setEnabled'>, turned: boolean[]) => ({
    useClipSync: () => ({ ...state, setEnabled: (on: boolean) => turned.push(on) }),
    Section: () => null,
    unpaired: async () => {},
    reset: async () => {},
  });
  const hint = 'Both this PC and at least one other device must be on. Items vanish after 60 seconds.';
  it.each([
    ['off', { enabled: false, onCount: 0 }, hint],
    ['on alone', { enabled: true, onCount: 1 }, hint + ' Waiting for another device…'],
    ['on with another device', { enabled: true, onCount: 2 }, hint + ' Connected.'],
  ])('%s', async (_name, state, text) => {
    const turned: boolean[] = [];
    const value = slot(state, turned);
    await open({ wrap: (c) => <ClipSyncContext.Provider value={value}>{c}</ClipSyncContext.Provider> });
    const section = [...document.querySelectorAll('.section')].find((s) => s.querySelector('.section-title')?.textContent === 'Clipboard sync')!;
    expect(section.querySelector('p')?.textContent).toBe(text);
    const box = section.querySelector<HTMLInputElement>('input[type=checkbox]')!;
    expect(box.checked).toBe(state.enabled);
    fireEvent.click(box);
    expect(turned).toEqual([!state.enabled]);
  });
});

describe('where the hotkey comes from', () => {
  const sourceText = () => document.querySelector('[data-testid="hotkey-source"]')?.textContent ?? '';

  it.each([
    ['the X11 grab', { source: 'keybinder', trigger: '' }, 'Set by this app.'],
    ['the portal, in the words of the desktop', { source: 'portal', trigger: 'Ctrl + Alt + F' }, "Set by the desktop's shortcut service: Ctrl + Alt + F."],
    ['KDE', { source: 'kglobalaccel', trigger: 'Ctrl+Alt+F' }, "Set by KDE's global shortcuts: Ctrl+Alt+F."],
    [
      'a service gone away',
      { source: 'portal', trigger: '', unavailable: "the desktop's shortcut service stopped" },
      "The hotkey does not work right now: the desktop's shortcut service stopped.",
    ],
  ])('%s', async (_name, status, text) => {
    await open({ hotkeyStatus: { ...noSource, ...status } });
    expect(sourceText()).toBe(text);
    expect(() => button('Add to GNOME keyboard shortcuts')).toThrow();
  });

  it.each([
    ['sway', 'Add this line to your config, then reload it:bindsym Ctrl+Mod1+f exec /opt/zilt-desktop/zilt-desktop --show'],
    ['hyprland', 'Add this line to your config, then reload it:bind = CTRL ALT, f, exec, /opt/zilt-desktop/zilt-desktop --show'],
    ['', "Bind a key to this command in your desktop's keyboard settings:/opt/zilt-desktop/zilt-desktop --show"],
  ])('no source on "%s": the line or command to bind', async (desktop, text) => {
    await open({ hotkeyStatus: { ...noSource, desktop } });
    expect(sourceText()).toBe('No hotkey service answers on this desktop.' + text);
  });

  it('on GNOME, writes the shortcut only when asked, and says what happened', async () => {
    const refusal = { kind: 'other', message: 'the shortcut list holds something else than paths' };
    const answers: unknown[] = [true, false, refusal];
    const { native } = await open({ hotkeyStatus: { ...noSource, desktop: 'gnome' } });
    native.on('desktop_shortcut_add', () => {
      const next = answers.shift();
      if (next === refusal) throw next;
      return next;
    });
    expect(sent(native, 'desktop_shortcut_add')).toBe(0);
    const note = () => document.querySelector('[data-testid="hotkey-source"] [role="status"]')?.textContent;
    fireEvent.click(button('Add to GNOME keyboard shortcuts'));
    await vi.waitFor(() => expect(note()).toBe('Added: Ctrl+Alt+F opens Zilt.'));
    expect(native.calls.find((c) => c.cmd === 'desktop_shortcut_add')?.args).toEqual({ accel: 'Ctrl+Alt+F' });
    fireEvent.click(button('Add to GNOME keyboard shortcuts'));
    await vi.waitFor(() => expect(note()).toBe('GNOME keyboard shortcuts already open Zilt.'));
    fireEvent.click(button('Add to GNOME keyboard shortcuts'));
    await vi.waitFor(() => expect(note()).toBe('the shortcut list holds something else than paths'));
  });

  it('shows the change pending until the desktop answers, taking no other meanwhile, then why nothing took it', async () => {
    let answer: (registered: string) => void = () => {};
    const { native } = await open({ hotkeyAnswer: () => new Promise((resolve) => (answer = resolve)) });
    native.on('hotkey_status', () => ({ ...noSource, desktop: 'gnome', fault: 'none' }));
    const pending = () => document.querySelector('.section [role=status]')?.textContent ?? '';
    fireEvent.click(button('Ctrl+Alt+P'));
    await vi.waitFor(() => expect(pending()).toBe('Waiting for the desktop to bind the key…'));
    fireEvent.click(button('Ctrl+Shift+Space'));
    await settle();
    expect(sent(native, 'set_hotkey')).toBe(1);
    answer('');
    await vi.waitFor(() =>
      expect(document.querySelector('.section [role=alert]')?.textContent).toBe(
        "Could not register that. This desktop gives apps no global hotkey: make a shortcut of the desktop's own that opens Zilt, as shown below.",
      ),
    );
    expect(pending()).toBe('');
    expect(saved(native)).toHaveLength(0);
    expect(button('Add to GNOME keyboard shortcuts')).toBeTruthy();
  });

  it('asks again after a hotkey chip, since the source may have changed', async () => {
    const { native } = await open();
    const before = sent(native, 'hotkey_status');
    fireEvent.click(button('Ctrl+Alt+P'));
    await vi.waitFor(() => expect(sent(native, 'hotkey_status')).toBe(before + 1));
  });
});
