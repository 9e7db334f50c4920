// @vitest-environment happy-dom
// The request screen per request state: what it says, which controls it
// offers, the approved login with its copy buttons, reveal and live code.

import { cleanup, fireEvent, render } from '@testing-library/preact';
import type { ComponentChildren } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { button, queryField, requestLine } from '../../../test/screenQueries';
import type { RosterEntry } from '../../protocol/index';
import type { CredentialResponse, RequestState } from '../../requests/index';
import { ClipSyncContext, type ClipSyncSlot } from '../common/clipSyncSlot';
import { RequestScreen, type RequestScreenProps } from './RequestScreen';
import type { Clock } from './useCodeTile';

const master = { label: 'Pixel 8', deviceId: 'd', role: 'master' } as RosterEntry;

beforeEach(() => localStorage.setItem('zilt.recent', JSON.stringify(['github.com', 'slack'])));
afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.useRealTimers();
});

function show(request: RequestState, extra: Partial<RequestScreenProps> = {}, wrap = (c: ComponentChildren) => c) {
  const calls = { ask: [] as string[], cancel: 0, close: 0, settings: 0, copied: [] as string[] };
  const props: RequestScreenProps = {
    master,
    request,
    query: 'query' in request ? request.query : '',
    setQuery: () => {},
    onAsk: (t) => calls.ask.push(t),
    onCancel: () => calls.cancel++,
    onClose: () => calls.close++,
    onSettings: () => calls.settings++,
    copySecret: async (v) => void calls.copied.push(v),
    ...extra,
  };
  const view = render(<>{wrap(<RequestScreen {...props} />)}</>);
  return { calls, view, props };
}

describe('body by state', () => {
  // state, status line, field and ask button shown, recent shown
  it.each<[string, RequestState, string, boolean]>([
    ['idle', { kind: 'idle' }, '', true],
    ['input with nothing suggested', { kind: 'input', suggestion: '', source: 'none' }, 'Type the site or app you need a login for.', true],
    ['input with a suggestion to confirm', { kind: 'input', suggestion: 'example', source: 'none' }, '', true],
    ['input from a browser title', { kind: 'input', suggestion: '', source: 'browser-title' }, '', true],
    ['no phone', { kind: 'no-master' }, 'Not linked to a phone.', false],
    ['declined', { kind: 'denied', query: 'github.com' }, 'Declined on your phone.', false],
    ['not found', { kind: 'not-found', query: 'gitlab.com' }, 'No login for “gitlab.com” on your phone.', true],
    ['no answer', { kind: 'timeout', query: 'github.com' }, 'No response — is Zilt open on your phone?', false],
    ['failure', { kind: 'error', query: 'github.com', message: 'could not connect' }, 'could not connect', false],
  ])('%s', (_name, request, status, asks) => {
    show(request);
    expect(requestLine()).toBe(status);
    expect(queryField() !== null).toBe(asks);
    expect(document.querySelector('ul.recent')?.textContent).toBe('github.comslack');
  });

  it.each([
    ['no-master', 'danger'],
    ['denied', 'danger'],
    ['error', 'danger'],
    ['not-found', 'muted'],
    ['timeout', 'muted'],
  ])('%s is drawn %s', (kind, tone) => {
    show({ kind, query: 'q', message: 'm' } as RequestState);
    expect(document.querySelector('.status')?.classList.contains(tone)).toBe(true);
  });

  it('after no login the field still holds the query', () => {
    show({ kind: 'not-found', query: 'gitlab.com' });
    expect(queryField()!.value).toBe('gitlab.com');
  });

  it('reading: only the spinner and its text', () => {
    show({ kind: 'reading' });
    expect(requestLine()).toBe('Checking what you’re on…');
    expect(queryField()).toBeNull();
    expect(document.querySelector('ul.recent')).toBeNull();
  });

  it('requesting: heading, the query in bold, Cancel focused and cancelling', async () => {
    const { calls } = show({ kind: 'requesting', query: 'github.com' });
    expect(document.querySelector('.waiting')?.textContent).toBe(
      'Approve on your phoneasking for github.com — pick it and confirm with a fingerprintCancel',
    );
    expect(document.querySelector('.waiting b')?.textContent).toBe('github.com');
    await vi.waitFor(() => expect(document.activeElement?.textContent).toBe('Cancel'));
    fireEvent.click(button('Cancel'));
    expect(calls.cancel).toBe(1);
  });
});

