// "Test link": a ping to the paired phone and a wait for its pong.

import { pollSession, sendOnSession, type PolledMessage, type RosterEntry } from '../../protocol/index';
import { errorText } from '../../shared/errorText';

export const LINK_TEST_LIMIT_MS = 8_000;
export const LINK_TEST_POLL_MS = 600;

export const linkTexts = {
  pinging: 'Pinging…',
  live: 'Link is live ✓',
  noReply: 'No reply — is Zilt open on your phone?',
  failed: 'Ping failed',
} as const;

export interface LinkTestDeps {
  send(entry: RosterEntry, type: string, payload: unknown): Promise<{ id: string }>;
  poll(entry: RosterEntry): Promise<PolledMessage<RosterEntry>[]>;
  now(): number;
  sleep(ms: number): Promise<void>;
}

export const defaultLinkTestDeps: LinkTestDeps = {
  send: (entry, type, payload) => sendOnSession(entry, type, payload),
  poll: (entry) => pollSession(entry),
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

/** Reports each status text; stops reporting once `signal` aborts. */
export async function testLink(
  master: RosterEntry,
  onStatus: (text: string) => void,
  signal: AbortSignal,
  deps: Partial<LinkTestDeps> = {},
): Promise<void> {
  const d = { ...defaultLinkTestDeps, ...deps };
  const report = (text: string) => signal.aborted || onStatus(text);
  report(linkTexts.pinging);
  try {
    const { id } = await d.send(master, 'ping', { t: d.now() });
    const deadline = d.now() + LINK_TEST_LIMIT_MS;
    while (!signal.aborted) {
      const got = await d.poll(master);
      if (got.some((m) => m.decision.message.type === 'pong' && m.decision.message.replyTo === id)) {
        return void report(linkTexts.live);
      }
      if (d.now() >= deadline) break;
      await d.sleep(LINK_TEST_POLL_MS);
    }
    report(linkTexts.noReply);
  } catch (err) {
    report(errorText(err) || linkTexts.failed);
  }
}
