// The pairing code as a QR image for the phone's camera. The white tile it
// sits on is its quiet zone, so the image itself has no margin.

import QRCode from 'qrcode';

export const QR_SIZE = 168;

const options = {
  errorCorrectionLevel: 'M',
  margin: 0,
  width: QR_SIZE,
  color: { dark: '#16233E', light: '#FFFFFF' },
  type: 'image/png',
} as const;

/** A PNG data URL of the QR code for `text`. */
export function renderQr(text: string): Promise<string> {
  return QRCode.toDataURL(text, options);
}
