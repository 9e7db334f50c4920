// The strip at the bottom of the popup saying what the update service is
// doing, with the one action that fits.

import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../shared/backend';
import { events, listen } from '../../shared/events';
import type { UpdateStatus } from '../../shared/types';

const ignore = () => {};

function field(status: UpdateStatus, name: string): string {
  const v = status[name];
  return typeof v === 'string' ? v : '';
}

export function updateStatusText(status: UpdateStatus): string | null {
  switch (status.state) {
    case 'checking':
      return 'Checking for updates…';
    case 'current':
      return `Zilt is up to date (version ${field(status, 'version')}).`;
    case 'ready':
      return `Version ${field(status, 'version')} is ready to install.`;
    case 'installing':
      return `Installing version ${field(status, 'version')}…`;
    case 'failed':
      return field(status, 'message');
    default:
      return null;
  }
}

function asStatus(v: unknown): UpdateStatus | null {
  return v !== null && typeof v === 'object' && typeof (v as UpdateStatus).state === 'string' ? (v as UpdateStatus) : null;
}

export function UpdateBanner() {
  const [status, setStatus] = useState<UpdateStatus>({ state: 'idle' });
  const [dismissed, setDismissed] = useState(false);

  useEffect(() => {
    let live = true;
    backend
      .updateStatus()
      .then((s) => {
        const next = asStatus(s);
        if (live && next) setStatus(next);
      })
      .catch(ignore);
    const off = listen(events.update, (e) => {
      const next = asStatus(e.payload);
      if (!next) return;
      setStatus(next);
      setDismissed(false);
    });
    return () => {
      live = false;
      off();
    };
  }, []);

  const text = updateStatusText(status);
  if (dismissed || !text) return null;
  const busy = status.state === 'checking' || status.state === 'installing';
  return (
    <div class={`update-banner ${status.state}`} role="status" aria-live="polite">
      <span class="update-text">{text}</span>
      <div class="update-actions">
        {status.state === 'ready' && (
          <button type="button" class="btn chip on" onClick={() => void backend.updateInstall().catch(ignore)}>
            Restart to update
          </button>
        )}
        {status.state === 'failed' && (
          <button type="button" class="btn chip" onClick={() => void backend.updateCheck().catch(ignore)}>
            Try again
          </button>
        )}
        {!busy && (
          <button type="button" class="btn chip" onClick={() => setDismissed(true)}>
            {status.state === 'ready' ? 'Later' : 'OK'}
          </button>
        )}
      </div>
    </div>
  );
}
