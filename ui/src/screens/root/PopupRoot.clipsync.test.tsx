// @vitest-environment happy-dom
// Clipboard sync in the popup: the root starts it when the setting is on, the
// settings screen switches it, and the request screen shows its tiles.
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeTransport } from '../../../test/fakeTransport';
import { button } from '../../../test/screenQueries';
import { encryptClipItem } from '../../clipsync/clipCrypto';
import { createClipSyncController } from '../../clipsync/wiring';
import { MemoryRelay } from '../../protocol/memoryRelay';
import { backend } from '../../shared/backend';
import { events, listen } from '../../shared/events';
import { setTransport } from '../../shared/transport';
import { PopupRoot } from './PopupRoot';

afterEach(() => {
  cleanup();
  setTransport(null);
});

const phone = { deviceId: 'd1', publicKey: 'pk', label: 'Pixel', role: 'master', sessionId: 'ab'.repeat(32), sessionKeys: {}, pairedAt: 1 };
const cgk = Buffer.alloc(32, 5).toString('base64');

function popup(clipboardSync: boolean, items: unknown[] = []) {
  const native = new FakeTransport();
  let settings = { relay_url: 'x', hotkey: 'Ctrl+Alt+F', clipboard_clear_secs: 30, theme: 'system', start_on_login: true, clipboard_sync: clipboardSync };
  native
    .on('settings_load', () => settings)
    // As the native side: a whole record replaces what is stored, named fields merge into it.
    .on('settings_save', (a) => void (settings = a.next as typeof settings))
    .on('settings_update', (a) => void (settings = { ...settings, ...(a.changes as Partial<typeof settings>) }))
    .on('set_hotkey', (a) => a.accel)
    .on('roster_load', () => JSON.stringify([phone]))
    .on('clip_group_load', () => JSON.stringify({ groupId: 'g', cgk, keyEpoch: 1 }))
    .on('clip_presence', (a) => (a.on ? 2 : 0))
    .on('clip_list', () => items)
    .on('device_public_key', () => 'SELF')
    .on('copy_secret', () => null)
    .on('clip_watch_start', () => null)
    .on('clip_watch_stop', () => null)
    .on('update_status', () => ({ state: 'idle' }));
  setTransport(native);
  const controller = createClipSyncController({
    backend,
    relay: new MemoryRelay(),
    findMaster: async () => undefined,
    listenCapture: (cb) => listen(events.clipCapture, (e) => cb(e.payload)),
    setTimer: () => 0,
    clearTimer: () => undefined,
  });
  render(<PopupRoot clipSync={controller} />);
  return { native, items, settings: () => settings, commands: () => native.calls.map((c) => c.cmd) };
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));
const checkbox = (label: string) =>
  [...document.querySelectorAll<HTMLInputElement>('input[type=checkbox]')].find((b) => b.parentElement?.textContent?.includes(label))!;

async function openSettings() {
  await vi.waitFor(() => expect(document.querySelector('.screen.request')).not.toBeNull());
  fireEvent.click(button('Settings'));
  await vi.waitFor(() => expect(document.body.textContent).toContain('Sync what I copy with my other devices'));
}

describe('clipboard sync in the popup', () => {
  it('starts at launch when the setting is on; the request screen shows the other devices’ tiles and places one', async () => {
    const now = Date.now();
    const ciphertext = await encryptClipItem(cgk, 1, { kind: 'text', text: 'from B' });
    const p = popup(true, [{ itemId: 'a', kind: 'text', ciphertext, origin: 'B', createdAt: now, expiresAt: now + 60_000 }]);
    await vi.waitFor(() => expect(p.commands()).toContain('clip_watch_start'));
    await vi.waitFor(() => expect(document.querySelector('.recent-item')?.textContent).toContain('from B'));
    expect([...document.querySelectorAll('.section-title')].map((h) => h.textContent)).toContain('Clipboard');
    fireEvent.click(document.querySelector('.recent-item')!);
    await settle();
    expect(p.native.calls.find((c) => c.cmd === 'copy_secret')?.args).toEqual({ value: 'from B' });
  });

  it('stays off at launch when the setting is off; the settings switch turns it on and off', async () => {
    const p = popup(false);
    await vi.waitFor(() => expect(document.querySelector('.screen.request')).not.toBeNull());
    await settle();
    expect(p.commands()).not.toContain('clip_watch_start');
    expect(document.body.textContent).not.toContain('Clipboard');

    fireEvent.click(button('Settings'));
    await vi.waitFor(() => expect(document.body.textContent).toContain('Sync what I copy with my other devices'));
    const box = () => [...document.querySelectorAll<HTMLInputElement>('input[type=checkbox]')].find((b) => b.parentElement?.textContent?.includes('Sync what I copy'))!;
    expect(box().checked).toBe(false);
    fireEvent.click(box());
    await vi.waitFor(() => expect(p.commands()).toContain('clip_watch_start'));
    await settle();
    expect(p.settings().clipboard_sync).toBe(true);
    expect(box().checked).toBe(true);
    expect(document.body.textContent).toContain(' Connected.');

    fireEvent.click(box());
    await vi.waitFor(() => expect(p.commands()).toContain('clip_watch_stop'));
    await settle();
    expect(p.settings().clipboard_sync).toBe(false);
    expect(box().checked).toBe(false);
    expect(p.native.calls.filter((c) => c.cmd === 'clip_presence').map((c) => c.args.on)).toEqual([true, false]);
  });

  // The settings screen holds the record it loaded when it opened; the switch stores sync on its own.
  it.each([
    ['theme', () => fireEvent.click(button('dark')), { theme: 'dark' }],
    ['hotkey', () => fireEvent.click(button('Ctrl+Alt+P')), { hotkey: 'Ctrl+Alt+P' }],
    ['start at sign-in', () => fireEvent.click(checkbox('Start Zilt when I sign in')), { start_on_login: false }],
    ['clear delay', () => fireEvent.input(document.getElementById('clear-delay')!, { target: { value: '45' } }), { clipboard_clear_secs: 45 }],
  ])('ticking sync, then changing the %s, keeps sync on', async (_name, change, changed) => {
    const p = popup(false);
    await openSettings();
    fireEvent.click(checkbox('Sync what I copy'));
    await vi.waitFor(() => expect(p.settings().clipboard_sync).toBe(true));
    change();
    await settle();
    expect(p.settings()).toMatchObject({ ...changed, clipboard_sync: true });
  });

  it('a switch whose setting cannot be stored shows sync as it is: off', async () => {
    const p = popup(false);
    p.native.on('settings_update', () => Promise.reject({ kind: 'keyring', message: 'keyring: locked' }));
    await openSettings();
    fireEvent.click(checkbox('Sync what I copy'));
    await settle();
    expect(p.commands()).toContain('settings_update');
    expect(p.commands()).not.toContain('clip_watch_start');
    expect(checkbox('Sync what I copy').checked).toBe(false);
  });
});
