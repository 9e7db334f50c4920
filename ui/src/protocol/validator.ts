// Builds outgoing envelopes and judges incoming frames: decryption, replay,
// age, direction, capability, approval — the first failing check decides.

import { base64Encode } from './base64';
import { openEnvelope, sealEnvelope, type ChannelKeys, type Envelope } from './envelope';
import { ChannelError } from './errors';
import {
  defaultCapabilities,
  isRole,
  messageTypeEntry,
  otherRole,
  type Capabilities,
  type MessageType,
  type Role,
} from './messageTypes';
import { randomBytes } from './random';

export const DEFAULT_MAX_AGE_MS = 15 * 60 * 1000;
export const DEFAULT_MAX_SKEW_MS = 5 * 60 * 1000;
export const DEFAULT_REPLAY_WINDOW = 512;
const MESSAGE_ID_BYTES = 16;

export type RefusalReason = 'bad-frame' | 'replay' | 'stale' | 'reserved' | 'bad-direction' | 'capability-off';

export type ReceiveOutcome =
  | { status: 'deliver' | 'needs-approval'; message: Envelope }
  | { status: 'refused'; reason: 'bad-frame' }
  | { status: 'refused'; reason: Exclude<RefusalReason, 'bad-frame'>; message: Envelope };

export interface ValidatorOptions {
  role: Role;
  keys: ChannelKeys;
  capabilities?: Capabilities;
  maxAgeMs?: number;
  maxSkewMs?: number;
  replayWindow?: number;
  now?: () => number;
}

export interface SendOptions {
  replyTo?: string;
}

export interface SentMessage {
  id: string;
  frame: string;
  message: Envelope;
}

function nonNegative(value: number | undefined, fallback: number, name: string): number {
  if (value === undefined) return fallback;
  if (typeof value !== 'number' || !(value >= 0)) throw new TypeError(`ChannelValidator: ${name} must be a non-negative number`);
  return value;
}

export class ChannelValidator {
  readonly role: Role;
  readonly keys: ChannelKeys;
  readonly maxAgeMs: number;
  readonly maxSkewMs: number;
  readonly replayWindow: number;
  private readonly now: () => number;
  private capabilities: Capabilities;
  private readonly seen = new Set<string>();
  private readonly seenOrder: string[] = [];

  constructor(options: ValidatorOptions) {
    if (!options || typeof options !== 'object') throw new TypeError('ChannelValidator: options must be an object');
    if (!isRole(options.role)) throw new TypeError('ChannelValidator: role must be "master" or "slave"');
    if (!options.keys || options.keys.role !== options.role) {
      throw new TypeError('ChannelValidator: keys must be ChannelKeys for the same role');
    }
    if (options.now !== undefined && typeof options.now !== 'function') throw new TypeError('ChannelValidator: now must be a function');
    this.role = options.role;
    this.keys = options.keys;
    this.capabilities = copyCapabilities(options.capabilities);
    this.maxAgeMs = nonNegative(options.maxAgeMs, DEFAULT_MAX_AGE_MS, 'maxAgeMs');
    this.maxSkewMs = nonNegative(options.maxSkewMs, DEFAULT_MAX_SKEW_MS, 'maxSkewMs');
    this.replayWindow = nonNegative(options.replayWindow, DEFAULT_REPLAY_WINDOW, 'replayWindow');
    this.now = options.now ?? Date.now;
  }

  async send(type: string, payload: unknown, options: SendOptions = {}): Promise<SentMessage> {
    const entry = messageTypeEntry(type);
    if (!entry) throw new ChannelError('unknown-type', 'unknown message type ' + String(type));
    if (entry.reserved) throw new ChannelError('reserved', type + ' is reserved for a later phase');
    if (!entry.from.includes(this.role)) throw new ChannelError('bad-direction', this.role + ' may not originate ' + type);
    const replyTo = options?.replyTo;
    if (replyTo !== undefined && typeof replyTo !== 'string') throw new TypeError('send: replyTo must be a string');
    const message: Envelope = {
      v: 1,
      type: type as MessageType,
      id: base64Encode(randomBytes(MESSAGE_ID_BYTES)),
      ts: this.now(),
      ...(replyTo ? { replyTo } : {}),
      payload: payload === undefined ? null : payload,
    };
    const frame = await sealEnvelope(this.keys, message);
    return { id: message.id, frame, message };
  }

  async receive(frame: string): Promise<ReceiveOutcome> {
    let message: Envelope;
    try {
      message = await openEnvelope(this.keys, frame);
    } catch {
      return { status: 'refused', reason: 'bad-frame' };
    }
    // From here on nothing awaits, so overlapping receives of one frame see each other's ids.
    if (this.seen.has(message.id)) return { status: 'refused', reason: 'replay', message };
    const age = this.now() - message.ts;
    if (!(age <= this.maxAgeMs && age >= -this.maxSkewMs)) return { status: 'refused', reason: 'stale', message };
    const entry = messageTypeEntry(message.type)!;
    if (entry.reserved) return { status: 'refused', reason: 'reserved', message };
    if (!entry.from.includes(otherRole(this.role))) return { status: 'refused', reason: 'bad-direction', message };
    if (this.capabilities[message.type] !== true) return { status: 'refused', reason: 'capability-off', message };
    this.remember(message.id);
    return { status: this.role === 'master' && entry.masterApproval ? 'needs-approval' : 'deliver', message };
  }

  setCapability(type: string, enabled: boolean): void {
    const entry = messageTypeEntry(type);
    if (!entry) throw new ChannelError('unknown-type', 'unknown message type ' + String(type));
    if (typeof enabled !== 'boolean') throw new TypeError('setCapability: enabled must be a boolean');
    if (entry.reserved) return;
    this.capabilities = { ...this.capabilities, [type]: enabled };
  }

  getCapabilities(): Capabilities {
    return { ...this.capabilities };
  }

  private remember(id: string): void {
    this.seen.add(id);
    this.seenOrder.push(id);
    while (this.seenOrder.length > this.replayWindow) this.seen.delete(this.seenOrder.shift()!);
  }
}

/** Only real booleans count; anything else in a stored map reads as "off". */
function copyCapabilities(value: unknown): Capabilities {
  if (value === undefined || value === null) return defaultCapabilities();
  if (typeof value !== 'object' || Array.isArray(value)) throw new TypeError('ChannelValidator: capabilities must be an object');
  const caps: Capabilities = {};
  for (const [k, v] of Object.entries(value)) if (typeof v === 'boolean') caps[k] = v;
  return caps;
}
