// Envelopes and the choice of key per direction.

import { aesGcmDecrypt, aesGcmEncrypt } from './aesgcm';
import { base64Decode } from './base64';
import { concatBytes, fromUtf8, utf8 } from './bytes';
import { ChannelError } from './errors';
import { isMessageType, isRole, otherRole, type MessageType, type Role } from './messageTypes';

export interface Envelope {
  v: 1;
  type: MessageType;
  id: string;
  ts: number;
  replyTo?: string;
  payload: unknown;
}

/** The two directional keys of a session as stored (base64 texts). */
export interface SessionKeys {
  masterToSlave: string;
  slaveToMaster: string;
  transcriptHash: string;
}

/** Which mailbox of a session a frame travels in. */
export type FramePurpose = 'session' | 'clip-key';

/**
 * Where the frames of a protocol-2 session belong. Sealed into every frame as
 * associated data, so a frame moved to another session, mailbox or direction
 * fails to open.
 */
export interface FrameBinding {
  sessionId: string;
  purpose: FramePurpose;
}

export interface ChannelKeys {
  role: Role;
  masterToSlave: Uint8Array;
  slaveToMaster: Uint8Array;
  /** Absent for sessions paired by the first protocol: their frames carry no associated data. */
  binding?: FrameBinding;
}

export const FRAME_LABEL = 'zilt-pairing/2/frame';

function lengthPrefixedText(text: string): Uint8Array {
  const bytes = utf8(text);
  if (bytes.length > 0xffff) throw new TypeError('frameAssociatedData: field too long');
  return concatBytes(new Uint8Array([bytes.length >> 8, bytes.length & 0xff]), bytes);
}

/** LP(label) ‖ LP(sessionId) ‖ LP(purpose) ‖ LP(direction), each field UTF-8 with a 2-byte big-endian length. */
export function frameAssociatedData(binding: FrameBinding, sender: Role): Uint8Array {
  const direction = sender === 'master' ? 'master-to-slave' : 'slave-to-master';
  return concatBytes(
    lengthPrefixedText(FRAME_LABEL),
    lengthPrefixedText(binding.sessionId),
    lengthPrefixedText(binding.purpose),
    lengthPrefixedText(direction),
  );
}

function isBinding(value: unknown): value is FrameBinding {
  const b = value as Partial<FrameBinding> | null;
  return !!b && typeof b === 'object' && typeof b.sessionId === 'string' && b.sessionId !== '' && (b.purpose === 'session' || b.purpose === 'clip-key');
}

export function channelKeysFrom(
  role: Role,
  sessionKeys: Pick<SessionKeys, 'masterToSlave' | 'slaveToMaster'>,
  binding?: FrameBinding,
): ChannelKeys {
  if (!isRole(role)) throw new TypeError('channelKeysFrom: role must be "master" or "slave"');
  if (!sessionKeys || typeof sessionKeys !== 'object') throw new TypeError('channelKeysFrom: sessionKeys must be an object');
  for (const field of ['masterToSlave', 'slaveToMaster'] as const) {
    if (typeof sessionKeys[field] !== 'string') throw new TypeError(`channelKeysFrom: sessionKeys.${field} must be a string`);
  }
  if (binding !== undefined && !isBinding(binding)) throw new TypeError('channelKeysFrom: binding must name a session id and a purpose');
  return {
    role,
    masterToSlave: base64Decode(sessionKeys.masterToSlave),
    slaveToMaster: base64Decode(sessionKeys.slaveToMaster),
    ...(binding ? { binding: { sessionId: binding.sessionId, purpose: binding.purpose } } : {}),
  };
}

function associatedData(keys: ChannelKeys, sender: Role): Uint8Array | undefined {
  return keys.binding ? frameAssociatedData(keys.binding, sender) : undefined;
}

export function sendKey(keys: ChannelKeys): Uint8Array {
  assertChannelKeys(keys, 'sendKey');
  return keys.role === 'master' ? keys.masterToSlave : keys.slaveToMaster;
}

export function receiveKey(keys: ChannelKeys): Uint8Array {
  assertChannelKeys(keys, 'receiveKey');
  return keys.role === 'master' ? keys.slaveToMaster : keys.masterToSlave;
}

function assertChannelKeys(keys: unknown, fn: string): asserts keys is ChannelKeys {
  if (!keys || typeof keys !== 'object' || !isRole((keys as ChannelKeys).role)) {
    throw new TypeError(`${fn}: keys must be ChannelKeys`);
  }
}

/** The envelope's JSON text with its keys in the fixed order, `replyTo` only when present. */
export function envelopeJson(envelope: Envelope): string {
  const ordered: Record<string, unknown> = { v: envelope.v, type: envelope.type, id: envelope.id, ts: envelope.ts };
  if (envelope.replyTo !== undefined) ordered.replyTo = envelope.replyTo;
  ordered.payload = envelope.payload === undefined ? null : envelope.payload;
  return JSON.stringify(ordered);
}

export function sealEnvelope(keys: ChannelKeys, envelope: Envelope): Promise<string> {
  assertChannelKeys(keys, 'sealEnvelope');
  if (!isEnvelope(envelope)) throw new TypeError('sealEnvelope: envelope is missing fields');
  return aesGcmEncrypt(sendKey(keys), utf8(envelopeJson(envelope)), associatedData(keys, keys.role));
}

function isEnvelope(value: unknown): value is Envelope {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const e = value as Record<string, unknown>;
  return (
    e.v === 1 &&
    isMessageType(e.type) &&
    typeof e.id === 'string' &&
    typeof e.ts === 'number' &&
    Object.prototype.hasOwnProperty.call(e, 'payload')
  );
}

export async function openEnvelope(keys: ChannelKeys, frame: string): Promise<Envelope> {
  let text: string;
  try {
    assertChannelKeys(keys, 'openEnvelope');
    text = fromUtf8(await aesGcmDecrypt(receiveKey(keys), frame, associatedData(keys, otherRole(keys.role))));
  } catch {
    throw new ChannelError('bad-frame', 'frame failed to decrypt / authenticate');
  }
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new ChannelError('bad-frame', 'frame plaintext is not an envelope');
  }
  if (!isEnvelope(value)) throw new ChannelError('bad-frame', 'envelope is missing fields');
  return value;
}