describe('asking', () => {
  it('Enter in the field and the button ask with the text; a blank text disables the button', () => {
    const { calls, view, props } = show({ kind: 'idle' });
    expect(button('Ask my phone').disabled).toBe(true);
    view.rerender(<RequestScreen {...props} query="  " />);
    expect(button('Ask my phone').disabled).toBe(true);
    view.rerender(<RequestScreen {...props} query="github" />);
    expect(button('Ask my phone').disabled).toBe(false);
    fireEvent.submit(queryField()!.form!);
    fireEvent.click(button('Ask my phone'));
    expect(calls.ask).toEqual(['github', 'github']);
  });

  it('typing reaches the root', () => {
    const typed: string[] = [];
    show({ kind: 'idle' }, { setQuery: (q) => typed.push(q) });
    fireEvent.input(queryField()!, { target: { value: 'gi' } });
    expect(typed).toEqual(['gi']);
  });

  it('a recent site asks when picked', () => {
    const { calls } = show({ kind: 'denied', query: 'x' });
    fireEvent.click(button('slack'));
    expect(calls.ask).toEqual(['slack']);
  });

  it.each<[string, RequestState]>([
    ['input', { kind: 'input', suggestion: '', source: 'none' }],
    ['idle (just paired, or opened from the tray)', { kind: 'idle' }],
  ])('the field takes the focus 30 ms after the state becomes %s', (_name, state) => {
    vi.useFakeTimers();
    show(state);
    vi.advanceTimersByTime(29);
    expect(document.activeElement).not.toBe(queryField());
    vi.advanceTimersByTime(1);
    expect(document.activeElement).toBe(queryField());
  });

  it('the header names the phone and opens the settings', () => {
    const { calls } = show({ kind: 'idle' });
    expect(document.querySelector('header')?.textContent).toBe('ZiltLinked to Pixel 8');
    fireEvent.click(button('Settings'));
    expect(calls.settings).toBe(1);
  });
});

/** Starts at 59 s past the epoch: the RFC 6238 SHA-1 vector, 1 s left in the period. */
function fakeClock(start = 59_000) {
  let now = start;
  const ticks = new Set<() => void>();
  const clock: Clock = {
    now: () => now,
    setInterval: (fn) => (ticks.add(fn), fn),
    clearInterval: (h) => ticks.delete(h as () => void),
  };
  return { clock, advance: (ms: number) => ((now += ms), ticks.forEach((t) => t())), ticks };
}
const rfcSecret = 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ';

const approved = (cred: Partial<CredentialResponse>, autoCopied = true): RequestState => ({
  kind: 'approved',
  query: 'github.com',
  cred: { ok: true, ...cred },
  autoCopied,
});
const fieldText = (label: string) =>
  [...document.querySelectorAll('.field')].find((f) => f.querySelector('.field-label')?.textContent === label)?.querySelector('.field-value')?.textContent;

