import { afterEach, describe, expect, it } from 'vitest';
import { backend } from './backend';
import { listen } from './events';
import { setTransport } from './transport';
import { FakeTransport } from '../../test/fakeTransport';

afterEach(() => setTransport(null));

describe('backend', () => {
  // Every method with positional arguments in table order and the named JSON keys they become
  // (that they are exactly the native table's commands is checked against zilt-bridge).
  const table: [keyof typeof backend, unknown[], string, Record<string, unknown>][] = [
    ['devicePublicKey', [], 'device_public_key', {}],
    ['rosterLoad', [], 'roster_load', {}],
    ['startState', [], 'start_state', {}],
    ['rosterSave', ['[]'], 'roster_save', { json: '[]' }],
    ['rosterClear', [], 'roster_clear', {}],
    ['resetAll', [], 'reset_all', {}],
    ['relaySend', ['mb', 'fr'], 'relay_send', { mailboxId: 'mb', frame: 'fr' }],
    ['relayRecv', ['mb', 7], 'relay_recv', { mailboxId: 'mb', after: 7 }],
    ['relayClose', ['mb'], 'relay_close', { mailboxId: 'mb' }],
    ['clipPresence', ['g', true], 'clip_presence', { groupId: 'g', on: true }],
    ['clipPut', [{ a: 1 }], 'clip_put', { item: { a: 1 } }],
    ['clipList', ['g'], 'clip_list', { groupId: 'g' }],
    ['clipGroupLoad', [], 'clip_group_load', {}],
    ['clipGroupSave', ['{}'], 'clip_group_save', { json: '{}' }],
    ['clipGroupClear', [], 'clip_group_clear', {}],
    ['clipWatchStart', [], 'clip_watch_start', {}],
    ['clipWatchStop', [], 'clip_watch_stop', {}],
    ['clipPlaceImage', ['iVBO'], 'clip_place_image', { pngB64: 'iVBO' }],
    ['clipThumbnail', ['iVBO'], 'clip_thumbnail', { pngB64: 'iVBO' }],
    ['settingsLoad', [], 'settings_load', {}],
    ['settingsSave', [{ theme: 'dark' }], 'settings_save', { next: { theme: 'dark' } }],
    ['settingsUpdate', [{ clipboard_sync: true }], 'settings_update', { changes: { clipboard_sync: true } }],
    ['setHotkey', ['Ctrl+Alt+P'], 'set_hotkey', { accel: 'Ctrl+Alt+P' }],
    ['hotkeyStatus', [], 'hotkey_status', {}],
    ['desktopShortcutAdd', ['Ctrl+Alt+F'], 'desktop_shortcut_add', { accel: 'Ctrl+Alt+F' }],
    ['showPopup', [], 'show_popup', {}],
    ['hidePopup', [], 'hide_popup', {}],
    ['copySecret', ['pw'], 'copy_secret', { value: 'pw' }],
    ['setTrayStatus', ['Linked to X'], 'set_tray_status', { text: 'Linked to X' }],
    ['updateStatus', [], 'update_status', {}],
    ['updateCheck', [], 'update_check', {}],
    ['updateInstall', [], 'update_install', {}],
  ];

  it('covers every method', () => {
    expect(Object.keys(backend).sort()).toEqual(table.map((r) => r[0]).sort());
  });

  it.each(table)('%s calls %s with named arguments and passes the result through', async (method, args, cmd, named) => {
    const result = { marker: method };
    const t = new FakeTransport().on(cmd, () => result);
    setTransport(t);
    const fn = backend[method] as (...a: unknown[]) => Promise<unknown>;
    await expect(fn(...args)).resolves.toBe(result);
    expect(t.calls).toEqual([{ cmd, args: named }]);
  });

  it('hands errors back unchanged', async () => {
    const err = { kind: 'relay', message: 'relay: 503 busy' };
    setTransport(new FakeTransport().on('relay_close', () => Promise.reject(err)));
    await expect(backend.relayClose('mb')).rejects.toBe(err);
  });
});

describe('listen', () => {
  it('delivers payloads until unsubscribed, and unsubscribing twice is harmless', () => {
    const t = new FakeTransport();
    setTransport(t);
    const seen: unknown[] = [];
    const off = listen('zilt://view', (e) => seen.push(e.payload));
    t.emit('zilt://view', 'home');
    t.emit('zilt://lock', null);
    off();
    off();
    t.emit('zilt://view', 'get');
    expect(seen).toEqual(['home']);
    expect(t.listenerCount('zilt://view')).toBe(0);
  });
});
