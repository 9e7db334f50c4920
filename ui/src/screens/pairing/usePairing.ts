// One pairing attempt after another: prepare a code, wait for the phone,
// show the comparison code, store the phone only once the person confirms.
// Only the newest attempt may change the screen; older ones run out unseen.

import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  addRosterEntry,
  pairingQrFor,
  PairingError,
  preparePairing,
  runSlavePairing,
  type NewRosterEntry,
  type PairingResult,
  type PreparedPairing,
} from '../../protocol/index';
import { takeEarlyPairing, type EarlyPairing } from './earlyPairing';
import { renderQr } from './qr';
import { pairingTexts as T } from './texts';

export type PairingPhase = 'code' | 'pairing' | 'confirm' | 'error';

export interface PairingScreenDeps {
  preparePairing(): Promise<PreparedPairing>;
  runSlavePairing(prepared: PreparedPairing, onStatus: (text: string) => void): Promise<PairingResult>;
  addRosterEntry(entry: NewRosterEntry): Promise<void>;
  renderQr(text: string): Promise<string>;
  /** The first start's code, begun before the screen was built (once; then null). */
  takeEarly(): EarlyPairing | null;
}

export const defaultPairingScreenDeps: PairingScreenDeps = {
  preparePairing: () => preparePairing(),
  runSlavePairing: (prepared, onStatus) => runSlavePairing(prepared, onStatus),
  addRosterEntry,
  renderQr,
  takeEarly: takeEarlyPairing,
};

export interface PairingModel {
  phase: PairingPhase;
  code: string;
  qr: string;
  /** The QR of the current code could not be drawn: the code stands alone. */
  qrFailed: boolean;
  status: string;
  sas: string;
  /** The phone answered with the first pairing protocol (typed code or an older phone). */
  olderMethod: boolean;
  error: string;
  restart(): void;
  confirm(): void;
  reject(): void;
}

export function usePairing(onPaired: () => void, deps: Partial<PairingScreenDeps> = {}): PairingModel {
  const [phase, setPhase] = useState<PairingPhase>('code');
  const [code, setCode] = useState('');
  const [qr, setQr] = useState('');
  const [qrFailed, setQrFailed] = useState(false);
  const [status, setStatus] = useState('');
  const [sas, setSas] = useState('');
  const [olderMethod, setOlderMethod] = useState(false);
  const [error, setError] = useState('');
  const attempt = useRef(0);
  const finished = useRef<PairingResult | null>(null);
  const confirming = useRef(false);
  const live = useRef(true);
  const latest = useRef({ deps, onPaired });
  latest.current = { deps, onPaired };

  const actions = useMemo(() => {
    const d = (): PairingScreenDeps => ({ ...defaultPairingScreenDeps, ...latest.current.deps });
    const fail = (text: string) => {
      setError(text);
      setPhase('error');
    };

    const restart = async () => {
      const n = ++attempt.current;
      const current = () => live.current && attempt.current === n;
      setPhase('code');
      setStatus('');
      setSas('');
      setOlderMethod(false);
      setError('');
      finished.current = null;

      const early = d().takeEarly();
      const fresh = async () => ({ prepared: await d().preparePairing(), qr: null });
      let got: { prepared: PreparedPairing; qr: Promise<string> | null };
      try {
        // A failed preparation is tried once more before the person is told: the
        // first start must not greet anyone with an error that a second try clears.
        got = await (early ? early.prepared.then((prepared) => ({ prepared, qr: early.qr })) : fresh()).catch(() => {
          if (!current()) throw new Error('a newer attempt runs');
          return fresh();
        });
      } catch {
        if (!current()) return;
        // No code stands for this attempt: neither the last one's nor a spinner beside the error.
        setCode('');
        setQr('');
        setQrFailed(false);
        fail(T.prepareFailed);
        return;
      }
      if (!current()) return;
      const { prepared } = got;
      setCode(prepared.code);
      // The last code's QR goes with it: a phone scanning it now would join a dropped attempt.
      setQr('');
      setQrFailed(false);
      (got.qr ?? d().renderQr(pairingQrFor(prepared)))
        .then((url) => current() && setQr(url))
        .catch(() => {
          if (!current()) return;
          // The previous code's QR must not stand beside this code.
          setQr('');
          setQrFailed(true);
        });
      setPhase('pairing');

      try {
        const result = await d().runSlavePairing(prepared, (text) => current() && setStatus(text));
        if (!current()) return;
        finished.current = result;
        setSas(result.sas);
        setOlderMethod(result.protocol !== 2);
        setPhase('confirm');
      } catch (err) {
        if (current()) fail(err instanceof PairingError && err.code === 'expired' ? T.expired : T.failed);
      }
    };

    const confirm = async () => {
      const result = finished.current;
      if (!result || confirming.current) return;
      confirming.current = true;
      try {
        await d().addRosterEntry({
          deviceId: result.peer.deviceId,
          publicKey: result.peer.publicKey,
          label: 'My phone',
          role: 'master',
          sessionId: result.sessionId,
          sessionKeys: result.sessionKeys,
          ...(result.protocol === 2 ? { protocol: 2 } : {}),
        });
      } catch {
        // Nothing stored: the person stays on the comparison code and may try again.
        return;
      } finally {
        confirming.current = false;
      }
      if (live.current) latest.current.onPaired();
    };

    const reject = () => {
      finished.current = null;
      fail(T.rejected);
    };

    return { restart: () => void restart(), confirm: () => void confirm(), reject };
  }, []);

  useEffect(() => {
    live.current = true;
    actions.restart();
    return () => {
      live.current = false;
    };
  }, [actions]);

  return { phase, code, qr, qrFailed, status, sas, olderMethod, error, ...actions };
}
