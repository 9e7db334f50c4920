// The phone hands out group keys through a mailbox of their own beside the
// session mailbox. It is read with its own cursors and validators, which
// judge frames under the default capabilities rather than the entry's.

import { toHex, utf8 } from '../protocol/bytes';
import { sha256 } from '../protocol/hash';
import type { RelayTransport } from '../protocol/relayTransport';
import { createSessionRegistry, type SessionEntry } from '../protocol/sessions';

export async function clipKeyMailboxId(sessionId: string): Promise<string> {
  if (typeof sessionId !== 'string') throw new TypeError('clipKeyMailboxId: sessionId must be a string');
  return toHex(await sha256(utf8(sessionId + '|zilt-clip-key')));
}

export interface ClipKeyReaderDeps {
  transport: RelayTransport;
  findMaster(): Promise<SessionEntry | null | undefined>;
  now?: () => number;
}

/** A key as it arrived: the message payload and the phone's clock when it sent it. */
export interface ClipKeyDelivery {
  payload: unknown;
  sentAt: number;
}

export interface ClipKeyReader {
  /** The `clip-key` messages of frames that arrived since the last read, in order. */
  readClipKeyDeliveries(entry: SessionEntry): Promise<ClipKeyDelivery[]>;
  /** The `clip-key` payloads of frames that arrived since the last read, in order. */
  readClipKeyMailbox(entry: SessionEntry): Promise<unknown[]>;
  /** The paired phone's new `clip-key` messages; empty on any failure. */
  pollClipKeyDeliveries(): Promise<ClipKeyDelivery[]>;
  /** The paired phone's new `clip-key` payloads; empty on any failure. */
  pollClipKeys(): Promise<unknown[]>;
}

export function createClipKeyReader(deps: ClipKeyReaderDeps): ClipKeyReader {
  // The registry asks for the mailbox synchronously; the id is a digest, so
  // it is worked out before each read and kept here.
  const mailboxes = new Map<string, string>();
  const registry = createSessionRegistry({
    transport: deps.transport,
    mailboxId: (entry) => mailboxes.get(entry.sessionId)!,
    purpose: 'clip-key',
    useEntryCapabilities: false,
    ...(deps.now ? { now: deps.now } : {}),
  });

  async function readClipKeyDeliveries(entry: SessionEntry): Promise<ClipKeyDelivery[]> {
    if (!mailboxes.has(entry.sessionId)) mailboxes.set(entry.sessionId, await clipKeyMailboxId(entry.sessionId));
    const kept = await registry.pollSession(entry);
    return kept
      .filter((m) => m.decision.message.type === 'clip-key')
      .map((m) => ({ payload: m.decision.message.payload, sentAt: m.decision.message.ts }));
  }

  async function pollClipKeyDeliveries(): Promise<ClipKeyDelivery[]> {
    try {
      const master = await deps.findMaster();
      return master ? await readClipKeyDeliveries(master) : [];
    } catch {
      return [];
    }
  }

  const payloads = (deliveries: ClipKeyDelivery[]) => deliveries.map((d) => d.payload);
  return {
    readClipKeyDeliveries,
    readClipKeyMailbox: async (entry) => payloads(await readClipKeyDeliveries(entry)),
    pollClipKeyDeliveries,
    pollClipKeys: async () => payloads(await pollClipKeyDeliveries()),
  };
}
