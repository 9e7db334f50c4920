const layerWord = /^\s*(relay|crypto|keyring|json|base64):\s*/i;

/** Turns anything thrown across the seam or by UI code into one display line. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err.trim();
  if (err !== null && typeof err === 'object') {
    const message = (err as { message?: unknown }).message;
    if (typeof message === 'string' && message.trim() !== '') {
      return message.replace(layerWord, '').trim();
    }
  }
  if (err === null || err === undefined) return '';
  return String(err).trim();
}
