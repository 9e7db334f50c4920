// The login the phone approved: username, password (hidden until asked),
// the live one-time code, each with its copy button.

import { useEffect, useRef, useState } from 'preact/hooks';
import type { CredentialResponse } from '../../requests/index';
import { requestTexts as T } from './texts';
import { useCodeTile, type Clock } from './useCodeTile';

export interface ApprovedProps {
  query: string;
  cred: CredentialResponse;
  autoCopied: boolean;
  onClose(): void;
  copySecret(value: string): Promise<unknown>;
  clock: Clock;
}

const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : '');

export function ApprovedView({ query, cred, autoCopied, onClose, copySecret, clock }: ApprovedProps) {
  const [revealed, setRevealed] = useState(false);
  const [message, setMessage] = useState(autoCopied ? T.autoCopied : '');
  const tile = useCodeTile(typeof cred.totp === 'string' ? cred.totp : undefined, clock);
  const done = useRef<HTMLButtonElement>(null);
  const username = text(cred.username);
  const password = text(cred.password);

  useEffect(() => done.current?.focus(), []);

  // A failed copy is not reported: the clipboard is the person's to check.
  const copy = (value: string, after: string) => {
    copySecret(value).catch(() => {});
    setMessage(after);
  };

  return (
    <div class="approved">
      <h2 class="cred-title">{text(cred.title) || query}</h2>
      <div class="field">
        <span class="field-label" id="username-label">
          {T.username}
        </span>
        <span class="field-value selectable" aria-labelledby="username-label">
          {username || T.empty}
        </span>
        <button
          type="button"
          class="btn chip"
          disabled={!username}
          aria-label={`${T.copy} ${T.username.toLowerCase()}`}
          onClick={() => copy(username, T.username + T.copied)}
        >
          {T.copy}
        </button>
      </div>
      <div class="field">
        <span class="field-label" id="password-label">
          {T.password}
        </span>
        <span class={revealed ? 'field-value mono selectable' : 'field-value'} aria-labelledby="password-label">
          {revealed ? password || T.empty : T.hidden}
        </span>
        <button
          type="button"
          class="btn chip"
          aria-pressed={revealed}
          aria-label={`${revealed ? T.hide : T.show} ${T.password.toLowerCase()}`}
          onClick={() => setRevealed(!revealed)}
        >
          {revealed ? T.hide : T.show}
        </button>
        <button
          type="button"
          class="btn chip"
          disabled={!password}
          aria-label={`${T.copy} ${T.password.toLowerCase()}`}
          onClick={() => copy(password, T.password + T.copied)}
        >
          {T.copy}
        </button>
      </div>
      {tile && (
        <div class="field code-tile">
          <span class="field-label" id="code-label">
            {T.code}
          </span>
          <span class="field-value" aria-labelledby="code-label">
            <span class={tile.expiring ? 'otp mono expiring' : 'otp mono'}>{tile.text}</span>{' '}
            <span class="countdown small muted">{tile.countdown}</span>
          </span>
          <button
            type="button"
            class="btn chip"
            aria-label={`${T.copy} ${T.code.toLowerCase()}`}
            onClick={() => copy(tile.code, T.codeCopied)}
          >
            {T.copy}
          </button>
        </div>
      )}
      {message !== '' && (
        <p class="small muted message" role="status">
          {message}
        </p>
      )}
      <button type="button" class="btn secondary big" ref={done} onClick={onClose}>
        {T.done}
      </button>
    </div>
  );
}
