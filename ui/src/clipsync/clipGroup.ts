// The clipboard group this desktop belongs to, and how a key handed out by
// the phone replaces the stored one. Only validated keys are ever stored, and
// an older key for the same group never overwrites a newer one.

import { AES_KEY_BYTES } from '../protocol/aesgcm';
import { base64Decode } from '../protocol/base64';
import { wipe } from '../protocol/bytes';

export interface ClipGroup {
  groupId: string;
  /** Standard Base64 of the 32-byte AES-256 group key. */
  cgk: string;
  /** Whole number ≥ 1; larger is newer. */
  keyEpoch: number;
}

/** The native storage commands the group record lives behind. */
export interface ClipGroupStorage {
  clipGroupLoad(): Promise<string | null>;
  clipGroupSave(json: string): Promise<unknown>;
}

export interface ClipGroupStore {
  /** The stored group, or null; a failing load propagates. */
  getGroup(): Promise<ClipGroup | null>;
  /** Stores a valid key unless a newer one of the same group is stored; returns the group in force, or null for an invalid payload. */
  acceptClipKey(payload: unknown): Promise<ClipGroup | null>;
}

export function parseClipKey(value: unknown): ClipGroup | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const { groupId, cgk, keyEpoch } = value as Record<string, unknown>;
  if (typeof groupId !== 'string' || groupId === '') return null;
  if (typeof cgk !== 'string') return null;
  if (typeof keyEpoch !== 'number' || !Number.isSafeInteger(keyEpoch) || keyEpoch < 1) return null;
  const key = base64Decode(cgk);
  const fits = key.length === AES_KEY_BYTES;
  wipe(key);
  return fits ? { groupId, cgk, keyEpoch } : null;
}

export function createClipGroupStore(storage: ClipGroupStorage): ClipGroupStore {
  async function getGroup(): Promise<ClipGroup | null> {
    const text = await storage.clipGroupLoad();
    if (typeof text !== 'string' || text === '') return null;
    try {
      const value: unknown = JSON.parse(text);
      return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as ClipGroup) : null;
    } catch {
      return null;
    }
  }

  async function acceptClipKey(payload: unknown): Promise<ClipGroup | null> {
    const next = parseClipKey(payload);
    if (!next) return null;
    const stored = await getGroup();
    if (stored && stored.groupId === next.groupId && typeof stored.keyEpoch === 'number' && stored.keyEpoch > next.keyEpoch) {
      return stored;
    }
    await storage.clipGroupSave(JSON.stringify({ groupId: next.groupId, cgk: next.cgk, keyEpoch: next.keyEpoch }));
    return next;
  }

  return { getGroup, acceptClipKey };
}