describe('approved', () => {
  it('title, username, hidden password, the automatic copy message, Done focused and closing', async () => {
    const { calls } = show(approved({ title: 'GitHub', username: 'octo', password: 'pw' }));
    expect(requestLine()).toBe('GitHub');
    expect(fieldText('Username')).toBe('octo');
    expect(fieldText('Password')).toBe('••••••••••');
    expect(document.querySelector('.message')?.textContent).toBe('Password copied — clears from the clipboard shortly.');
    await vi.waitFor(() => expect(document.activeElement?.textContent).toBe('Done'));
    fireEvent.click(button('Done'));
    expect(calls.close).toBe(1);
  });

  it('without a title the query is the title; without the automatic copy no message', () => {
    show(approved({ username: 'octo', password: 'pw' }, false));
    expect(requestLine()).toBe('github.com');
    expect(document.querySelector('.message')).toBeNull();
  });

  it.each([
    ['no username', { password: 'pw' }, 'Username', 'Copy username'],
    ['no password', { username: 'octo' }, 'Password', 'Copy password'],
  ])('%s: a dash and a disabled copy button', (_name, cred, label, copy) => {
    show(approved(cred));
    if (label === 'Password') fireEvent.click(button('Show password'));
    expect(fieldText(label)).toBe('—');
    expect(button(copy).disabled).toBe(true);
  });

  it('reveal toggles the password in monospace', () => {
    show(approved({ username: 'octo', password: 's3cret' }));
    fireEvent.click(button('Show password'));
    expect(fieldText('Password')).toBe('s3cret');
    expect(document.querySelector('.field-value.mono')?.textContent).toBe('s3cret');
    expect(button('Hide password').textContent).toBe('Hide');
    fireEvent.click(button('Hide password'));
    expect(fieldText('Password')).toBe('••••••••••');
  });

  it('copy buttons copy and say so; a failed copy says so too', async () => {
    const { calls } = show(approved({ username: 'octo', password: 'pw', totp: rfcSecret }), { clock: fakeClock().clock });
    fireEvent.click(button('Copy username'));
    expect(document.querySelector('.message')?.textContent).toBe('Username copied — clears shortly.');
    fireEvent.click(button('Copy password'));
    expect(document.querySelector('.message')?.textContent).toBe('Password copied — clears shortly.');
    await vi.waitFor(() => expect(fieldText('Two-factor code')).toContain('287 082'));
    fireEvent.click(button('Copy two-factor code'));
    expect(document.querySelector('.message')?.textContent).toBe('Code copied — clears shortly.');
    expect(calls.copied).toEqual(['octo', 'pw', '287082']);

    cleanup();
    show(approved({ username: 'octo' }), { copySecret: () => Promise.reject(new Error('no clipboard')) });
    fireEvent.click(button('Copy username'));
    expect(document.querySelector('.message')?.textContent).toBe('Username copied — clears shortly.');
  });

  it('the code tile: grouped, counting down, in the danger colour near the end, refreshed every second', async () => {
    const { clock, advance, ticks } = fakeClock();
    const { view } = show(approved({ totp: rfcSecret }), { clock });
    await vi.waitFor(() => expect(fieldText('Two-factor code')).toBe('287 082 1s'));
    expect(document.querySelector('.otp')?.classList.contains('expiring')).toBe(true);
    advance(1_000);
    await vi.waitFor(() => expect(document.querySelector('.countdown')?.textContent).toBe('30s'));
    expect(document.querySelector('.otp')?.textContent).not.toBe('287 082');
    expect(document.querySelector('.otp')?.classList.contains('expiring')).toBe(false);
    view.unmount();
    expect(ticks.size).toBe(0);
  });

  it.each([['not a secret!'], ['otpauth://hotp/x?secret=JBSWY3DP'], ['']])('no code tile for %j', async (totp) => {
    show(approved({ username: 'octo', password: 'pw', totp }), { clock: fakeClock().clock });
    await new Promise((r) => setTimeout(r, 10));
    expect(document.querySelector('.code-tile')).toBeNull();
    expect(fieldText('Username')).toBe('octo');
  });

  it('the reveal flag and message start afresh with the next approval', () => {
    const { view, props } = show(approved({ username: 'octo', password: 'pw' }, false));
    fireEvent.click(button('Show password'));
    fireEvent.click(button('Copy username'));
    view.rerender(<RequestScreen {...props} request={approved({ username: 'octo', password: 'pw' }, false)} />);
    expect(fieldText('Password')).toBe('••••••••••');
    expect(document.querySelector('.message')).toBeNull();
  });
});

describe('clipboard section', () => {
  const slot = (enabled: boolean): ClipSyncSlot => ({
    useClipSync: () => ({ enabled, onCount: 1, setEnabled: () => {} }),
    Section: () => <p class="tiles">tiles</p>,
    unpaired: async () => {},
    reset: async () => {},
  });
  it.each([
    ['without clipboard sync built in', null, false],
    ['with sync off', slot(false), false],
    ['with sync on', slot(true), true],
  ])('%s', (_name, value, shown) => {
    show({ kind: 'denied', query: 'x' }, {}, (c) => <ClipSyncContext.Provider value={value}>{c}</ClipSyncContext.Provider>);
    const headings = [...document.querySelectorAll('.section-title')].map((h) => h.textContent);
    expect(headings.includes('Clipboard')).toBe(shown);
    expect(document.querySelector('.tiles') !== null).toBe(shown);
  });
});
