// The panel's content until the pairing, settings and request screens exist:
// the screen and the request state as text, a site field and an ask button.

import { useMemo } from 'preact/hooks';
import { loadRecent } from './recent';
import { stateText } from './stateText';
import type { PopupRootModel } from './usePopupRoot';

const screenTitle = { pair: 'Pair with your phone', settings: 'Settings', request: 'Get a password' } as const;

export function PlainScreen({ root, version }: { root: PopupRootModel; version: string }) {
  const { screen, request, query, setQuery, onAsk, onCancel, onSettings, onBack, master } = root;
  // The recent list is read afresh whenever the request changes, so a just
  // approved site is in it.
  const recent = useMemo(() => loadRecent(), [request]);
  const busy = request.kind === 'requesting' || request.kind === 'reading';

  return (
    <div class="plain-screen">
      <header class="screen-header">
        <h1>Zilt</h1>
        <p id="view" class="muted">
          {screenTitle[screen]}
          {master ? ` · Linked to ${master.label}` : ''}
        </p>
      </header>
      <p id="state">{stateText(request)}</p>
      {screen === 'request' && (
        <form
          class="ask"
          onSubmit={(e) => {
            e.preventDefault();
            onAsk(query);
          }}
        >
          <input
            id="query"
            aria-label="Site or app"
            placeholder="Site or app"
            value={query}
            onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
          />
          <button type="submit">Ask</button>
          {busy && (
            <button type="button" onClick={onCancel}>
              Cancel
            </button>
          )}
        </form>
      )}
      {screen === 'request' && recent.length > 0 && (
        <ul class="recent" aria-label="Recent">
          {recent.map((site) => (
            <li key={site}>
              <button type="button" onClick={() => onAsk(site)}>
                {site}
              </button>
            </li>
          ))}
        </ul>
      )}
      {screen === 'request' && (
        <button type="button" onClick={onSettings}>
          Settings
        </button>
      )}
      {screen === 'settings' && (
        <button type="button" onClick={onBack}>
          Back
        </button>
      )}
      <p id="version" class="muted">
        {version && `version ${version}`}
      </p>
    </div>
  );
}
