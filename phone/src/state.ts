// The phone's state file: its device key, the desktops it paired with (each
// the mirror of the desktop's roster entry: role "slave"), its clip group.
// It holds secrets, so it is private to the user and replaced atomically.

import { randomBytes } from 'node:crypto';
import { closeSync, constants, existsSync, fchmodSync, fsyncSync, openSync, readFileSync, renameSync, unlinkSync, writeSync } from 'node:fs';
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

// The temporary file is made afresh under a name nobody can guess: an
// existing file or a symbolic link planted there by another user of a shared
// folder is never opened, so the secrets cannot be written through it.
const CREATE_PRIVATE = constants.O_WRONLY | constants.O_CREAT | constants.O_EXCL | constants.O_NOFOLLOW;

export function saveState(path: string, state: PhoneState): void {
  const tmp = join(dirname(path), `.${basename(path)}.${randomBytes(12).toString('hex')}.tmp`);
  let fd: number | null = null;
  let created = false;
  try {
    fd = openSync(tmp, CREATE_PRIVATE, 0o600);
    created = true;
    // The mode given at creation passes through the umask; the file holds keys.
    fchmodSync(fd, 0o600);
    writeSync(fd, JSON.stringify(state, null, 2) + '\n');
    fsyncSync(fd);
    closeSync(fd);
    fd = null;
    // rename replaces a link at the destination itself, never what it points at.
    renameSync(tmp, path);
  } catch (err) {
    if (fd !== null) closeSync(fd);
    if (created) {
      try {
        unlinkSync(tmp);
      } catch {
        // Already renamed.
      }
    }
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
