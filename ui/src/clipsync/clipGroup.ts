// The clipboard group this desktop belongs to, and how a key handed out by
// the phone replaces the stored one. Only validated keys are ever stored, and
// an older key never overwrites a newer one: within a group the epoch says
// which is newer; across groups the time the phone sent the key does (the
// `ts` sealed into its clip-key message), so a relay replaying an earlier
// group's key cannot take the desktop back to it.

import { AES_KEY_BYTES } from '../protocol/aesgcm';
import { base64Decode } from '../protocol/base64';
import { wipe } from '../protocol/bytes';

export interface ClipGroup {
  groupId: string;
  /** Standard Base64 of the 32-byte AES-256 group key. */
  cgk: string;
  /** Whole number ≥ 1; larger is newer. */
  keyEpoch: number;
  /** When the phone sent the key (its envelope `ts`, ms); absent in records stored before it was kept. */
  sentAt?: number;
}

/** The native storage commands the group record lives behind. */
export interface ClipGroupStorage {
  clipGroupLoad(): Promise<string | null>;
  clipGroupSave(json: string): Promise<unknown>;
}

export interface ClipGroupStore {
  /** The stored group, or null; a failing load propagates. */
  getGroup(): Promise<ClipGroup | null>;
  /**
   * Stores a valid key unless the stored one is newer; returns the group in
   * force, or null for an invalid payload. `sentAt` is the send time of the
   * message that carried it; without it a key of another group replaces the
   * stored one only when that one's send time is unknown too.
   */
  acceptClipKey(payload: unknown, sentAt?: number): Promise<ClipGroup | null>;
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

  async function acceptClipKey(payload: unknown, sentAt?: number): Promise<ClipGroup | null> {
    const next = parseClipKey(payload);
    if (!next) return null;
    const sent = typeof sentAt === 'number' && Number.isFinite(sentAt) ? sentAt : undefined;
    const stored = await getGroup();
    const storedSent = stored && typeof stored.sentAt === 'number' && Number.isFinite(stored.sentAt) ? stored.sentAt : undefined;
    if (stored && stored.groupId === next.groupId) {
      if (typeof stored.keyEpoch === 'number' && stored.keyEpoch > next.keyEpoch) return stored;
    } else if (stored && storedSent !== undefined && !(sent !== undefined && sent > storedSent)) {
      return stored;
    }
    // Within one group an older copy of the same key must not move the time back.
    const keptSent = stored?.groupId === next.groupId && storedSent !== undefined && (sent === undefined || storedSent > sent) ? storedSent : sent;
    const record: ClipGroup = { groupId: next.groupId, cgk: next.cgk, keyEpoch: next.keyEpoch, ...(keptSent !== undefined ? { sentAt: keptSent } : {}) };
    await storage.clipGroupSave(JSON.stringify(record));
    return record;
  }

  return { getGroup, acceptClipKey };
}
