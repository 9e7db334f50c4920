// The 8-symbol pairing code: drawn from random bytes, typed back by a person
// (so the normal form forgives case, dashes and look-alike letters), and
// hashed into the rendezvous mailbox id.

import { toHex, utf8 } from './bytes';
import { PairingError } from './errors';
import { sha256 } from './hash';
import { randomBytes } from './random';

export const PAIRING_LABEL = 'zilt-pairing/1';
export const CODE_ALPHABET = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';
export const CODE_LENGTH = 8;
export const QR_PREFIX = 'ZILT-PAIR:';

/** A fresh code in display form (ABCD-EFGH). */
export function drawPairingCode(): string {
  const symbols = Array.from(randomBytes(CODE_LENGTH), (b) => CODE_ALPHABET[b % 32]).join('');
  return displayPairingCode(symbols);
}

export function normalizePairingCode(text: string): string {
  if (typeof text !== 'string') throw new PairingError('bad-payload', 'that is not a valid pairing code');
  const symbols = text
    .toUpperCase()
    .replace(/O/g, '0')
    .replace(/[IL]/g, '1')
    .replace(/U/g, 'V')
    .replace(/[^0-9A-Z]/g, '');
  if (symbols.length !== CODE_LENGTH || [...symbols].some((c) => !CODE_ALPHABET.includes(c))) {
    throw new PairingError('bad-payload', 'that is not a valid pairing code');
  }
  return symbols;
}

export function displayPairingCode(code: string): string {
  const symbols = normalizePairingCode(code);
  return symbols.slice(0, 4) + '-' + symbols.slice(4);
}

export function pairingQrText(displayCode: string): string {
  return QR_PREFIX + normalizePairingCode(displayCode);
}

/** Reads what a phone is given: the QR text or the code as typed. */
export function pairingCodeFromInput(text: string): string {
  if (typeof text !== 'string') throw new PairingError('bad-payload', 'that is not a valid pairing code');
  const trimmed = text.trim();
  const body = trimmed.toUpperCase().startsWith(QR_PREFIX) ? trimmed.slice(QR_PREFIX.length) : trimmed;
  return normalizePairingCode(body);
}

export async function rendezvousId(code: string): Promise<string> {
  const symbols = normalizePairingCode(code);
  return toHex(await sha256(utf8(PAIRING_LABEL + '/sas-rendezvous' + symbols)));
}
