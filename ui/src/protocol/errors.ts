// The two error types of the protocol layer; screens map `code` to their texts.

export type ChannelErrorCode = 'bad-frame' | 'unknown-type' | 'reserved' | 'bad-direction';

export class ChannelError extends Error {
  override readonly name = 'ChannelError';
  constructor(
    readonly code: ChannelErrorCode,
    message: string,
  ) {
    super(message);
  }
}

export type PairingErrorCode = 'bad-payload' | 'expired' | 'downgrade' | 'bad-reveal';

export class PairingError extends Error {
  override readonly name = 'PairingError';
  constructor(
    readonly code: PairingErrorCode,
    message: string,
  ) {
    super(message);
  }
}
