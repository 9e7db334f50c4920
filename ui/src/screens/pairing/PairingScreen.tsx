// What the popup shows until a phone is paired: a code and its QR for the
// phone, then the comparison code both devices must show.

import { useEffect, useRef } from 'preact/hooks';
import { Header } from '../common/Header';
import { Logo, Spinner } from '../common/icons';
import { QR_SIZE } from './qr';
import { pairingTexts as T } from './texts';
import { usePairing, type PairingScreenDeps } from './usePairing';

export function PairingScreen({ onPaired, deps }: { onPaired: () => void; deps?: Partial<PairingScreenDeps> }) {
  const p = usePairing(onPaired, deps);
  const primary = useRef<HTMLButtonElement>(null);

  // The phase's main action takes the focus, so Enter does what the screen asks.
  useEffect(() => {
    if (p.phase === 'confirm' || p.phase === 'error') primary.current?.focus();
  }, [p.phase]);

  return (
    <section class="screen pairing" aria-labelledby="screen-title">
      <Header>
        <Logo />
        <h1 id="screen-title" class="title">
          {T.title}
        </h1>
      </Header>
      {p.phase === 'confirm' ? (
        <div class="body centred">
          <p class="small muted center">{T.confirmInstruction}</p>
          <p class="sas" aria-live="polite">
            {p.sas}
          </p>
          {p.olderMethod && <p class="small muted center">{T.olderMethod}</p>}
          <button type="button" class="btn primary big" ref={primary} onClick={p.confirm}>
            {T.confirm}
          </button>
          <button type="button" class="btn ghost big" onClick={p.reject}>
            {T.reject}
          </button>
        </div>
      ) : (
        <div class="body centred">
          <p class="instruction">{T.instruction}</p>
          <div class="qr-slot">
            {p.code !== '' && p.qr !== '' ? (
              <div class="qr-tile">
                <img src={p.qr} width={QR_SIZE} height={QR_SIZE} alt={T.qrDescription} />
              </div>
            ) : p.code !== '' && p.qrFailed ? (
              <p class="small muted center" role="note">
                {T.qrFailed}
              </p>
            ) : (
              // Something is still on its way only before an error.
              p.phase !== 'error' && <Spinner large />
            )}
          </div>
          {p.code !== '' && (
            <p class="code" aria-label={`pairing code ${p.code}`}>
              {p.code}
            </p>
          )}
          {/* After a failure the attempt's last progress line would contradict the error. */}
          {p.status !== '' && p.phase !== 'error' && (
            <p class="small muted center" role="status">
              {p.status}
            </p>
          )}
          {p.phase === 'error' && (
            <p class="small danger center" role="alert">
              {p.error}
            </p>
          )}
          {p.phase === 'error' ? (
            <button type="button" class="btn primary big" ref={primary} onClick={p.restart}>
              {T.restartAfterError}
            </button>
          ) : (
            <button type="button" class="btn secondary" onClick={p.restart}>
              {T.restart}
            </button>
          )}
        </div>
      )}
    </section>
  );
}
