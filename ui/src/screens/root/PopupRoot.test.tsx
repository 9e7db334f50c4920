// @vitest-environment happy-dom
// The popup root against a fake native seam: the real roster lookup and site
// suggestion, with the credential request replaced by a recorder so each case
// can see which request started, with which query, and whether it was cancelled.

import { cleanup, fireEvent, render, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTransport } from '../../../test/fakeTransport';
import { button, queryField, requestLine, screenKind } from '../../../test/screenQueries';
import type { RequestState } from '../../requests/index';
import { events } from '../../shared/events';
import { setTransport } from '../../shared/transport';
import type { StartState } from '../../shared/types';
import { PopupRoot } from './PopupRoot';
import { loadRecent } from './recent';
import { usePopupRoot, type PopupRootDeps, type PopupRootModel } from './usePopupRoot';

const phone = { deviceId: 'd1', publicKey: 'pk', label: 'Pixel', role: 'master', sessionId: 's1', sessionKeys: {}, pairedAt: 1 };

function nativeSide({ roster = [phone] as unknown[], theme = 'system', visible = false } = {}) {
  const native = new FakeTransport();
  native.visible = visible;
  native
    .on('settings_load', () => ({
      relay_url: 'http://127.0.0.1:3100',
      hotkey: 'Ctrl+Alt+F',
      clipboard_clear_secs: 30,
      theme,
      start_on_login: true,
      clipboard_sync: false,
    }))
    .on('roster_load', () => JSON.stringify(roster))
    .on('show_popup', () => ((native.visible = true), null))
    .on('hide_popup', () => ((native.visible = false), null));
  setTransport(native);
  return native;
}

interface Run {
  query: string;
  report: (state: RequestState) => void;
  signal: AbortSignal;
}

/** Stands in for the request flow: records each run; it ends only when aborted. */
function recordingFlow() {
  const runs: Run[] = [];
  const requestCredential: PopupRootDeps['requestCredential'] = (query, report, signal) => {
    runs.push({ query, report, signal });
    return new Promise((resolve) => signal.addEventListener('abort', () => resolve(), { once: true }));
  };
  return { runs, requestCredential };
}

const count = (native: FakeTransport, cmd: string) => native.calls.filter((c) => c.cmd === cmd).length;
const stateText = requestLine;
const viewText = screenKind;

async function start(options: Parameters<typeof nativeSide>[0] = {}) {
  const native = nativeSide(options);
  const flow = recordingFlow();
  const rendered = render(<PopupRoot deps={{ requestCredential: flow.requestCredential }} />);
  await vi.waitFor(() => expect(screenKind()).not.toBe(''));
  return { native, flow, ...rendered };
}

/** Lets pending promises (command replies, re-renders) settle. */
const settle = () => new Promise((r) => setTimeout(r, 0));

async function emit(native: FakeTransport, event: string, payload: unknown = null) {
  native.emit(event, payload);
  await settle();
}

/** The tray's "Get a password…", then the person asks for a site: a request is running. */
async function startRequest(native: FakeTransport, flow: ReturnType<typeof recordingFlow>, site = 'github.com') {
  await emit(native, events.view, 'get');
  fireEvent.input(queryField()!, { target: { value: site } });
  fireEvent.submit(queryField()!.form!);
  await settle();
  const run = flow.runs.at(-1)!;
  run.report({ kind: 'requesting', query: site });
  await settle();
  return run;
}

