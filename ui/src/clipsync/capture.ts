// What a clipboard capture becomes: content to share, a marker saying it was
// too large, or nothing.

import type { ClipContent } from './clipCrypto';
import { IMAGE_LIMIT_CHARS, TEXT_LIMIT_BYTES, TOO_LARGE } from './limits';

export type CaptureKind = 'text' | 'image' | 'other';

export type Classified = { action: 'skip' } | { action: 'unsynced'; reason: string } | { action: 'content'; content: ClipContent };

/** UTF-8 length counted per UTF-16 unit; a high surrogate stands for its pair. */
export function utf8Length(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}

export function contentOf(kind: CaptureKind, value: { text?: unknown; imageB64?: unknown }): ClipContent | null {
  if (kind === 'text' && typeof value.text === 'string') return { kind: 'text', text: value.text };
  if (kind === 'image' && typeof value.imageB64 === 'string') return { kind: 'image', imageB64: value.imageB64 };
  return null;
}

export function captureSize(content: ClipContent | null): number {
  if (!content) return 0;
  return content.kind === 'text' ? utf8Length(content.text) : content.imageB64.length;
}

/**
 * What a capture becomes. The watcher stops encoding an image whose PNG could
 * never be shared and reports it with `tooLarge` instead of its text.
 */
export function classifyOffer(kind: CaptureKind, value: { text?: unknown; imageB64?: unknown; tooLarge?: unknown }): Classified {
  if (kind === 'image' && value.tooLarge === true && value.imageB64 === undefined) return { action: 'unsynced', reason: TOO_LARGE };
  return classifyCapture(contentOf(kind, value));
}

export function classifyCapture(content: ClipContent | null): Classified {
  const size = captureSize(content);
  if (!content || size === 0) return { action: 'skip' };
  const limit = content.kind === 'text' ? TEXT_LIMIT_BYTES : IMAGE_LIMIT_CHARS;
  if (size > limit) return { action: 'unsynced', reason: TOO_LARGE };
  return { action: 'content', content };
}
