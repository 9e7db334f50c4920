// The flow with its default wiring: the real roster, session registry and
// channel crypto, with only the native seam faked (a scripted relay mailbox
// and a recording clipboard) and the phone played by a master-side validator.

import { afterEach, describe, expect, it } from 'vitest';
import { FakeTransport } from '../../test/fakeTransport';
import { base64Encode } from '../protocol/base64';
import { channelKeysFrom, type SessionKeys } from '../protocol/envelope';
import { randomBytes } from '../protocol/random';
import { ChannelValidator } from '../protocol/validator';
import { setTransport } from '../shared/transport';
import type { RelayFrame } from '../shared/types';
import { requestCredential } from './requestFlow';
import type { RequestState } from './requestState';

afterEach(() => setTransport(null));

function pairedPhone() {
  const sessionKeys: SessionKeys = {
    masterToSlave: base64Encode(randomBytes(32)),
    slaveToMaster: base64Encode(randomBytes(32)),
    transcriptHash: '00'.repeat(32),
  };
  const sessionId = Array.from(randomBytes(32), (b) => b.toString(16).padStart(2, '0')).join('');
  const entry = {
    deviceId: '0123456789abcdef',
    publicKey: base64Encode(randomBytes(32)),
    label: 'My phone',
    role: 'master',
    sessionId,
    sessionKeys,
    pairedAt: 1,
  };
  const phone = new ChannelValidator({ role: 'master', keys: channelKeysFrom('master', sessionKeys) });
  return { entry, phone, sessionId };
}

/** A phone that answers every request it reads with `answer`, in the same mailbox. */
function desktopWithPhone(answer: Record<string, unknown>) {
  const { entry, phone, sessionId } = pairedPhone();
  const mailbox: RelayFrame[] = [];
  const native = new FakeTransport();
  native
    .on('roster_load', () => JSON.stringify([entry]))
    .on('roster_save', () => null)
    .on('relay_send', async ({ mailboxId, frame }) => {
      expect(mailboxId).toBe(sessionId);
      mailbox.push({ seq: mailbox.length + 1, frame: frame as string });
      const heard = await phone.receive(frame as string);
      if (heard.status === 'needs-approval') {
        const reply = await phone.send('credential-response', answer, { replyTo: heard.message.id });
        mailbox.push({ seq: mailbox.length + 1, frame: reply.frame });
      }
      return mailbox.length;
    })
    .on('relay_recv', ({ after }) => ({ frames: mailbox.filter((f) => f.seq > (after as number)), cursor: mailbox.length }))
    .on('copy_secret', () => null);
  setTransport(native);
  return native;
}

describe('requestCredential through the real session layer', () => {
  it('an approved login reaches the state and its password the clipboard', async () => {
    const login = { ok: true, username: 'alice', password: 'pa55', title: 'Example' };
    const native = desktopWithPhone(login);
    const states: RequestState[] = [];
    await requestCredential('example.com', (s) => states.push(s), new AbortController().signal);
    expect(states).toEqual([
      { kind: 'requesting', query: 'example.com' },
      { kind: 'approved', query: 'example.com', cred: login, autoCopied: true },
    ]);
    expect(native.calls.filter((c) => c.cmd === 'copy_secret')).toEqual([{ cmd: 'copy_secret', args: { value: 'pa55' } }]);
  });

  it('a denial arrives as its state, nothing copied', async () => {
    const native = desktopWithPhone({ ok: false, error: 'denied' });
    const states: RequestState[] = [];
    await requestCredential('example.com', (s) => states.push(s));
    expect(states.at(-1)).toEqual({ kind: 'denied', query: 'example.com' });
    expect(native.calls.some((c) => c.cmd === 'copy_secret')).toBe(false);
  });
});
