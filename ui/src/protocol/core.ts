// Everything of the secure channel that runs without the web view (frames,
// envelopes, validation, sessions, pairing, roster), each part taking its
// transport and storage as arguments. The phone simulator imports this.
export { base64Decode, base64Encode } from './base64';
export { fromHex, toHex } from './bytes';
export { randomBytes, setRandomSource, type RandomSource } from './random';
export { sha256, hkdfSha256 } from './hash';
export { generateX25519SecretKey, x25519, x25519PublicKey } from './x25519';
export { aesGcmDecrypt, aesGcmEncrypt } from './aesgcm';
export {
  defaultCapabilities,
  isMessageType,
  messageTypeEntry,
  messageTypes,
  type Capabilities,
  type MessageType,
  type MessageTypeEntry,
  type Role,
} from './messageTypes';
export { ChannelError, PairingError, type ChannelErrorCode, type PairingErrorCode } from './errors';
export {
  channelKeysFrom,
  openEnvelope,
  receiveKey,
  sealEnvelope,
  sendKey,
  type ChannelKeys,
  type Envelope,
  type SessionKeys,
} from './envelope';
export {
  ChannelValidator,
  type ReceiveOutcome,
  type SendOptions,
  type SentMessage,
  type ValidatorOptions,
} from './validator';
export { relayTransportOver, type RelayBackend, type RelayTransport } from './relayTransport';
export {
  createSessionRegistry,
  localRole,
  sessionStateKey,
  type PolledMessage,
  type SessionEntry,
  type SessionPoll,
  type SessionRegistry,
} from './sessions';
export { pauseAfterReceive, pollUntil, type PollClock, type PollRound, type PollUntil } from './pollCadence';
export {
  displayPairingCode,
  drawPairingCode,
  normalizePairingCode,
  pairingCodeFromInput,
  pairingQrText,
  rendezvousId,
} from './pairingCode';
export {
  derivePairing,
  deviceIdFromPublicKey,
  sasFromTranscript,
  sessionIdFromTranscript,
  sessionKeysFrom,
  transcriptDigest,
  type PairingHello,
} from './pairingDerive';
export {
  forgetDevicePublicKey,
  preparePairing,
  runSlavePairing,
  type PairingDeps,
  type PairingResult,
  type PreparedPairing,
} from './pairing';
export { createRoster, type NewRosterEntry, type Roster, type RosterBackend, type RosterDeps, type RosterEntry } from './roster';
