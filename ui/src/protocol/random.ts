// The one source of randomness for the protocol code; tests swap it to get
// repeatable nonces, ids and pairing codes.

export type RandomSource = (length: number) => Uint8Array;

const MAX_CHUNK = 65536; // getRandomValues refuses more per call

const secureRandom: RandomSource = (length) => {
  const out = new Uint8Array(length);
  for (let at = 0; at < length; at += MAX_CHUNK) {
    globalThis.crypto.getRandomValues(out.subarray(at, Math.min(length, at + MAX_CHUNK)));
  }
  return out;
};

let source: RandomSource = secureRandom;

export function randomBytes(length: number): Uint8Array {
  if (!Number.isInteger(length) || length < 0) throw new RangeError('randomBytes: length must be a whole number');
  const out = source(length);
  if (!(out instanceof Uint8Array) || out.length !== length) {
    throw new Error('randomBytes: random source returned the wrong length');
  }
  return out;
}

/** Replaces the random source; returns a function that restores the previous one. */
export function setRandomSource(next: RandomSource | null): () => void {
  const previous = source;
  source = next ?? secureRandom;
  return () => {
    source = previous;
  };
}
