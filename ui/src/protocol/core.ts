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
  FRAME_LABEL,
  frameAssociatedData,
  openEnvelope,
  receiveKey,
  sealEnvelope,
  sendKey,
  type ChannelKeys,
  type Envelope,
  type FrameBinding,
  type FramePurpose,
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
  frameBindingFor,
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
  pairingQrTextV2,
  parsePairingInput,
  PAIRING_LABEL,
  PAIRING_LABEL_V2,
  QR_PREFIX,
  QR_PREFIX_V2,
  rendezvousId,
  type PairingInput,
} from './pairingCode';
export {
  COMMIT_NONCE_BYTES,
  derivePairing,
  deviceIdFromPublicKey,
  pairingCommitment,
  sessionFromSecretV2,
  transcriptDigestV2,
  sasFromTranscript,
  sessionIdFromTranscript,
  sessionKeysFrom,
  transcriptDigest,
  type PairingHello,
} from './pairingDerive';
export {
  forgetDevicePublicKey,
  MASTER_HELLO,
  pairingQrFor,
  preparePairing,
  revealText,
  runSlavePairing,
  SLAVE_HELLO,
  SLAVE_REVEAL,
  slaveHelloText,
  type PairingDeps,
  type PairingProtocol,
  type PairingResult,
  type PreparedPairing,
} from './pairing';
export { createRoster, type NewRosterEntry, type Roster, type RosterBackend, type RosterDeps, type RosterEntry } from './roster';
