// The list of paired devices, stored whole as one JSON text in secure storage.
// Every operation loads, changes and saves the whole list, so they run one at
// a time: a touch that loaded the list before an unpair must not write it back.
// An operation that could not load the list saves nothing.

import type { SessionKeys } from './envelope';
import { defaultCapabilities, type Capabilities, type Role } from './messageTypes';

export interface RosterEntry {
  deviceId: string;
  publicKey: string;
  label: string;
  role: Role;
  sessionId: string;
  sessionKeys: SessionKeys;
  capabilities: Capabilities;
  pairedAt: number;
  lastSeenAt?: number;
  [unknownField: string]: unknown;
}

export type NewRosterEntry = Omit<RosterEntry, 'pairedAt' | 'capabilities' | 'lastSeenAt'> & {
  capabilities?: Capabilities;
};

/** The native commands the roster stands on. */
export interface RosterBackend {
  rosterLoad(): Promise<string>;
  rosterSave(json: string): Promise<unknown>;
  rosterClear(): Promise<unknown>;
  clipGroupClear(): Promise<unknown>;
  resetAll(): Promise<unknown>;
}

export interface RosterDeps {
  backend: RosterBackend;
  now: () => number;
}

export interface Roster {
  loadRoster(): Promise<RosterEntry[]>;
  saveRoster(list: RosterEntry[]): Promise<void>;
  findMaster(): Promise<RosterEntry | undefined>;
  addRosterEntry(entry: NewRosterEntry): Promise<void>;
  touchRosterEntry(publicKey: string): Promise<void>;
  clearRoster(): Promise<void>;
  /** Wipes the pairing, settings and device key, queued behind the roster operations under way. */
  resetAll(): Promise<void>;
}

function requireText(entry: Record<string, unknown>, field: string): void {
  if (typeof entry[field] !== 'string' || entry[field] === '') {
    throw new TypeError(`addRosterEntry: ${field} must be a non-empty string`);
  }
}

export function createRoster(deps: RosterDeps): Roster {
  const { backend, now } = deps;
  let tail: Promise<unknown> = Promise.resolve();

  function serialized<T>(op: () => Promise<T>): Promise<T> {
    const run = tail.then(op, op);
    tail = run.catch(() => undefined);
    return run;
  }

  /** The stored list; a failed roster_load propagates, a stored text that is no list reads as empty. */
  async function readStored(): Promise<{ list: RosterEntry[]; isList: boolean }> {
    const text = await backend.rosterLoad();
    try {
      const value: unknown = JSON.parse(text);
      if (Array.isArray(value)) return { list: value as RosterEntry[], isList: true };
    } catch {
      // Unreadable text holds no pairing to keep.
    }
    return { list: [], isList: false };
  }

  async function read(): Promise<RosterEntry[]> {
    try {
      return (await readStored()).list;
    } catch {
      return [];
    }
  }

  async function write(list: RosterEntry[]): Promise<void> {
    if (!Array.isArray(list)) throw new TypeError('saveRoster: list must be an array');
    await backend.rosterSave(JSON.stringify(list));
  }

  return {
    loadRoster: () => serialized(read),
    saveRoster: (list) => serialized(() => write(list)),
    findMaster: () =>
      serialized(async () =>
        (await read()).find((e) => e !== null && typeof e === 'object' && e.role === 'master'),
      ),
    addRosterEntry: (entry) =>
      serialized(async () => {
        if (!entry || typeof entry !== 'object') throw new TypeError('addRosterEntry: entry must be an object');
        for (const field of ['deviceId', 'publicKey', 'label', 'sessionId']) requireText(entry, field);
        if (entry.role !== 'master' && entry.role !== 'slave') throw new TypeError('addRosterEntry: role must be "master" or "slave"');
        if (!entry.sessionKeys || typeof entry.sessionKeys !== 'object') throw new TypeError('addRosterEntry: sessionKeys must be an object');
        const stored = {
          ...entry,
          pairedAt: now(),
          capabilities: entry.capabilities ?? defaultCapabilities(),
        } as RosterEntry;
        // A failed read must not save: the list it would write lacks the stored entries.
        const list = (await readStored()).list.filter((e) => e?.publicKey !== stored.publicKey);
        list.push(stored);
        // The tray's "Linked to …" line follows the stored roster on the native side.
        await write(list);
      }),
    touchRosterEntry: (publicKey) =>
      serialized(async () => {
        if (typeof publicKey !== 'string') throw new TypeError('touchRosterEntry: publicKey must be a string');
        const at = now();
        const { list, isList } = await readStored();
        if (!isList) return;
        await write(list.map((e) => (e?.publicKey === publicKey ? { ...e, lastSeenAt: at } : e)));
      }),
    clearRoster: () =>
      serialized(async () => {
        await backend.rosterClear();
        try {
          await backend.clipGroupClear();
        } catch {
          // The group record is useless without the pairing; a stale one is harmless.
        }
      }),
    resetAll: () =>
      serialized(async () => {
        await backend.resetAll();
      }),
  };
}
