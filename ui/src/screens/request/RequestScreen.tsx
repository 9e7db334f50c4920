// The popup's home once a phone is paired: what the current credential
// request is doing, the field to ask for a login, recent sites, and the
// approved login. It only displays the root's state and calls its callbacks.

import { useContext, useEffect, useMemo, useRef } from 'preact/hooks';
import type { RosterEntry } from '../../protocol/index';
import { backend } from '../../shared/backend';
import { ClipSyncContext, type ClipSyncSlot } from '../common/clipSyncSlot';
import { Header } from '../common/Header';
import { GearIcon, Logo, Spinner } from '../common/icons';
import { loadRecent } from '../root/recent';
import type { PopupRootModel } from '../root/usePopupRoot';
import { ApprovedView } from './ApprovedView';
import { requestTexts as T, statusLine } from './texts';
import { systemClock, type Clock } from './useCodeTile';

export interface RequestScreenProps extends Pick<PopupRootModel, 'request' | 'query' | 'setQuery' | 'onAsk' | 'onCancel' | 'onClose' | 'onSettings'> {
  /** The query came from a tab's title: say so, with the way to the page-address setting. */
  guessedFromTitle?: boolean;
  master: RosterEntry;
  copySecret?(value: string): Promise<unknown>;
  clock?: Clock;
}

const FOCUS_DELAY_MS = 30;

export function RequestScreen(props: RequestScreenProps) {
  const { master, onSettings } = props;
  return (
    <section class="screen request" aria-labelledby="screen-title">
      <Header
        trailing={
          <button type="button" class="icon-button" title={T.settings} aria-label={T.settings} onClick={onSettings}>
            <GearIcon />
          </button>
        }
      >
        <Logo />
        <div class="title-block">
          <h1 id="screen-title" class="title">
            {T.name}
          </h1>
          <p class="subtitle">
            {T.linkedTo}
            {master.label}
          </p>
        </div>
      </Header>
      <div class="body">
        <RequestBody {...props} />
      </div>
    </section>
  );
}

function RequestBody(props: RequestScreenProps) {
  const { request, onCancel } = props;
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (request.kind === 'requesting') cancel.current?.focus();
  }, [request.kind]);

  switch (request.kind) {
    case 'reading':
      return (
        <div class="waiting" role="status">
          <Spinner />
          <p class="muted">{T.reading}</p>
        </div>
      );
    case 'requesting':
      return (
        <div class="waiting" role="status">
          <Spinner large />
          <h2 class="waiting-heading">{T.requestingHeading}</h2>
          <p class="muted center">
            asking for <b>{request.query}</b> — pick it and confirm with a fingerprint
          </p>
          {props.guessedFromTitle && <GuessedFromTitle onSettings={props.onSettings} />}
          <button type="button" class="btn ghost" ref={cancel} onClick={onCancel}>
            {T.cancel}
          </button>
        </div>
      );
    case 'approved':
      // Keyed by the answer, so the reveal flag and message start afresh with each approval.
      return (
        <ApprovedView
          key={request}
          query={request.query}
          cred={request.cred}
          autoCopied={request.autoCopied}
          onClose={props.onClose}
          copySecret={props.copySecret ?? backend.copySecret}
          clock={props.clock ?? systemClock}
        />
      );
    default:
      return <AskView {...props} />;
  }
}

/** A quiet note that the site was guessed, and where to let browsers tell it instead. */
function GuessedFromTitle({ onSettings }: { onSettings(): void }) {
  return (
    <p class="small muted guessed">
      {T.guessedFromTitle}{' '}
      <button type="button" class="link" onClick={onSettings}>
        {T.readAddresses}
      </button>
    </p>
  );
}

function AskView({ request, query, setQuery, onAsk, onSettings, guessedFromTitle }: RequestScreenProps) {
  const field = useRef<HTMLInputElement>(null);
  const recent = useMemo(() => loadRecent(), [request]);
  const status = statusLine(request);
  const canAsk = request.kind === 'idle' || request.kind === 'input' || request.kind === 'not-found';

  // Typing is the one thing to do here, also on arrival right after pairing (idle).
  useEffect(() => {
    if (request.kind !== 'input' && request.kind !== 'idle') return;
    const timer = setTimeout(() => field.current?.focus(), FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [request]);

  return (
    <>
      {status && (
        <p class={`status ${status.tone}`} role={status.tone === 'danger' ? 'alert' : 'status'}>
          {status.text}
        </p>
      )}
      {guessedFromTitle && request.kind === 'not-found' && <GuessedFromTitle onSettings={onSettings} />}
      {canAsk && (
        <form
          class="ask"
          onSubmit={(e) => {
            e.preventDefault();
            onAsk(query);
          }}
        >
          <input
            ref={field}
            class="input"
            type="text"
            name="query"
            aria-label="Site or app"
            placeholder={T.placeholder}
            autocomplete="off"
            spellcheck={false}
            value={query}
            onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
          />
          <button type="submit" class="btn primary big" disabled={query.trim() === ''}>
            {T.ask}
          </button>
        </form>
      )}
      {recent.length > 0 && (
        <>
          <hr class="divider" />
          <h2 class="section-title" id="recent-title">
            {T.recent}
          </h2>
          <ul class="recent" aria-labelledby="recent-title">
            {recent.map((site) => (
              <li key={site}>
                <button type="button" class="recent-row" onClick={() => onAsk(site)}>
                  <span class="dot" aria-hidden="true" />
                  {site}
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
      <ClipboardSection />
    </>
  );
}

function ClipboardSection() {
  const slot = useContext(ClipSyncContext);
  return slot ? <EnabledClipboard slot={slot} /> : null;
}

function EnabledClipboard({ slot }: { slot: ClipSyncSlot }) {
  const sync = slot.useClipSync();
  if (!sync.enabled) return null;
  return (
    <>
      <hr class="divider" />
      <h2 class="section-title">{T.clipboard}</h2>
      <slot.Section />
    </>
  );
}
