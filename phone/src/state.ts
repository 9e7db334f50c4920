// The phone's state file: its device key, the desktops it paired with (each
// the mirror of the desktop's roster entry: role "slave"), its clip group.
// It holds secrets, so it is private to the user and replaced atomically.

import { chmodSync, existsSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join, basename } from 'node:path';
import type { RosterEntry } from '../../ui/src/protocol/core';
import { createDeviceKey, type StoredDeviceKey } from './deviceKey';

export interface ClipGroup {
  groupId: string;
  cgk: string;
  keyEpoch: number;
}

export interface PhoneState {
  v: 1;
  deviceKey: StoredDeviceKey;
  desktops: RosterEntry[];
  clipGroup: ClipGroup | null;
}

export class StateError extends Error {}

function parseState(path: string, text: string): PhoneState {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new StateError(`state file ${path} is not valid JSON`);
  }
  const s = value as Partial<PhoneState> | null;
  if (
    !s ||
    typeof s !== 'object' ||
    !s.deviceKey ||
    typeof s.deviceKey.publicKey !== 'string' ||
    typeof s.deviceKey.privateKey !== 'string' ||
    !Array.isArray(s.desktops)
  ) {
    throw new StateError(`state file ${path} is not a zilt-phone state`);
  }
  return { v: 1, deviceKey: s.deviceKey, desktops: s.desktops, clipGroup: s.clipGroup ?? null };
}

/** Reads the state; a missing file means a new phone with a fresh device key, saved at once. */
export async function loadState(path: string): Promise<PhoneState> {
  if (!existsSync(path)) {
    const state: PhoneState = { v: 1, deviceKey: await createDeviceKey(), desktops: [], clipGroup: null };
    saveState(path, state);
    return state;
  }
  let text: string;
  try {
    text = readFileSync(path, 'utf8');
  } catch (err) {
    throw new StateError(`cannot read state file ${path}: ${(err as Error).message}`);
  }
  return parseState(path, text);
}

export function saveState(path: string, state: PhoneState): void {
  const tmp = join(dirname(path), `.${basename(path)}.${process.pid}.tmp`);
  try {
    writeFileSync(tmp, JSON.stringify(state, null, 2) + '\n', { mode: 0o600 });
    chmodSync(tmp, 0o600);
    renameSync(tmp, path);
  } catch (err) {
    throw new StateError(`cannot write state file ${path}: ${(err as Error).message}`);
  }
}

/** Adds or replaces (same desktop key) a paired desktop, re-reading the file so concurrent runs are not undone. */
export async function storeDesktop(path: string, entry: RosterEntry): Promise<void> {
  const state = await loadState(path);
  state.desktops = state.desktops.filter((d) => d?.publicKey !== entry.publicKey);
  state.desktops.push(entry);
  saveState(path, state);
}
