// The settings screen's pure rules: hotkey labels and messages, the
// clear-delay field, and the link test against a fake clock.

import { describe, expect, it } from 'vitest';
import type { PolledMessage, RosterEntry } from '../../protocol/index';
import { parseClearDelay } from './clearDelay';
import { hotkeyChoices, hotkeyLabel, hotkeyMessage } from './hotkey';
import { configLine } from './hotkeySource';
import { testLink, type LinkTestDeps } from './linkTest';

describe('hotkeys', () => {
  it.each([
    ['Linux x86_64', ['Ctrl+Alt+F', 'Ctrl+Alt+\\', 'Ctrl+Alt+P', 'Ctrl+Shift+Space']],
    ['MacIntel', ['⌃⌥F', '⌃⌥\\', '⌃⌥P', '⌃⇧Space']],
  ])('labels on %s', (platform, labels) => {
    expect(hotkeyChoices.map((h) => hotkeyLabel(h, platform))).toEqual(labels);
  });

  it.each([
    ['the same', 'Ctrl+Alt+F', 'Ctrl+Alt+F', 'Linux', ''],
    ['taken, fallback', 'Ctrl+Alt+P', 'Ctrl+Alt+Backslash', 'Linux', 'Taken — using Ctrl+Alt+\\.'],
    ['taken, fallback on a Mac', 'Ctrl+Alt+P', 'Ctrl+Alt+Backslash', 'MacIntel', 'Taken — using ⌃⌥\\.'],
    ['none at all', 'Ctrl+Alt+P', '', 'Linux', 'Could not register that.'],
    ['no source on this desktop', 'Ctrl+Alt+P', '', 'Linux', "Could not register that. This desktop gives apps no global hotkey: make a shortcut of the desktop's own that opens Zilt, as shown below.", 'none'],
    ['the service kept silent', 'Ctrl+Alt+P', '', 'Linux', "Could not register that. The desktop's shortcut service did not answer in time; Zilt asks it again when restarted.", 'BindShortcuts: no answer from the portal within 20000 ms'],
    ['the service erred', 'Ctrl+Alt+P', '', 'Linux', "Could not register that. The desktop's shortcut service failed (CreateSession: the portal answered 2).", 'CreateSession: the portal answered 2'],
    ['a fault does not touch a fallback', 'Ctrl+Alt+P', 'Ctrl+Alt+Backslash', 'Linux', 'Taken — using Ctrl+Alt+\\.', 'none'],
  ])('%s', (_name, chosen, registered, platform, message, fault = '') => {
    expect(hotkeyMessage(chosen, registered, platform, fault)).toBe(message);
  });
});

describe('clear delay', () => {
  it.each([
    ['30', 30],
    ['4', 4],
    ['45', 45],
    ['12s', 12],
    [' 7', 7],
    ['0', null],
    ['-5', null],
    ['abc', null],
    ['', null],
    ['99999999999999999999', null],
  ])('%j → %j', (text, secs) => {
    expect(parseClearDelay(text)).toBe(secs);
  });
});

describe('link test', () => {
  const master = { sessionId: 's' } as RosterEntry;
  const pong = (replyTo: string, type = 'pong') => ({ decision: { status: 'deliver', message: { type, replyTo } } }) as unknown as PolledMessage<RosterEntry>;

  /** The phone's mailbox answers with `inbox(atMs)` at each poll; time moves only by the test's sleeps. */
  async function run(inbox: (atMs: number) => PolledMessage<RosterEntry>[], send: LinkTestDeps['send'] = async () => ({ id: 'ping-1' })) {
    let now = 1_000_000;
    const start = now;
    const statuses: string[] = [];
    const polls: number[] = [];
    const sent: unknown[] = [];
    await testLink(master, (t) => statuses.push(t), new AbortController().signal, {
      send: async (entry, type, payload) => (sent.push([type, payload]), send(entry, type, payload)),
      poll: async () => (polls.push(now - start), inbox(now - start)),
      now: () => now,
      sleep: async (ms) => void (now += ms),
    });
    return { statuses, polls, sent };
  }

  it('a pong to our ping: the link is live', async () => {
    const r = await run((at) => (at >= 1_200 ? [pong('other'), pong('ping-1')] : []));
    expect(r.statuses).toEqual(['Pinging…', 'Link is live ✓']);
    expect(r.sent).toEqual([['ping', { t: 1_000_000 }]]);
    expect(r.polls).toEqual([0, 600, 1_200]);
  });

  it('a pong 9 s after the ping comes too late', async () => {
    const r = await run((at) => (at >= 9_000 ? [pong('ping-1')] : []));
    expect(r.statuses).toEqual(['Pinging…', 'No reply — is Zilt open on your phone?']);
    expect(r.polls.at(-1)).toBeLessThan(9_000);
  });

  it('other messages and answers to other pings do not count', async () => {
    const r = await run(() => [pong('ping-0'), pong('ping-1', 'credential-response')]);
    expect(r.statuses.at(-1)).toBe('No reply — is Zilt open on your phone?');
  });

  it.each([
    [{ kind: 'relay', message: 'relay: HTTP 503' }, 'HTTP 503'],
    [new Error(''), 'Ping failed'],
  ])('a failed send reads %j', async (error, text) => {
    const r = await run(() => [], async () => Promise.reject(error));
    expect(r.statuses).toEqual(['Pinging…', text]);
  });

  it('stops reporting once the screen is gone', async () => {
    const controller = new AbortController();
    const statuses: string[] = [];
    await testLink(master, (t) => statuses.push(t), controller.signal, {
      send: async () => ({ id: 'p' }),
      poll: async () => (controller.abort(), []),
      now: () => 0,
      sleep: async () => {},
    });
    expect(statuses).toEqual(['Pinging…']);
  });
});

describe('desktop shortcut lines', () => {
  it.each([
    ['sway', 'Ctrl+Alt+F', 'bindsym Ctrl+Mod1+f exec /p --show'],
    ['sway', 'Ctrl+Alt+Backslash', 'bindsym Ctrl+Mod1+backslash exec /p --show'],
    ['sway', 'Ctrl+Shift+Space', 'bindsym Ctrl+Shift+space exec /p --show'],
    ['hyprland', 'Ctrl+Alt+P', 'bind = CTRL ALT, p, exec, /p --show'],
    ['hyprland', 'Super+F5', 'bind = SUPER, F5, exec, /p --show'],
    ['gnome', 'Ctrl+Alt+F', ''],
    ['', 'Ctrl+Alt+F', ''],
  ])('%s, %s', (desktop, accelerator, line) => {
    expect(configLine(desktop, accelerator, '/p --show')).toBe(line);
  });
});
