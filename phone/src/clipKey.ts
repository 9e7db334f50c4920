// Creates or rotates the clipboard group and hands its key to every paired
// desktop through that desktop's clip-key mailbox.

import { createHash } from 'node:crypto';
import { base64Encode, createSessionRegistry, randomBytes, toHex, type RelayTransport, type RosterEntry } from '../../ui/src/protocol/core';
import type { ClipGroup } from './state';

export function clipKeyMailboxId(sessionId: string): string {
  return createHash('sha256').update(sessionId + '|zilt-clip-key', 'utf8').digest('hex');
}

/** The group to hand out: a new one, the same one again, or the same group with a new key and a larger epoch. */
export function nextClipGroup(current: ClipGroup | null, rotate: boolean): ClipGroup {
  const cgk = () => base64Encode(randomBytes(32));
  if (!current) return { groupId: 'g-' + toHex(randomBytes(12)), cgk: cgk(), keyEpoch: 1 };
  if (!rotate) return current;
  return { groupId: current.groupId, cgk: cgk(), keyEpoch: current.keyEpoch + 1 };
}

export async function sendClipKey(transport: RelayTransport, desktops: RosterEntry[], group: ClipGroup): Promise<void> {
  const registry = createSessionRegistry({ transport, mailboxId: (e) => clipKeyMailboxId(e.sessionId) });
  for (const desktop of desktops) {
    await registry.sendOnSession(desktop, 'clip-key', { groupId: group.groupId, cgk: group.cgk, keyEpoch: group.keyEpoch });
  }
}
