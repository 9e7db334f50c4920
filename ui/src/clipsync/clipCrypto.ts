// Clipboard items on the relay: the payload sealed under the group key, and
// the content key that tells two items with the same content apart from the
// rest without decrypting anything.

import { aesGcmDecrypt, aesGcmEncrypt, AES_KEY_BYTES } from '../protocol/aesgcm';
import { base64Decode } from '../protocol/base64';
import { toHex, utf8, wipe } from '../protocol/bytes';
import { sha256 } from '../protocol/hash';

export type ClipContent = { kind: 'text'; text: string } | { kind: 'image'; imageB64: string };

export const CGK_ERROR = 'clipCrypto: CGK must be 32 bytes (base64)';

/**
 * What a new item's payload binds it to, so the relay cannot move it to
 * another id or group, or list it again long after it was sent.
 */
export interface ClipBinding {
  groupId: string;
  itemId: string;
  /** The sender's clock, milliseconds since the Unix epoch. */
  sentAt: number;
}

/** What the receiver holds a listed item's binding against. */
export interface ClipExpectation {
  groupId: string;
  itemId: string;
  now: number;
}

/**
 * Oldest sender's time accepted: an item lives a minute on the relay, and the
 * sender's clock may run behind as far as the channel tolerates (5 minutes).
 */
export const CLIP_MAX_AGE_MS = 60_000 + 5 * 60_000;
/** Furthest a sender's clock may run ahead. */
export const CLIP_MAX_SKEW_MS = 5 * 60_000;

const strictUtf8 = new TextDecoder('utf-8', { fatal: true });

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function groupKeyBytes(cgk: unknown): Uint8Array | null {
  if (typeof cgk !== 'string') return null;
  const key = base64Decode(cgk);
  if (key.length === AES_KEY_BYTES) return key;
  wipe(key);
  return null;
}

/**
 * The payload's field order is fixed: v, keyEpoch, kind, the content, then
 * (new items) groupId, itemId, sentAt; older senders stop after the content.
 */
function payloadOf(keyEpoch: number, content: ClipContent, binding?: ClipBinding): string {
  const head = content.kind === 'text' ? { v: 1, keyEpoch, kind: 'text', text: content.text } : { v: 1, keyEpoch, kind: 'image', imageB64: content.imageB64 };
  return JSON.stringify(binding ? { ...head, groupId: binding.groupId, itemId: binding.itemId, sentAt: binding.sentAt } : head);
}

function assertBinding(binding: unknown): asserts binding is ClipBinding | undefined {
  if (binding === undefined) return;
  const b = binding as Partial<ClipBinding> | null;
  if (!b || typeof b.groupId !== 'string' || typeof b.itemId !== 'string' || !Number.isSafeInteger(b.sentAt))
    throw new TypeError('encryptClipItem: binding needs groupId, itemId and a whole sentAt');
}

/** Each bound field the sender put in must match; an item from an older sender has none. */
function bindingHolds(payload: Record<string, unknown>, expect: ClipExpectation): boolean {
  if ('groupId' in payload && payload.groupId !== expect.groupId) return false;
  if ('itemId' in payload && payload.itemId !== expect.itemId) return false;
  if (!('sentAt' in payload)) return true;
  const sentAt = payload.sentAt;
  if (typeof sentAt !== 'number' || !Number.isSafeInteger(sentAt)) return false;
  return expect.now - sentAt <= CLIP_MAX_AGE_MS && sentAt - expect.now <= CLIP_MAX_SKEW_MS;
}

function assertContent(content: unknown): asserts content is ClipContent {
  if (!isRecord(content)) throw new TypeError('encryptClipItem: content must be an object');
  if (content.kind === 'text' && typeof content.text === 'string') return;
  if (content.kind === 'image' && typeof content.imageB64 === 'string') return;
  throw new TypeError('encryptClipItem: content must be a text or an image');
}

export async function encryptClipItem(cgk: string, keyEpoch: number, content: ClipContent, binding?: ClipBinding): Promise<string> {
  const key = groupKeyBytes(cgk);
  if (!key) throw new Error(CGK_ERROR);
  try {
    if (!Number.isSafeInteger(keyEpoch) || keyEpoch < 1) throw new TypeError('encryptClipItem: keyEpoch must be a whole number ≥ 1');
    assertContent(content);
    assertBinding(binding);
    return await aesGcmEncrypt(key, utf8(payloadOf(keyEpoch, content, binding)));
  } finally {
    wipe(key);
  }
}

/**
 * None for anything that is not an item of this key and epoch, or, given what
 * the listing says of it, an item bound to another id or group or sent too
 * long ago (or too far ahead); never throws.
 */
export async function decryptClipItem(
  cgk: string,
  keyEpoch: number,
  ciphertext: string,
  expect?: ClipExpectation,
): Promise<ClipContent | null> {
  const key = groupKeyBytes(cgk);
  if (!key || typeof ciphertext !== 'string') return null;
  let payload: unknown;
  try {
    const plain = await aesGcmDecrypt(key, ciphertext);
    payload = JSON.parse(strictUtf8.decode(plain));
  } catch {
    return null;
  } finally {
    wipe(key);
  }
  if (!isRecord(payload) || payload.v !== 1 || payload.keyEpoch !== keyEpoch) return null;
  if (expect && !bindingHolds(payload, expect)) return null;
  if (payload.kind === 'text' && typeof payload.text === 'string') return { kind: 'text', text: payload.text };
  if (payload.kind === 'image' && typeof payload.imageB64 === 'string') return { kind: 'image', imageB64: payload.imageB64 };
  return null;
}

/** SHA-256 (lower-case hex) of "t:" + text or "i:" + the image's Base64 text. */
export async function clipContentKey(content: Partial<ClipContent> & { text?: string; imageB64?: string }): Promise<string> {
  const text = content.kind === 'image' ? 'i:' + (content.imageB64 ?? '') : 't:' + (content.text ?? '');
  return toHex(await sha256(utf8(text)));
}