/** The root's model without the screens, for what no screen offers at that moment. */
async function probe(flow: ReturnType<typeof recordingFlow>) {
  let model!: PopupRootModel;
  function Probe() {
    model = usePopupRoot({ requestCredential: flow.requestCredential });
    return null;
  }
  render(<Probe />);
  await vi.waitFor(() => expect(model.ready).toBe(true));
  return () => model;
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('start', () => {
  it.each([
    ['nothing paired', [], 'pairing'],
    ['a roster without a master', [{ ...phone, role: 'slave' }], 'pairing'],
    ['an unreadable roster', 'not json', 'pairing'],
    ['a paired phone', [phone], 'request'],
  ])('%s → %s', async (_name, roster, view) => {
    const native = nativeSide({ roster: roster as unknown[] });
    if (typeof roster === 'string') native.on('roster_load', () => roster);
    render(<PopupRoot />);
    await vi.waitFor(() => expect(viewText()).toBe(view));
  });

  it('the panel stays empty until the phone lookup has answered', async () => {
    const native = nativeSide();
    let answer!: (text: string) => void;
    native.on('roster_load', () => new Promise<string>((r) => (answer = r)));
    render(<PopupRoot />);
    await settle();
    expect(document.querySelector('.panel')?.textContent).toBe('');
    answer(JSON.stringify([phone]));
    await vi.waitFor(() => expect(document.querySelector('.subtitle')?.textContent).toBe('Linked to Pixel'));
    expect(stateText()).toBe('');
  });

  it.each<[string, StartState | null, string]>([
    ['the shell read nothing paired: the pairing screen at once', { paired: false }, 'pairing'],
    ['the shell read a paired phone: empty until the lookup', { paired: true }, ''],
    ['the shell had nothing to say: empty until the lookup', null, ''],
  ])('%s', async (_name, startState, before) => {
    const native = nativeSide();
    let answer!: (text: string) => void;
    native.on('roster_load', () => new Promise<string>((r) => (answer = r)));
    render(<PopupRoot deps={{ startState: async () => startState }} />);
    await settle();
    await settle();
    expect(viewText()).toBe(before);
    // The lookup decides once it answers: here a phone paired meanwhile.
    answer(JSON.stringify([phone]));
    await vi.waitFor(() => expect(viewText()).toBe('request'));
  });

  it.each([
    ['dark', 'dark'],
    ['light', 'light'],
    ['system', null],
  ])('theme %s → data-theme %s', async (theme, attribute) => {
    document.documentElement.setAttribute('data-theme', 'stale');
    await start({ theme });
    await vi.waitFor(() => expect(document.documentElement.getAttribute('data-theme')).toBe(attribute));
  });

  it('lets the shell deliver held events only once its listeners are registered', async () => {
    const native = nativeSide();
    let listenersWhenReady = -1;
    native.listening = () => {
      listenersWhenReady = native.listenerCount(events.hotkey) + native.listenerCount(events.update);
    };
    render(<PopupRoot />);
    await vi.waitFor(() => expect(listenersWhenReady).toBe(2));
  });
});

describe('hotkey', () => {
  it('cancels the running request and reads, back on the home view with an empty query, leaving the showing to the shell', async () => {
    const { native, flow } = await start();
    const run = await startRequest(native, flow);
    fireEvent.click(button('Settings'));
    await settle();
    expect(viewText()).toBe('settings');
    const shown = count(native, 'show_popup');

    await emit(native, events.hotkey);
    expect(run.signal.aborted).toBe(true);
    // The shell shows the window on the press itself; a second show would move it.
    expect(count(native, 'show_popup')).toBe(shown);
    expect(viewText()).toBe('request');
    expect(stateText()).toBe('Checking what you’re on…');
  });

  it('a report of the cancelled request no longer reaches the panel', async () => {
    const { native, flow } = await start();
    const run = await startRequest(native, flow);
    await emit(native, events.hotkey);
    run.report({ kind: 'denied', query: 'github.com' });
    await settle();
    expect(stateText()).toBe('Checking what you’re on…');
  });
});

describe('context', () => {
  it.each([
    ['a browser host asks at once', { process: 'Google Chrome', title: 'GitHub', url: 'github.com' }, 'github.com', null],
    ['a browser title asks at once', { process: 'firefox', title: '(2) Inbox - Mail Example - Mozilla Firefox', url: null }, 'example', null],
    ['an application asks at once', { process: 'Slack.exe', title: '', url: null }, 'slack', null],
    ['a title of stop words waits for input', { process: 'firefox', title: 'Welcome', url: null }, null, 'Type the site or app you need a login for.'],
    ['this app in front waits for input', { process: 'zilt security', title: 'Zilt', url: null }, null, 'Type the site or app you need a login for.'],
    ['a payload that is no context waits for input', 'garbage', null, 'Type the site or app you need a login for.'],
  ])('while reading: %s', async (_name, context, asked, state) => {
    const { native, flow } = await start();
    await emit(native, events.hotkey);
    await emit(native, events.context, context);
    expect(flow.runs.map((r) => r.query)).toEqual(asked === null ? [] : [asked]);
    if (asked === null) expect(queryField()!.value).toBe('');
    if (state !== null) expect(stateText()).toBe(state);
  });

  describe('a site guessed from a title says so', () => {
    const guessedLine = () => document.querySelector('.guessed')?.textContent ?? null;
    const page = { process: 'firefox', title: 'Sign in · Example Bank — Mozilla Firefox' };
    it.each([
      ['the title asks, and the line says it was guessed', { ...page, url: null }, 'bank', true],
      ['the page address asks, and nothing more is said', { ...page, url: '127.0.0.1:8443' }, '127.0.0.1:8443', false],
    ])('%s', async (_name, context, asked, guessed) => {
      const { native, flow } = await start();
      await emit(native, events.hotkey);
      await emit(native, events.context, context);
      flow.runs.at(-1)!.report({ kind: 'requesting', query: asked });
      await settle();
      expect(flow.runs.map((r) => r.query)).toEqual([asked]);
      expect(guessedLine()).toBe(guessed ? 'Guessed from the window title Read page addresses from browsers' : null);
      flow.runs.at(-1)!.report({ kind: 'not-found', query: asked });
      await settle();
      expect(guessedLine() !== null).toBe(guessed);
    });

    it('its link opens the settings, and a site the person types is not called guessed', async () => {
      const { native, flow } = await start();
      await emit(native, events.hotkey);
      await emit(native, events.context, { ...page, url: null });
      flow.runs.at(-1)!.report({ kind: 'not-found', query: 'bank' });
      await settle();
      fireEvent.submit(queryField()!.form!);
      await settle();
      flow.runs.at(-1)!.report({ kind: 'requesting', query: 'bank' });
      await settle();
      expect(guessedLine()).toBeNull();
      await emit(native, events.hotkey);
      await emit(native, events.context, { ...page, url: null });
      flow.runs.at(-1)!.report({ kind: 'requesting', query: 'bank' });
      await settle();
      fireEvent.click(button('Read page addresses from browsers'));
      await settle();
      expect(viewText()).toBe('settings');
    });
  });

  it('a suggestion the person is to confirm stands in the field', async () => {
    const { native, flow } = await start();
    await emit(native, events.hotkey);
    // A browser host without a dot falls through to the title, which names nothing.
    await emit(native, events.context, { process: 'chromium', title: 'Sign in', url: 'localhost' });
    expect(flow.runs).toEqual([]);
    expect(stateText()).toBe('Type the site or app you need a login for.');
  });

  it('without a preceding hotkey it is ignored', async () => {
    const { native, flow } = await start();
    await emit(native, events.context, { process: 'Slack', title: '', url: null });
    expect(flow.runs).toEqual([]);
    expect(stateText()).toBe('');
    expect(queryField()!.value).toBe('');
  });

  it('after the person asked before it arrived it is ignored, even before the request reports', async () => {
    // The reading view offers nothing to ask with, so the root is driven directly.
    const native = nativeSide();
    const flow = recordingFlow();
    let model!: PopupRootModel;
    function Probe() {
      model = usePopupRoot({ requestCredential: flow.requestCredential });
      return null;
    }
    render(<Probe />);
    await vi.waitFor(() => expect(model.ready).toBe(true));
    await emit(native, events.hotkey);
    model.onAsk('example.org');
    await emit(native, events.context, { process: 'Slack', title: '', url: null });
    expect(flow.runs.map((r) => r.query)).toEqual(['example.org']);
    expect(flow.runs[0]!.signal.aborted).toBe(false);
  });

  it('a second context of the same press asks nothing more', async () => {
    const { native, flow } = await start();
    await emit(native, events.hotkey);
    await emit(native, events.context, { process: 'Slack', title: '', url: null });
    await emit(native, events.context, { process: 'Discord', title: '', url: null });
    expect(flow.runs.map((r) => r.query)).toEqual(['slack']);
  });
});

describe('view event', () => {
  // Each case starts on the home view with a request that was declined.
  it.each([
    ['settings', [phone], 'settings', null, null],
    ['get', [phone], 'request', 'Type the site or app you need a login for.', ''],
    ['home', [phone], 'request', 'Declined on your phone.', null],
    ['anything else', [phone], 'request', 'Declined on your phone.', null],
    ['settings', [], 'pairing', null, null],
  ])('%s (paired: %o)', async (payload, roster, view, state, query) => {
    const { native, flow } = await start({ roster });
    if (roster.length > 0) {
      const run = await startRequest(native, flow);
      run.report({ kind: 'denied', query: 'github.com' });
      await settle();
    }
    await emit(native, events.view, payload);
    expect(viewText()).toBe(view);
    if (state !== null) expect(stateText()).toBe(state);
    if (query !== null) expect(queryField()?.value ?? '').toBe(query);
  });

  it.each([
    ['declined', { kind: 'denied', query: 'github.com' }],
    ['approved', { kind: 'approved', query: 'github.com', cred: { ok: true, username: 'octo', password: 'pw' }, autoCopied: true }],
  ] as [string, RequestState][])('"get" cancels the running request: its late %s answer never replaces the empty field', async (_name, late) => {
    const { native, flow } = await start();
    const run = await startRequest(native, flow);
    await emit(native, events.view, 'get');
    expect(run.signal.aborted).toBe(true);
    run.report(late);
    await settle();
    expect(stateText()).toBe('Type the site or app you need a login for.');
    expect(queryField()?.value).toBe('');
  });

  it('"home" leads back from settings', async () => {
    const { native } = await start();
    await emit(native, events.view, 'settings');
    expect(viewText()).toBe('settings');
    await emit(native, events.view, 'home');
    expect(viewText()).toBe('request');
  });
});

describe('ending a request', () => {
  const ways: [string, (native: FakeTransport) => Promise<void>][] = [
    ['lock', (native) => emit(native, events.lock)],
    ['Escape', async () => {
      fireEvent.keyDown(window, { key: 'Escape' });
      await settle();
    }],
    ['Escape on the focused control', async () => {
      // The waiting phase hands the focus to Cancel once it has rendered.
      await waitFor(() => expect(document.activeElement?.textContent).toBe('Cancel'));
      fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
      await settle();
    }],
    ['the close button', async () => {
      fireEvent.click(document.querySelector('button[title=Close]')!);
      await settle();
    }],
  ];

  it.each(ways)('%s cancels the running request silently, clears it and hides the popup', async (_name, end) => {
    const { native, flow } = await start({ visible: true });
    const run = await startRequest(native, flow);
    await end(native);
    expect(run.signal.aborted).toBe(true);
    expect(stateText()).toBe('');
    expect(queryField()!.value).toBe('');
    expect(count(native, 'hide_popup')).toBe(1);
    expect(native.visible).toBe(false);
  });

  it('lock keeps the view', async () => {
    const { native } = await start();
    await emit(native, events.view, 'settings');
    await emit(native, events.lock);
    expect(viewText()).toBe('settings');
  });

  it('closing returns to the home view', async () => {
    const { native } = await start();
    await emit(native, events.view, 'settings');
    fireEvent.keyDown(window, { key: 'Escape' });
    await settle();
    expect(viewText()).toBe('request');
  });

  it('other keys, and an Escape that ends a composition, do nothing', async () => {
    const { native } = await start();
    fireEvent.keyDown(window, { key: 'Enter' });
    fireEvent.keyDown(queryField()!, { key: 'Escape', isComposing: true });
    await settle();
    expect(count(native, 'hide_popup')).toBe(0);
  });
});

describe('an approved request', () => {
  it.each([
    ['while the popup is hidden shows it again', false, 1],
    ['while the popup is shown leaves it', true, 0],
  ])('%s and remembers the site', async (_name, visible, shows) => {
    localStorage.setItem('zilt.recent', JSON.stringify(['example.org', 'github.com']));
    const { native, flow } = await start();
    const run = await startRequest(native, flow, '  GitHub.com ');
    native.visible = visible;
    const before = count(native, 'show_popup');
    run.report({ kind: 'approved', query: 'GitHub.com', cred: { ok: true, username: 'octo', password: 'pw' }, autoCopied: true });
    await vi.waitFor(() => expect(stateText()).toBe('GitHub.com'));
    expect(document.querySelector('.approved')?.textContent).toContain('Password copied — clears from the clipboard shortly.');
    await settle();
    expect(count(native, 'show_popup') - before).toBe(shows);
    expect(loadRecent()).toEqual(['github.com', 'example.org']);
    fireEvent.click(button('Done'));
    await settle();
    expect(document.querySelector('ul.recent')?.textContent).toBe('github.comexample.org');
  });

  it('a recent site asks when picked', async () => {
    localStorage.setItem('zilt.recent', JSON.stringify(['example.org']));
    const { flow } = await start();
    fireEvent.click([...document.querySelectorAll('ul.recent button')][0]!);
    expect(flow.runs.map((r) => r.query)).toEqual(['example.org']);
  });

  it('asking again cancels the request before it; a blank query asks nothing and cancels nothing', async () => {
    const native = nativeSide();
    const flow = recordingFlow();
    const root = await probe(flow);
    root().onAsk('a.com');
    root().onAsk('   ');
    expect(flow.runs.map((r) => [r.query, r.signal.aborted])).toEqual([['a.com', false]]);
    root().onAsk(' b.com ');
    expect(flow.runs.map((r) => [r.query, r.signal.aborted])).toEqual([
      ['a.com', true],
      ['b.com', false],
    ]);
    expect(count(native, 'hide_popup')).toBe(0);
  });
});

describe('when the phone changes', () => {
  const newPhone = { ...phone, deviceId: 'd2', sessionId: 's2' };
  const approved: RequestState = { kind: 'approved', query: 'github.com', cred: { ok: true, username: 'octo', password: 'pw' }, autoCopied: true };
  // Each case: the roster at start, what happened there, the roster after pairing, unpairing or pairing again.
  it.each([
    ['paired after a hotkey press while unpaired', [], (run: Run) => run.report({ kind: 'no-master' }), [phone]],
    ['unpaired while a request runs', [phone], (run: Run) => run.report({ kind: 'requesting', query: 'slack' }), []],
    ['paired again after an approval', [phone], (run: Run) => run.report(approved), [newPhone]],
  ] as [string, unknown[], (run: Run) => void, unknown[]][])('%s: the request is cancelled, back to idle with an empty query', async (_name, before, happened, after) => {
    const native = nativeSide({ roster: before });
    const flow = recordingFlow();
    const root = await probe(flow);
    await emit(native, events.hotkey);
    await emit(native, events.context, { process: 'Slack', title: '', url: null });
    const run = flow.runs.at(-1)!;
    happened(run);
    await settle();
    expect(root().request.kind).not.toBe('idle');

    native.on('roster_load', () => JSON.stringify(after));
    await root().refreshMaster();
    await settle();
    expect(run.signal.aborted).toBe(true);
    expect(root().request).toEqual({ kind: 'idle' });
    expect(root().query).toBe('');
  });

  it('the same phone looked up again keeps what the screen shows', async () => {
    const native = nativeSide();
    const flow = recordingFlow();
    const root = await probe(flow);
    root().onAsk('github.com');
    flow.runs[0]!.report(approved);
    await settle();
    native.on('roster_load', () => JSON.stringify([{ ...phone, label: 'Renamed' }]));
    await root().refreshMaster();
    await settle();
    expect(root().request).toEqual(approved);
  });

  it('a hotkey press before the first lookup has answered is not undone by it', async () => {
    const native = nativeSide();
    let answer!: (text: string) => void;
    native.on('roster_load', () => new Promise<string>((r) => (answer = r)));
    const flow = recordingFlow();
    let model!: PopupRootModel;
    function Probe() {
      model = usePopupRoot({ requestCredential: flow.requestCredential });
      return null;
    }
    render(<Probe />);
    await emit(native, events.hotkey);
    answer(JSON.stringify([phone]));
    await vi.waitFor(() => expect(model.ready).toBe(true));
    expect(model.request.kind).toBe('reading');
  });
});

it('unmounting removes every listener and cancels the running request', async () => {
  const { native, flow, unmount } = await start();
  const names = [events.hotkey, events.context, events.view, events.lock];
  expect(names.map((n) => native.listenerCount(n))).toEqual([1, 1, 1, 1]);
  const run = await startRequest(native, flow);
  unmount();
  expect(names.map((n) => native.listenerCount(n))).toEqual([0, 0, 0, 0]);
  expect(run.signal.aborted).toBe(true);
  fireEvent.keyDown(window, { key: 'Escape' });
  await settle();
  expect(count(native, 'hide_popup')).toBe(0);
});
