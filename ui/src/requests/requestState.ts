// What the request screen renders: the popup root holds the current state,
// the credential request flow moves it along.

import type { SuggestionSource } from './suggest';

/** The login the phone sends back; fields other than these are carried along. */
export interface CredentialResponse {
  ok: boolean;
  username?: string;
  password?: string;
  title?: string;
  /** One-time-code source: an otpauth URI or a bare base-32 secret. */
  totp?: string;
  /** "denied", "not-found" or any other failure, when `ok` is false. */
  error?: string;
  [field: string]: unknown;
}

export type RequestState =
  | { kind: 'idle' }
  | { kind: 'reading' }
  | { kind: 'input'; suggestion: string; source: SuggestionSource }
  | { kind: 'no-master' }
  | { kind: 'requesting'; query: string }
  | { kind: 'approved'; query: string; cred: CredentialResponse; autoCopied: boolean }
  | { kind: 'denied'; query: string }
  | { kind: 'not-found'; query: string }
  | { kind: 'timeout'; query: string }
  | { kind: 'error'; query: string; message: string };

export type RequestStateKind = RequestState['kind'];
