// The 8-symbol pairing code: drawn from random bytes, typed back by a person
// (so the normal form forgives case, dashes and look-alike letters), and
// hashed into the rendezvous mailbox id.

import { fromHex, toHex, utf8 } from './bytes';
import { PairingError } from './errors';
import { sha256 } from './hash';
import { randomBytes } from './random';

export const PAIRING_LABEL = 'zilt-pairing/1';
export const PAIRING_LABEL_V2 = 'zilt-pairing/2';
export const CODE_ALPHABET = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';
export const CODE_LENGTH = 8;
export const QR_PREFIX = 'ZILT-PAIR:';
/**
 * The second protocol's QR text: "ZILT-PAIR2:" + 8 symbols + ":" + the
 * commitment as 64 upper-case hex digits (all in the QR alphanumeric set). A
 * phone that knows only "ZILT-PAIR:" finds far more than 8 symbols in it and
 * refuses it as no pairing code, rather than pairing without the commitment.
 */
export const QR_PREFIX_V2 = 'ZILT-PAIR2:';
const COMMITMENT_HEX = 64;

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

export function pairingQrTextV2(displayCode: string, commitment: Uint8Array): string {
  if (!(commitment instanceof Uint8Array) || commitment.length * 2 !== COMMITMENT_HEX) {
    throw new TypeError('pairingQrTextV2: commitment must be 32 bytes');
  }
  return QR_PREFIX_V2 + normalizePairingCode(displayCode) + ':' + toHex(commitment).toUpperCase();
}

export interface PairingInput {
  /** The 8 symbols. */
  code: string;
  /** The desktop's commitment, present only when read from a second-protocol QR text. */
  commitment?: Uint8Array;
}

/** Reads what a phone is given: the second protocol's QR text, the first's, or the code as typed. */
export function parsePairingInput(text: string): PairingInput {
  if (typeof text !== 'string') throw new PairingError('bad-payload', 'that is not a valid pairing code');
  const trimmed = text.trim();
  if (!trimmed.toUpperCase().startsWith(QR_PREFIX_V2)) return { code: pairingCodeFromInput(trimmed) };
  const m = /^([0-9A-Z]{8}):([0-9A-Fa-f]{64})$/.exec(trimmed.slice(QR_PREFIX_V2.length));
  if (!m) throw new PairingError('bad-payload', 'that is not a valid pairing code');
  return { code: normalizePairingCode(m[1]!), commitment: fromHex(m[2]!) };
}

/** Reads what a phone of the first protocol is given: the QR text or the code as typed. */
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
