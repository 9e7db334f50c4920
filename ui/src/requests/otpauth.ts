// Reads the one-time-code source a login carries: an otpauth:// URI or a bare
// base-32 secret. Anything unusable gives null, and the screen shows no code.

import { base32Decode, base32Encode } from './base32';
import { totpDefaults, type TotpAlgorithm, type TotpConfig } from './totp';

const otpauthTotp = /^otpauth:\/\/totp\/([^?]*)(?:\?(.*))?$/i;

/** Re-encodes a secret canonically; null when it is not base-32 or holds no whole byte. */
function canonicalSecret(text: string): string | null {
  let key: Uint8Array;
  try {
    key = base32Decode(text);
  } catch {
    return null;
  }
  const secret = key.length > 0 ? base32Encode(key) : null;
  key.fill(0);
  return secret;
}

function decodeComponent(text: string): string {
  try {
    return decodeURIComponent(text.replace(/\+/g, ' '));
  } catch {
    return text;
  }
}

function queryParams(query: string): Map<string, string> {
  const params = new Map<string, string>();
  for (const piece of query.split('&')) {
    if (piece === '') continue;
    const eq = piece.indexOf('=');
    const name = (eq < 0 ? piece : piece.slice(0, eq)).toLowerCase();
    const value = eq < 0 ? '' : decodeComponent(piece.slice(eq + 1));
    if (!params.has(name)) params.set(name, value);
  }
  return params;
}

function algorithmFrom(value: string): TotpAlgorithm {
  const name = value.toUpperCase().replace('-', '');
  return name === 'SHA256' || name === 'SHA512' ? name : 'SHA1';
}

/** parseInt's reading: the leading decimal integer, NaN when there is none. */
const leadingInteger = (value: string): number => Number.parseInt(value, 10);

function digitsFrom(value: string): number {
  const n = leadingInteger(value);
  return n === 7 || n === 8 ? n : totpDefaults.digits;
}

function periodFrom(value: string): number {
  const n = leadingInteger(value);
  return Number.isSafeInteger(n) && n > 0 ? n : totpDefaults.period;
}

export function parseOtpauthUri(text: string): TotpConfig | null {
  if (typeof text !== 'string') return null;
  const match = otpauthTotp.exec(text.trim());
  if (!match) return null;
  const params = queryParams(match[2] ?? '');

  const rawSecret = params.get('secret');
  if (!rawSecret) return null;
  const secret = canonicalSecret(rawSecret);
  if (secret === null) return null;

  const label = decodeComponent(match[1] ?? '');
  const colon = label.indexOf(':');
  const labelIssuer = colon < 0 ? '' : label.slice(0, colon).trim();
  const labelAccount = (colon < 0 ? label : label.slice(colon + 1)).trim();
  const issuer = (params.get('issuer') ?? '').trim() || labelIssuer;

  const config: TotpConfig = {
    secret,
    algorithm: algorithmFrom(params.get('algorithm') ?? totpDefaults.algorithm),
    digits: digitsFrom(params.get('digits') ?? String(totpDefaults.digits)),
    period: periodFrom(params.get('period') ?? String(totpDefaults.period)),
  };
  if (issuer !== '') config.issuer = issuer;
  if (labelAccount !== '') config.account = labelAccount;
  return config;
}

export function parseTotpSource(text: string | null | undefined): TotpConfig | null {
  if (typeof text !== 'string') return null;
  const trimmed = text.trim();
  if (trimmed === '') return null;
  if (/^otpauth:\/\//i.test(trimmed)) return parseOtpauthUri(trimmed);
  const secret = canonicalSecret(trimmed);
  return secret === null ? null : { secret, ...totpDefaults };
}
