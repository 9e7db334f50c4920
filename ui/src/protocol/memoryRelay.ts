// An in-memory relay with the mailbox semantics the protocol relies on, for
// tests and offline demos: frames numbered per mailbox, read after a cursor,
// visible to both sides.

import type { RelayTransport } from './relayTransport';

export class MemoryRelay implements RelayTransport {
  readonly mailboxes = new Map<string, { seq: number; frame: string }[]>();
  readonly closed: string[] = [];
  private nextSeq = 1;

  async send(mailboxId: string, frame: string): Promise<{ seq: number }> {
    const box = this.mailboxes.get(mailboxId) ?? [];
    this.mailboxes.set(mailboxId, box);
    const seq = this.nextSeq++;
    box.push({ seq, frame });
    return { seq };
  }

  async recv(mailboxId: string, after: number): Promise<{ frames: { seq: number; frame: string }[]; cursor: number }> {
    const frames = (this.mailboxes.get(mailboxId) ?? []).filter((f) => f.seq > after);
    return { frames, cursor: frames.length ? frames[frames.length - 1]!.seq : after };
  }

  async close(mailboxId: string): Promise<void> {
    this.closed.push(mailboxId);
    this.mailboxes.delete(mailboxId);
  }
}
