// The thin mapping of mailbox traffic onto the native relay commands. The
// interface lets the phone simulator and tests plug in their own transport.

import type { RecvResponse } from '../shared/types';

export interface RelayTransport {
  send(mailboxId: string, frame: string): Promise<{ seq: number }>;
  recv(mailboxId: string, after: number): Promise<RecvResponse>;
  /** Never fails: closing is a courtesy to the relay. */
  close(mailboxId: string): Promise<void>;
}

/** The native relay commands the transport maps onto. */
export interface RelayBackend {
  relaySend(mailboxId: string, frame: string): Promise<number>;
  relayRecv(mailboxId: string, after: number): Promise<RecvResponse>;
  relayClose(mailboxId: string): Promise<unknown>;
}

export const relayTransportOver = (backend: RelayBackend): RelayTransport => ({
  async send(mailboxId, frame) {
    return { seq: await backend.relaySend(mailboxId, frame) };
  },
  recv(mailboxId, after) {
    return backend.relayRecv(mailboxId, after);
  },
  async close(mailboxId) {
    try {
      await backend.relayClose(mailboxId);
    } catch {
      // The mailbox expires on the relay anyway.
    }
  },
});
