// WebCrypto access: the same primitives exist in Node 20, Chromium and the
// web view (secure context), so protocol code runs unchanged in all three.

export function subtle(): SubtleCrypto {
  const s = globalThis.crypto?.subtle;
  if (!s) throw new Error('WebCrypto is not available (needs a secure context)');
  return s;
}

/** WebCrypto's typings want ArrayBuffer-backed views; ours always are. */
export function bufferSource(bytes: Uint8Array): Uint8Array<ArrayBuffer> {
  return bytes as Uint8Array<ArrayBuffer>;
}
