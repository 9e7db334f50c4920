// Envelopes and the choice of key per direction.

import { aesGcmDecrypt, aesGcmEncrypt } from './aesgcm';
import { base64Decode } from './base64';
import { fromUtf8, utf8 } from './bytes';
import { ChannelError } from './errors';
import { isMessageType, isRole, type MessageType, type Role } from './messageTypes';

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

export interface ChannelKeys {
  role: Role;
  masterToSlave: Uint8Array;
  slaveToMaster: Uint8Array;
}

export function channelKeysFrom(role: Role, sessionKeys: Pick<SessionKeys, 'masterToSlave' | 'slaveToMaster'>): ChannelKeys {
  if (!isRole(role)) throw new TypeError('channelKeysFrom: role must be "master" or "slave"');
  if (!sessionKeys || typeof sessionKeys !== 'object') throw new TypeError('channelKeysFrom: sessionKeys must be an object');
  for (const field of ['masterToSlave', 'slaveToMaster'] as const) {
    if (typeof sessionKeys[field] !== 'string') throw new TypeError(`channelKeysFrom: sessionKeys.${field} must be a string`);
  }
  return {
    role,
    masterToSlave: base64Decode(sessionKeys.masterToSlave),
    slaveToMaster: base64Decode(sessionKeys.slaveToMaster),
  };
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
  return aesGcmEncrypt(sendKey(keys), utf8(envelopeJson(envelope)));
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
    text = fromUtf8(await aesGcmDecrypt(receiveKey(keys), frame));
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
