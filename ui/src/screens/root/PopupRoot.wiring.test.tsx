// @vitest-environment happy-dom
// The popup root with its default wiring: the real request flow, session
// layer and channel crypto, with only the native seam faked (a scripted relay
// mailbox, a recording clipboard and window) and the phone played by a
// master-side validator.

import { cleanup, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeTransport } from '../../../test/fakeTransport';
import { requestLine, screenKind } from '../../../test/screenQueries';
import { base64Encode } from '../../protocol/base64';
import { channelKeysFrom, type SessionKeys } from '../../protocol/envelope';
import { randomBytes } from '../../protocol/random';
import { ChannelValidator } from '../../protocol/validator';
import { events } from '../../shared/events';
import { setTransport } from '../../shared/transport';
import type { RelayFrame } from '../../shared/types';
import { PopupRoot } from './PopupRoot';
import { loadRecent } from './recent';

afterEach(() => {
  cleanup();
  setTransport(null);
  vi.useRealTimers();
  localStorage.clear();
});

/** A desktop paired with a phone that answers requests with `answer`, or never when it is null. */
function pairedDesktop(answer: Record<string, unknown> | null) {
  const sessionKeys: SessionKeys = {
    masterToSlave: base64Encode(randomBytes(32)),
    slaveToMaster: base64Encode(randomBytes(32)),
    transcriptHash: '00'.repeat(32),
  };
  const sessionId = Array.from(randomBytes(32), (b) => b.toString(16).padStart(2, '0')).join('');
  const entry = { deviceId: '0123456789abcdef', publicKey: base64Encode(randomBytes(32)), label: 'Pixel', role: 'master', sessionId, sessionKeys, pairedAt: 1 };
  const phone = new ChannelValidator({ role: 'master', keys: channelKeysFrom('master', sessionKeys) });
  const asked: string[] = [];
  const mailbox: RelayFrame[] = [];
  const native = new FakeTransport();
  native
    .on('settings_load', () => ({ theme: 'system' }))
    .on('roster_load', () => JSON.stringify([entry]))
    .on('roster_save', () => null)
    .on('show_popup', () => ((native.visible = true), null))
    .on('hide_popup', () => ((native.visible = false), null))
    .on('copy_secret', () => null)
    .on('relay_send', async ({ mailboxId, frame }) => {
      expect(mailboxId).toBe(sessionId);
      mailbox.push({ seq: mailbox.length + 1, frame: frame as string });
      const heard = await phone.receive(frame as string);
      if (heard.status === 'needs-approval') {
        asked.push((heard.message.payload as { query: string }).query);
        if (answer) {
          const reply = await phone.send('credential-response', answer, { replyTo: heard.message.id });
          mailbox.push({ seq: mailbox.length + 1, frame: reply.frame });
        }
      }
      return mailbox.length;
    })
    .on('relay_recv', ({ after }) => ({ frames: mailbox.filter((f) => f.seq > (after as number)), cursor: mailbox.length }));
  setTransport(native);
  return { native, asked };
}

const stateText = requestLine;
const count = (native: FakeTransport, cmd: string) => native.calls.filter((c) => c.cmd === cmd).length;

describe('the popup root asking the phone', () => {
  it('hotkey and a browser context: the phone is asked at once, the login lands on the clipboard and the popup comes back', async () => {
    const { native, asked } = pairedDesktop({ ok: true, username: 'octo', password: 'pa55' });
    render(<PopupRoot />);
    await vi.waitFor(() => expect(screenKind()).toBe('request'));

    native.visible = true; // the shell shows the window on the press
    native.emit(events.hotkey, null);
    native.visible = false; // the person closed it while the phone was asked
    native.emit(events.context, { process: 'firefox', title: 'Sign in to GitHub · GitHub — Mozilla Firefox', url: null });

    await vi.waitFor(() => expect(stateText()).toBe('github'));
    expect(document.querySelector('.approved')?.textContent).toContain('octo');
    expect(document.querySelector('.approved')?.textContent).toContain('Password copied — clears from the clipboard shortly.');
    expect(asked).toEqual(['github']);
    expect(native.calls.filter((c) => c.cmd === 'copy_secret').map((c) => c.args)).toEqual([{ value: 'pa55' }]);
    await vi.waitFor(() => expect(native.visible).toBe(true));
    expect(loadRecent()).toEqual(['github']);
  });

  it('a request waiting for the phone stops polling once the hotkey is pressed again', async () => {
    vi.useFakeTimers();
    const { native, asked } = pairedDesktop(null);
    render(<PopupRoot />);
    await vi.waitFor(() => expect(screenKind()).toBe('request'));

    native.emit(events.hotkey, null);
    native.emit(events.context, { process: 'Slack', title: '', url: null });
    await vi.waitFor(() => expect(stateText()).toContain('asking for slack'));
    await vi.advanceTimersByTimeAsync(5_000);
    // The phone's side decrypts with real WebCrypto, which fake timers do not hurry.
    await vi.waitFor(() => expect(asked).toEqual(['slack']));
    await vi.waitFor(() => expect(count(native, 'relay_recv')).toBeGreaterThan(1), { timeout: 10_000 });
    const polls = count(native, 'relay_recv');

    native.emit(events.hotkey, null);
    await vi.advanceTimersByTimeAsync(200_000);
    expect(count(native, 'relay_recv')).toBeLessThanOrEqual(polls + 1);
    expect(stateText()).toBe('Checking what you’re on…');
  });
});
