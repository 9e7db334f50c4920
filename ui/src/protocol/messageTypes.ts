// The message types, who may originate each, and which need the person's
// approval on the phone.

export type Role = 'master' | 'slave';

export interface MessageTypeEntry {
  readonly type: string;
  readonly from: readonly Role[];
  readonly masterApproval: boolean;
  readonly defaultEnabled: boolean;
  /** Kept for a later protocol phase: neither sent nor accepted, no capability. */
  readonly reserved?: boolean;
}

export const messageTypes: readonly MessageTypeEntry[] = Object.freeze([
  { type: 'ping', from: ['master', 'slave'], masterApproval: false, defaultEnabled: true },
  { type: 'pong', from: ['master', 'slave'], masterApproval: false, defaultEnabled: true },
  { type: 'credential-request', from: ['slave'], masterApproval: true, defaultEnabled: true },
  { type: 'credential-response', from: ['master'], masterApproval: false, defaultEnabled: true },
  { type: 'clip-key', from: ['master'], masterApproval: false, defaultEnabled: true },
].map((e) => Object.freeze({ ...e, from: Object.freeze(e.from as Role[]) })));

export type MessageType = 'ping' | 'pong' | 'credential-request' | 'credential-response' | 'clip-key';

export type Capabilities = Record<string, boolean>;

export function messageTypeEntry(type: unknown): MessageTypeEntry | undefined {
  return typeof type === 'string' ? messageTypes.find((e) => e.type === type) : undefined;
}

export function isMessageType(value: unknown): value is MessageType {
  return messageTypeEntry(value) !== undefined;
}

export function isRole(value: unknown): value is Role {
  return value === 'master' || value === 'slave';
}

export function otherRole(role: Role): Role {
  return role === 'master' ? 'slave' : 'master';
}

export function defaultCapabilities(): Capabilities {
  const caps: Capabilities = {};
  for (const e of messageTypes) if (!e.reserved) caps[e.type] = e.defaultEnabled;
  return caps;
}
