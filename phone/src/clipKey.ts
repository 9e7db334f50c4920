// Creates or rotates the clipboard group and hands its key to every paired
// desktop through that desktop's clip-key mailbox.

import { clipKeyMailboxId } from '../../ui/src/clipsync/clipKeyMailbox';
import { base64Encode, createSessionRegistry, randomBytes, toHex, type RelayTransport, type RosterEntry } from '../../ui/src/protocol/core';
import type { ClipGroup } from './state';

/** The group to hand out: a new one, the same one again, or the same group with a new key and a larger epoch. */
export function nextClipGroup(current: ClipGroup | null, rotate: boolean): ClipGroup {
  const cgk = () => base64Encode(randomBytes(32));
  if (!current) return { groupId: 'g-' + toHex(randomBytes(12)), cgk: cgk(), keyEpoch: 1 };
  if (!rotate) return current;
  return { groupId: current.groupId, cgk: cgk(), keyEpoch: current.keyEpoch + 1 };
}

export async function sendClipKey(transport: RelayTransport, desktops: RosterEntry[], group: ClipGroup): Promise<void> {
  const boxes = new Map<string, string>();
  const registry = createSessionRegistry({ transport, mailboxId: (e) => boxes.get(e.sessionId)!, purpose: 'clip-key' });
  for (const desktop of desktops) {
    boxes.set(desktop.sessionId, await clipKeyMailboxId(desktop.sessionId));
    await registry.sendOnSession(desktop, 'clip-key', { groupId: group.groupId, cgk: group.cgk, keyEpoch: group.keyEpoch });
  }
}
