// One validator and one read position per session mailbox, for the life of
// the UI layer. A registry can be made for another mailbox family (the
// clip-key mailboxes keep their own maps) or another transport (the phone).

import { channelKeysFrom, type FrameBinding, type FramePurpose } from './envelope';
import type { Capabilities, Role } from './messageTypes';
import type { RelayTransport } from './relayTransport';
import type { RosterEntry } from './roster';
import { ChannelValidator, type ReceiveOutcome, type SendOptions } from './validator';

export type SessionEntry = Pick<RosterEntry, 'publicKey' | 'role' | 'sessionId' | 'sessionKeys'> & {
  capabilities?: Capabilities;
  /** The pairing protocol the session came from; absent means 1. */
  protocol?: unknown;
};

/** Frames of protocol-2 sessions are bound to their session, mailbox and direction; older sessions keep unbound frames. */
export function frameBindingFor(entry: Pick<SessionEntry, 'sessionId' | 'protocol'>, purpose: FramePurpose): FrameBinding | undefined {
  return entry.protocol === 2 ? { sessionId: entry.sessionId, purpose } : undefined;
}

export interface PolledMessage<E extends SessionEntry = SessionEntry> {
  device: E;
  decision: Extract<ReceiveOutcome, { status: 'deliver' | 'needs-approval' }>;
}

/** One receive of a session: what the peer said, and how many new frames came back in all (own and refused ones too). */
export interface SessionPoll<E extends SessionEntry = SessionEntry> {
  messages: PolledMessage<E>[];
  frames: number;
}

export function localRole(entry: Pick<SessionEntry, 'role'>): Role {
  return entry.role === 'slave' ? 'master' : 'slave';
}

export function sessionStateKey(entry: Pick<SessionEntry, 'role' | 'sessionId'>): string {
  return entry.sessionId + ':' + localRole(entry);
}

export interface SessionRegistryOptions {
  transport: RelayTransport;
  /** Called, not awaited, when a poll kept something from the peer. */
  touch?: (publicKey: string) => Promise<unknown>;
  /** The mailbox a session's frames travel in; the session id by default. */
  mailboxId?: (entry: SessionEntry) => string;
  /** Which of a session's mailboxes this registry reads and writes; 'session' by default. */
  purpose?: FramePurpose;
  /** Whether the entry's stored capabilities apply (else the defaults). */
  useEntryCapabilities?: boolean;
  now?: () => number;
}

export interface SessionRegistry {
  channelFor(entry: SessionEntry): ChannelValidator;
  sendOnSession(entry: SessionEntry, type: string, payload: unknown, options?: SendOptions): Promise<{ id: string }>;
  pollSession<E extends SessionEntry>(entry: E): Promise<PolledMessage<E>[]>;
  /** `pollSession` that also counts the frames, for pacing a wait (see pollCadence). */
  pollSessionBatch<E extends SessionEntry>(entry: E): Promise<SessionPoll<E>>;
}

function assertEntry(entry: unknown, fn: string): asserts entry is SessionEntry {
  if (!entry || typeof entry !== 'object') throw new TypeError(`${fn}: entry must be a roster entry`);
  const e = entry as Record<string, unknown>;
  if (typeof e.sessionId !== 'string' || e.sessionId === '') throw new TypeError(`${fn}: entry.sessionId must be a non-empty string`);
  if (!e.sessionKeys || typeof e.sessionKeys !== 'object') throw new TypeError(`${fn}: entry.sessionKeys must be an object`);
}

function isRecvResponse(value: unknown): value is { frames: unknown[]; cursor: number } {
  if (!value || typeof value !== 'object') return false;
  const r = value as Record<string, unknown>;
  return Array.isArray(r.frames) && typeof r.cursor === 'number' && Number.isInteger(r.cursor) && r.cursor >= 0;
}

export function createSessionRegistry(options: SessionRegistryOptions): SessionRegistry {
  const validators = new Map<string, ChannelValidator>();
  const cursors = new Map<string, number>();
  const mailboxOf = options.mailboxId ?? ((e: SessionEntry) => e.sessionId);
  const useEntryCapabilities = options.useEntryCapabilities ?? true;
  const purpose = options.purpose ?? 'session';

  function channelFor(entry: SessionEntry): ChannelValidator {
    assertEntry(entry, 'channelFor');
    const key = sessionStateKey(entry);
    let validator = validators.get(key);
    if (!validator) {
      const role = localRole(entry);
      const caps = entry.capabilities;
      validator = new ChannelValidator({
        role,
        keys: channelKeysFrom(role, entry.sessionKeys, frameBindingFor(entry, purpose)),
        ...(useEntryCapabilities && caps && typeof caps === 'object' && !Array.isArray(caps) ? { capabilities: caps } : {}),
        ...(options.now ? { now: options.now } : {}),
      });
      validators.set(key, validator);
    }
    return validator;
  }

  async function sendOnSession(entry: SessionEntry, type: string, payload: unknown, sendOptions?: SendOptions) {
    const { id, frame } = await channelFor(entry).send(type, payload, sendOptions);
    await options.transport.send(mailboxOf(entry), frame);
    return { id };
  }

  async function pollSessionBatch<E extends SessionEntry>(entry: E): Promise<SessionPoll<E>> {
    assertEntry(entry, 'pollSession');
    const key = sessionStateKey(entry);
    const after = cursors.get(key) ?? 0;
    let batch: unknown;
    try {
      batch = await options.transport.recv(mailboxOf(entry), after);
    } catch {
      return { messages: [], frames: 0 };
    }
    if (!isRecvResponse(batch)) return { messages: [], frames: 0 };
    // Stored before judging, so frames that fail are never fetched again.
    cursors.set(key, batch.cursor);
    const validator = channelFor(entry);
    const kept: PolledMessage<E>[] = [];
    for (const item of batch.frames) {
      const frame = (item as { frame?: unknown } | null)?.frame;
      if (typeof frame !== 'string') continue;
      const decision = await validator.receive(frame);
      if (decision.status !== 'refused') kept.push({ device: entry, decision });
    }
    if (kept.length > 0 && options.touch && typeof entry.publicKey === 'string') {
      try {
        options.touch(entry.publicKey).catch(() => undefined);
      } catch {
        // A failed lastSeenAt refresh must not cost the caller its messages.
      }
    }
    // Frames without a move of the cursor are none the caller has not seen.
    return { messages: kept, frames: batch.cursor === after ? 0 : batch.frames.length };
  }

  async function pollSession<E extends SessionEntry>(entry: E): Promise<PolledMessage<E>[]> {
    return (await pollSessionBatch(entry)).messages;
  }

  return { channelFor, sendOnSession, pollSession, pollSessionBatch };
}

