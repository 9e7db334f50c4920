// @vitest-environment happy-dom
// The pairing screen with the protocol steps scripted: each phase and its
// texts, stale attempts, confirming and rejecting. The QR is the real encoder's.

import { cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { button } from '../../../test/screenQueries';
import { PairingError, type NewRosterEntry, type PairingResult, type PreparedPairing } from '../../protocol/index';
import { PairingScreen } from './PairingScreen';
import type { PairingScreenDeps } from './usePairing';

afterEach(cleanup);

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, fail) => ((resolve = ok), (reject = fail)));
  return { promise, resolve, reject };
}

const COMMITMENT = '0123456789abcdef'.repeat(4);
const prepared = (code: string) =>
  ({ code, rendezvousId: 'r-' + code, hello: { devicePublicKey: 'k', ephemeralPublicKey: 'e' }, ephemeralPrivateKey: 'p', commitment: COMMITMENT }) as PreparedPairing;
const result: PairingResult = {
  peer: { deviceId: 'phone-id', publicKey: 'phone-key' },
  sessionKeys: { masterToSlave: 'a', slaveToMaster: 'b', transcriptHash: 'c' },
  sessionId: 'sid',
  sas: '012345',
  protocol: 2,
};

/** Each attempt waits on promises the test settles. */
function scripted() {
  const attempts: {
    prepare: ReturnType<typeof deferred<PreparedPairing>>;
    run: ReturnType<typeof deferred<PairingResult>>;
    prepared?: PreparedPairing;
    status?: (t: string) => void;
  }[] = [];
  const stored: NewRosterEntry[] = [];
  let storeFails = false;
  const deps: PairingScreenDeps = {
    preparePairing: () => {
      const attempt: (typeof attempts)[number] = { prepare: deferred<PreparedPairing>(), run: deferred<PairingResult>() };
      attempts.push(attempt);
      return attempt.prepare.promise.then((p) => (attempt.prepared = p));
    },
    runSlavePairing: (p, onStatus) => {
      const mine = attempts.find((a) => a.prepared === p) ?? attempts.find((a) => a.status === undefined)!;
      mine.status = onStatus;
      onStatus('Waiting for your phone…');
      return mine.run.promise;
    },
    addRosterEntry: async (entry) => {
      if (storeFails) throw new Error('keyring: locked');
      stored.push(entry);
    },
    renderQr: async (text) => 'data:image/png;base64,' + btoa(text),
    takeEarly: () => null,
  };
  return { deps, attempts, stored, failStore: () => (storeFails = true) };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const text = () => document.querySelector('.screen')?.textContent ?? '';
const qr = () => document.querySelector<HTMLImageElement>('img[alt="pairing QR"]');

async function open() {
  const s = scripted();
  const onPaired = vi.fn();
  render(<PairingScreen onPaired={onPaired} deps={s.deps} />);
  await settle();
  return { ...s, onPaired };
}

async function untilConfirm(finished: PairingResult = result) {
  const s = await open();
  s.attempts[0]!.prepare.resolve(prepared('ABCD-EFGH'));
  await settle();
  s.attempts[0]!.run.resolve(finished);
  await settle();
  return s;
}

describe('phases', () => {
  it('preparing: the instruction, a spinner, no code yet', async () => {
    await open();
    expect(document.querySelector('h1')?.textContent).toBe('Pair with your phone');
    expect(text()).toContain('On your phone: Settings → Paired devices → Add a device, then scan this QR or type the code.');
    expect(document.querySelector('.spinner')).not.toBeNull();
    expect(document.querySelector('.code')).toBeNull();
    expect(button('New code').className).toContain('secondary');
  });

  it('waiting: the code, its QR and the status line', async () => {
    const s = await open();
    s.attempts[0]!.prepare.resolve(prepared('ABCD-EFGH'));
    await settle();
    expect(document.querySelector('.code')?.textContent).toBe('ABCD-EFGH');
    expect(atob(qr()!.src.split(',')[1]!)).toBe('ZILT-PAIR2:ABCDEFGH:' + COMMITMENT.toUpperCase());
    expect(text()).toContain('Waiting for your phone…');
  });

  it('a QR that cannot be drawn: the code alone, saying so, no spinner left turning', async () => {
    const s = await open();
    let draws = 0;
    s.deps.renderQr = async (text) => {
      if (++draws === 2) throw new Error('code length overflow');
      return 'data:image/png;base64,' + btoa(text);
    };
    s.attempts[0]!.prepare.resolve(prepared('ABCD-EFGH'));
    await settle();
    expect(qr()).not.toBeNull();

    fireEvent.click(button('New code'));
    await settle();
    s.attempts[1]!.prepare.resolve(prepared('JKLM-NPQR'));
    await settle();
    expect(document.querySelector('.code')?.textContent).toBe('JKLM-NPQR');
    expect(qr()).toBeNull(); // never the previous code's QR beside this code
    expect(document.querySelector('.spinner')).toBeNull();
    expect(text()).toContain('The QR code could not be drawn. Type the code below on your phone.');
    expect(text()).toContain('Waiting for your phone…');
  });

  it('confirm: the comparison code with its leading zero, confirm focused, no restart', async () => {
    await untilConfirm();
    expect(text()).toContain('Your phone is showing a 6-digit code. It must match this exactly.');
    expect(document.querySelector('.sas')?.textContent).toBe('012345');
    await vi.waitFor(() => expect(document.activeElement?.textContent).toBe('Yes, it matches'));
    expect(button('No / not sure')).toBeTruthy();
    expect(text()).not.toContain('New code');
    expect(text()).not.toContain('older pairing method');
  });

  it('confirm with a phone of the first protocol: one line under the code says so, and the person may still confirm', async () => {
    const s = await untilConfirm({ ...result, protocol: 1 });
    expect(document.querySelector('.sas')?.nextElementSibling?.textContent).toBe('This phone uses the older pairing method.');
    fireEvent.click(button('Yes, it matches'));
    await settle();
    expect(s.stored).toEqual([expect.not.objectContaining({ protocol: expect.anything() })]);
    expect(s.onPaired).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['the phone never connects', (s: ReturnType<typeof scripted>) => s.attempts[0]!.run.reject(new PairingError('expired', 'late')), 'Your phone did not connect in time.'],
    ['a relay failure', (s: ReturnType<typeof scripted>) => s.attempts[0]!.run.reject({ kind: 'relay', message: 'relay: HTTP 503' }), 'Pairing failed. Start a new code and try again.'],
    ['a malformed hello', (s: ReturnType<typeof scripted>) => s.attempts[0]!.run.reject(new PairingError('bad-payload', 'x')), 'Pairing failed. Start a new code and try again.'],
  ])('error after %s', async (_name, fail, message) => {
    const s = await open();
    s.attempts[0]!.prepare.resolve(prepared('ABCD-EFGH'));
    await settle();
    fail(s);
    await settle();
    expect(document.querySelector('[role=alert]')?.textContent).toBe(message);
    expect(button('Start a new code').className).toContain('primary');
    await vi.waitFor(() => expect(document.activeElement?.textContent).toBe('Start a new code'));
  });

});

describe('a code that could not be prepared', () => {
  const alert = () => document.querySelector('[role=alert]')?.textContent;
  const spinner = () => document.querySelector('.spinner');

  it('is prepared once more at once, and the person sees only the code that came', async () => {
    const s = await open();
    s.attempts[0]!.prepare.reject(new Error('DataError'));
    await settle();
    expect(s.attempts).toHaveLength(2);
    expect(alert()).toBeUndefined();
    expect(spinner(), 'still preparing').not.toBeNull();
    s.attempts[1]!.prepare.resolve(prepared('ABCD-EFGH'));
    await settle();
    expect(document.querySelector('.code')?.textContent).toBe('ABCD-EFGH');
    expect(atob(qr()!.src.split(',')[1]!)).toBe('ZILT-PAIR2:ABCDEFGH:' + COMMITMENT.toUpperCase());
    expect(text()).toContain('Waiting for your phone…');
  });

  it('failing twice says so, with no spinner beside it, and the new code starts over', async () => {
    const s = await open();
    s.attempts[0]!.prepare.reject(new Error('keyring: locked'));
    await settle();
    s.attempts[1]!.prepare.reject(new Error('keyring: locked'));
    await settle();
    expect(s.attempts).toHaveLength(2);
    expect(alert()).toBe('Could not prepare a pairing code.');
    expect(spinner()).toBeNull();
    await vi.waitFor(() => expect(document.activeElement?.textContent).toBe('Start a new code'));
    fireEvent.click(button('Start a new code'));
    await settle();
    expect(alert()).toBeUndefined();
    expect(spinner()).not.toBeNull();
    expect(s.attempts).toHaveLength(3);
  });

  it('after a new code was asked for, the last code goes with the error', async () => {
    const s = await open();
    s.attempts[0]!.prepare.resolve(prepared('AAAA-AAAA'));
    await settle();
    fireEvent.click(button('New code'));
    await settle();
    s.attempts[1]!.prepare.reject(new Error('x'));
    await settle();
    s.attempts[2]!.prepare.reject(new Error('x'));
    await settle();
    expect(alert()).toBe('Could not prepare a pairing code.');
    expect([document.querySelector('.code'), qr(), spinner()]).toEqual([null, null, null]);
  });

  it('a retry that ends after a newer attempt began changes nothing', async () => {
    const s = await open();
    s.attempts[0]!.prepare.reject(new Error('x'));
    await settle();
    fireEvent.click(button('New code'));
    await settle();
    s.attempts[2]!.prepare.resolve(prepared('BBBB-BBBB'));
    await settle();
    s.attempts[1]!.prepare.reject(new Error('x'));
    await settle();
    expect(s.attempts).toHaveLength(3);
    expect(alert()).toBeUndefined();
    expect(document.querySelector('.code')?.textContent).toBe('BBBB-BBBB');
  });

  it('an error that comes before the QR is drawn stands without a spinner', async () => {
    const s = await open();
    s.deps.renderQr = () => new Promise(() => {});
    s.attempts[0]!.prepare.resolve(prepared('ABCD-EFGH'));
    await settle();
    s.attempts[0]!.run.reject({ kind: 'relay', message: 'relay: HTTP 503' });
    await settle();
    expect(alert()).toBe('Pairing failed. Start a new code and try again.');
    expect(spinner()).toBeNull();
  });
});

describe('attempts', () => {
  it('a new code replaces the old; the old attempt finishing later changes nothing', async () => {
    const s = await open();
    s.attempts[0]!.prepare.resolve(prepared('AAAA-AAAA'));
    await settle();
    fireEvent.click(button('New code'));
    await settle();
    // The old code stays until the new one is ready.
    expect(document.querySelector('.code')?.textContent).toBe('AAAA-AAAA');
    s.attempts[1]!.prepare.resolve(prepared('BBBB-BBBB'));
    await settle();
    expect(document.querySelector('.code')?.textContent).toBe('BBBB-BBBB');

    s.attempts[0]!.status!('Check the code matches…');
    s.attempts[0]!.run.resolve(result);
    await settle();
    expect(text()).toContain('Waiting for your phone…');
    expect(text()).not.toContain('Check the code matches…');
    expect(document.querySelector('.sas')).toBeNull();
    s.attempts[1]!.run.reject(new PairingError('expired', 'late'));
    await settle();
    expect(text()).toContain('Your phone did not connect in time.');
  });

  it('the new code never stands beside the old code\'s QR while its own is drawn', async () => {
    const s = await open();
    s.attempts[0]!.prepare.resolve(prepared('AAAA-AAAA'));
    await settle();
    expect(atob(qr()!.src.split(',')[1]!)).toContain('AAAAAAAA');
    const drawing = deferred<string>();
    s.deps.renderQr = () => drawing.promise;
    fireEvent.click(button('New code'));
    await settle();
    s.attempts[1]!.prepare.resolve(prepared('BBBB-BBBB'));
    await settle();
    expect(document.querySelector('.code')?.textContent).toBe('BBBB-BBBB');
    expect(qr()).toBeNull();
    drawing.resolve('data:image/png;base64,' + btoa('ZILT-PAIR2:BBBBBBBB:x'));
    await settle();
    expect(atob(qr()!.src.split(',')[1]!)).toContain('BBBBBBBB');
  });

  it('an old attempt failing after a new one started leaves the new one alone', async () => {
    const s = await open();
    s.attempts[0]!.prepare.resolve(prepared('AAAA-AAAA'));
    await settle();
    fireEvent.click(button('New code'));
    s.attempts[1]!.prepare.resolve(prepared('BBBB-BBBB'));
    await settle();
    s.attempts[0]!.run.reject(new PairingError('expired', 'late'));
    await settle();
    expect(document.querySelector('[role=alert]')).toBeNull();
  });
});

describe('the code begun before the screen', () => {
  it('the first attempt shows it and its QR without preparing again; a new code is prepared as usual', async () => {
    const s = scripted();
    // The early attempt, begun outside the screen, pairs like any other.
    const first = { prepare: deferred<PreparedPairing>(), run: deferred<PairingResult>() };
    s.attempts.push(first);
    first.prepare.resolve(prepared('EARL-YONE'));
    let takes = 0;
    const early = { prepared: first.prepare.promise, qr: Promise.resolve('data:image/png;base64,RUFSTFk=') };
    s.deps.takeEarly = () => (takes++ === 0 ? early : null);
    render(<PairingScreen onPaired={vi.fn()} deps={s.deps} />);
    await settle();
    expect(document.querySelector('.code')?.textContent).toBe('EARL-YONE');
    expect(qr()?.src).toBe('data:image/png;base64,RUFSTFk=');
    expect(text()).toContain('Waiting for your phone…');
    expect(s.attempts).toHaveLength(1);
    fireEvent.click(button('New code'));
    s.attempts[1]?.prepare.resolve(prepared('BBBB-BBBB'));
    await settle();
    expect(s.attempts).toHaveLength(2);
    expect(document.querySelector('.code')?.textContent).toBe('BBBB-BBBB');
  });

  it('an early code that failed is prepared again, with a QR of its own', async () => {
    const s = scripted();
    const failed = Promise.reject(new Error('DataError'));
    failed.catch(() => {});
    s.deps.takeEarly = () => ({ prepared: failed, qr: failed });
    render(<PairingScreen onPaired={vi.fn()} deps={s.deps} />);
    await settle();
    expect(s.attempts).toHaveLength(1);
    s.attempts[0]!.prepare.resolve(prepared('ABCD-EFGH'));
    await settle();
    expect(document.querySelector('[role=alert]')).toBeNull();
    expect(document.querySelector('.code')?.textContent).toBe('ABCD-EFGH');
    expect(atob(qr()!.src.split(',')[1]!)).toBe('ZILT-PAIR2:ABCDEFGH:' + COMMITMENT.toUpperCase());
  });
});

describe('the person decides', () => {
  it('confirming stores the phone as master "My phone" and tells the root', async () => {
    const s = await untilConfirm();
    fireEvent.click(button('Yes, it matches'));
    await settle();
    expect(s.stored).toEqual([
      { deviceId: 'phone-id', publicKey: 'phone-key', label: 'My phone', role: 'master', sessionId: 'sid', sessionKeys: result.sessionKeys, protocol: 2 },
    ]);
    expect(s.onPaired).toHaveBeenCalledTimes(1);
  });

  it('a failed store keeps the comparison code and does not tell the root', async () => {
    const s = await untilConfirm();
    s.failStore();
    fireEvent.click(button('Yes, it matches'));
    await settle();
    expect(s.onPaired).not.toHaveBeenCalled();
    expect(document.querySelector('.sas')?.textContent).toBe('012345');
  });

  it('rejecting stores nothing and offers a new code', async () => {
    const s = await untilConfirm();
    fireEvent.click(button('No / not sure'));
    await settle();
    expect(s.stored).toEqual([]);
    expect(text()).toContain('The codes did not match — someone may be intercepting. Nothing was linked.');
    fireEvent.click(button('Start a new code'));
    await settle();
    expect(s.attempts).toHaveLength(2);
    expect(document.querySelector('[role=alert]')).toBeNull();
  });
});

it('the real encoder draws a 168 px PNG', async () => {
  const { renderQr } = await import('./qr');
  const url = await renderQr('ZILT-PAIR:ABCDEFGH');
  expect(url).toMatch(/^data:image\/png;base64,/);
  const bytes = Uint8Array.from(atob(url.split(',')[1]!), (c) => c.charCodeAt(0));
  const view = new DataView(bytes.buffer);
  expect([view.getUint32(16), view.getUint32(20)]).toEqual([168, 168]);
});
