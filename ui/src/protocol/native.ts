// The web view's wiring: the roster, the session registry, the relay
// transport and pairing bound to the native commands. The one module of the
// protocol and request layers that sees the backend; the phone simulator
// never loads it.

import { backend } from '../shared/backend';
import {
  forgetDevicePublicKey,
  rememberDevicePublicKey,
  preparePairing as prepareWith,
  runSlavePairing as runWith,
  type PairingDeps,
  type PairingResult,
  type PreparedPairing,
} from './pairing';
import { relayTransportOver } from './relayTransport';
import { createRoster, type RosterEntry } from './roster';
import { createSessionRegistry, type PolledMessage, type SessionPoll } from './sessions';

export { rememberDevicePublicKey };

export const relayTransport = relayTransportOver(backend);

const roster = createRoster({ backend, now: () => Date.now() });

export const { loadRoster, saveRoster, findMaster, addRosterEntry, touchRosterEntry, clearRoster } = roster;

/** `reset_all` in the roster's queue; a later pairing then presents the new device key. */
export async function resetAll(): Promise<void> {
  try {
    await roster.resetAll();
  } finally {
    // Even a reset that failed part-way may have replaced the key.
    forgetDevicePublicKey();
  }
}

const registry = createSessionRegistry({ transport: relayTransport, touch: touchRosterEntry });

export const { channelFor, sendOnSession } = registry;
export const pollSession: (entry: RosterEntry) => Promise<PolledMessage<RosterEntry>[]> = (entry) =>
  registry.pollSession(entry);
export const pollSessionBatch: (entry: RosterEntry) => Promise<SessionPoll<RosterEntry>> = (entry) =>
  registry.pollSessionBatch(entry);

export function preparePairing(
  fetchDevicePublicKey: () => Promise<string> = () => backend.devicePublicKey(),
): Promise<PreparedPairing> {
  return prepareWith(fetchDevicePublicKey);
}

export function runSlavePairing(
  prepared: PreparedPairing,
  onStatus: (text: string) => void,
  deps: Partial<PairingDeps> = {},
): Promise<PairingResult> {
  return runWith(prepared, onStatus, { transport: relayTransport, ...deps });
}

/** Copies a password to the clipboard and clears it later (the native side times the clear). */
export const copySecret = (value: string): Promise<unknown> => backend.copySecret(value);
