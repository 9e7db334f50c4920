// The timings and size limits of clipboard sync.

export const HEARTBEAT_INTERVAL_MS = 20_000;
export const LINEUP_INTERVAL_MS = 5_000;
export const KEY_POLL_INTERVAL_MS = 5_000;
export const SUPPRESSION_MS = 15_000;
/** Largest text shared, in UTF-8 bytes. */
export const TEXT_LIMIT_BYTES = 65_536;
/**
 * Largest image shared, as the length of its PNG's Base64 text. Encrypted,
 * Base64'd again and wrapped, such an item stays under the relay's 5 MiB body.
 */
export const IMAGE_LIMIT_CHARS = 3_145_728;
export const TILE_TEXT_CHARS = 140;
export const TOO_LARGE = 'Too large';
export const NOT_SYNCED = 'Not synced';
