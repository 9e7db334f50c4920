// The thin mapping of mailbox traffic onto the native relay commands. The
// interface lets the phone simulator and tests plug in their own transport.

import { backend, type Backend } from '../shared/backend';
import type { RecvResponse } from '../shared/types';

export interface RelayTransport {
  send(mailboxId: string, frame: string): Promise<{ seq: number }>;
  recv(mailboxId: string, after: number): Promise<RecvResponse>;
  /** Never fails: closing is a courtesy to the relay. */
  close(mailboxId: string): Promise<void>;
}

/** Mailbox traffic through the given backend's relay commands. */
export function relayTransportOver(over: Pick<Backend, 'relaySend' | 'relayRecv' | 'relayClose'>): RelayTransport {
  return {
    async send(mailboxId, frame) {
      return { seq: await over.relaySend(mailboxId, frame) };
    },
    recv(mailboxId, after) {
      return over.relayRecv(mailboxId, after);
    },
    async close(mailboxId) {
      try {
        await over.relayClose(mailboxId);
      } catch {
        // The mailbox expires on the relay anyway.
      }
    },
  };
}

export const relayTransport: RelayTransport = relayTransportOver(backend);
