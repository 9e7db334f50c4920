export const pairingTexts = {
  title: 'Pair with your phone',
  instruction: 'On your phone: Settings → Paired devices → Add a device, then scan this QR or type the code.',
  qrDescription: 'pairing QR',
  confirmInstruction: 'Your phone is showing a 6-digit code. It must match this exactly.',
  confirm: 'Yes, it matches',
  reject: 'No / not sure',
  restart: 'New code',
  restartAfterError: 'Start a new code',
  expired: 'Your phone did not connect in time.',
  failed: 'Pairing failed. Start a new code and try again.',
  prepareFailed: 'Could not prepare a pairing code.',
  rejected: 'The codes did not match — someone may be intercepting. Nothing was linked.',
} as const;
