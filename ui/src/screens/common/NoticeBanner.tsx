// A line from the program around the page that the person should read once
// (no tray icon can appear on this desktop), until they dismiss it.

import { useEffect, useState } from 'preact/hooks';
import { events, listen } from '../../shared/events';

interface Notice {
  id: string;
  text: string;
}

function asNotice(v: unknown): Notice | null {
  if (v === null || typeof v !== 'object') return null;
  const { id, text } = v as Record<string, unknown>;
  return typeof id === 'string' && typeof text === 'string' && text !== '' ? { id, text } : null;
}

/** The text with each `quoted` stretch (a command to type) kept on one line. */
function withCommands(text: string) {
  return text.split('`').map((part, i) => (i % 2 === 1 ? <code class="notice-command">{part}</code> : part));
}

export function NoticeBanner() {
  const [notice, setNotice] = useState<Notice | null>(null);
  const [dismissed, setDismissed] = useState<ReadonlySet<string>>(new Set());

  useEffect(
    () =>
      listen(events.notice, (e) => {
        const next = asNotice(e.payload);
        if (next) setNotice(next);
      }),
    [],
  );

  if (!notice || dismissed.has(notice.id)) return null;
  return (
    <div class="notice-banner" role="status" aria-live="polite">
      <span class="notice-text">{withCommands(notice.text)}</span>
      <button type="button" class="btn chip" onClick={() => setDismissed(new Set([...dismissed, notice.id]))}>
        OK
      </button>
    </div>
  );
}
