// @vitest-environment happy-dom
// The shell's notices: shown as sent, dismissed for good, and malformed ones ignored.

import { cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, expect, it } from 'vitest';
import { FakeTransport } from '../../../test/fakeTransport';
import { events } from '../../shared/events';
import { setTransport } from '../../shared/transport';
import { NoticeBanner } from './NoticeBanner';

afterEach(() => {
  cleanup();
  setTransport(null);
});

const settle = () => new Promise((r) => setTimeout(r, 0));
const text = () => document.querySelector('.notice-banner .notice-text')?.textContent ?? null;

function mount() {
  const native = new FakeTransport();
  setTransport(native);
  render(<NoticeBanner />);
  return native;
}

it('shows a notice until the person dismisses it, and a dismissed one stays away when sent again', async () => {
  const native = mount();
  const tray = { id: 'tray-missing', text: 'No tray icon here.' };
  native.emit(events.notice, tray);
  await settle();
  expect(text()).toBe('No tray icon here.');
  expect(document.querySelector('.notice-banner')?.getAttribute('role')).toBe('status');

  fireEvent.click(document.querySelector('.notice-banner button')!);
  await settle();
  expect(text()).toBeNull();
  native.emit(events.notice, tray);
  await settle();
  expect(text()).toBeNull();

  native.emit(events.notice, { id: 'other', text: 'Something else.' });
  await settle();
  expect(text()).toBe('Something else.');
});

it('keeps a quoted command on one line', async () => {
  const native = mount();
  native.emit(events.notice, { id: 'tray-missing', text: 'Open it with `zilt-desktop --show` instead.' });
  await settle();
  expect(text()).toBe('Open it with zilt-desktop --show instead.');
  expect(document.querySelector('.notice-banner code.notice-command')?.textContent).toBe('zilt-desktop --show');
});

it.each([[null], ['text only'], [{ id: 'x' }], [{ id: 'x', text: '' }], [{ id: 1, text: 'n' }], [{ id: 'x', text: 5 }]])(
  'ignores the malformed notice %j',
  async (payload) => {
    const native = mount();
    native.emit(events.notice, payload);
    await settle();
    expect(text()).toBeNull();
  },
);
