// @vitest-environment happy-dom
// The update banner: text and buttons per status, dismissal, and every event
// showing it again.

import { cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeTransport } from '../../../test/fakeTransport';
import { events } from '../../shared/events';
import { setTransport } from '../../shared/transport';
import { UpdateBanner } from './UpdateBanner';

afterEach(() => {
  cleanup();
  setTransport(null);
});

const settle = () => new Promise((r) => setTimeout(r, 0));
const banner = () => document.querySelector('.update-banner');
const buttons = () => [...document.querySelectorAll('.update-banner button')].map((b) => b.textContent);

async function mount(initial: unknown = { state: 'idle' }) {
  const native = new FakeTransport();
  native
    .on('update_status', () => (initial instanceof Error ? Promise.reject(initial) : initial))
    .on('update_check', () => null)
    .on('update_install', () => null);
  setTransport(native);
  const view = render(<UpdateBanner />);
  await settle();
  return { native, view };
}

describe('by status', () => {
  it.each([
    [{ state: 'idle' }, null, []],
    [{ state: 'checking' }, 'Checking for updates…', []],
    [{ state: 'current', version: '1.4.0' }, 'Zilt is up to date (version 1.4.0).', ['OK']],
    [{ state: 'ready', version: '1.5.0' }, 'Version 1.5.0 is ready to install.', ['Restart to update', 'Later']],
    [{ state: 'installing', version: '1.5.0' }, 'Installing version 1.5.0…', []],
    [{ state: 'failed', message: 'The download did not match its signature.' }, 'The download did not match its signature.', ['Try again', 'OK']],
    [{ state: 'something new' }, null, []],
  ])('%j', async (status, text, labels) => {
    await mount(status);
    if (text === null) return expect(banner()).toBeNull();
    expect(banner()?.className).toBe(`update-banner ${status.state}`);
    expect(banner()?.getAttribute('role')).toBe('status');
    expect(banner()?.getAttribute('aria-live')).toBe('polite');
    expect(document.querySelector('.update-text')?.textContent).toBe(text);
    expect(buttons()).toEqual(labels);
  });
});

it('a failing status query leaves it hidden until an event; a malformed event changes nothing', async () => {
  const { native } = await mount(new Error('no update service'));
  expect(banner()).toBeNull();
  native.emit(events.update, { state: 'ready', version: '1.5.0' });
  await settle();
  expect(document.querySelector('.update-text')?.textContent).toBe('Version 1.5.0 is ready to install.');
  for (const garbage of ['garbage', null, 42, { state: 7 }]) {
    native.emit(events.update, garbage);
    await settle();
    expect(document.querySelector('.update-text')?.textContent, JSON.stringify(garbage)).toBe('Version 1.5.0 is ready to install.');
  }
});

it('"Later" hides a ready release until the next event', async () => {
  const { native } = await mount({ state: 'ready', version: '1.5.0' });
  fireEvent.click(document.querySelector<HTMLButtonElement>('.update-banner button:last-child')!);
  await settle();
  expect(banner()).toBeNull();
  native.emit(events.update, { state: 'ready', version: '1.5.0' });
  await settle();
  expect(buttons()).toEqual(['Restart to update', 'Later']);
});

it('the buttons call the update service', async () => {
  const { native } = await mount({ state: 'ready', version: '1.5.0' });
  fireEvent.click(document.querySelector<HTMLButtonElement>('.update-banner button')!);
  native.emit(events.update, { state: 'failed', message: 'install failed' });
  await settle();
  fireEvent.click(document.querySelector<HTMLButtonElement>('.update-banner button')!);
  expect(native.calls.map((c) => c.cmd)).toEqual(['update_status', 'update_install', 'update_check']);
});

it('unmounting ends the subscription', async () => {
  const { native, view } = await mount({ state: 'ready', version: '1.5.0' });
  expect(native.listenerCount(events.update)).toBe(1);
  expect(banner()).not.toBeNull();
  view.unmount();
  expect(native.listenerCount(events.update)).toBe(0);
  expect(banner()).toBeNull();
});
