// The popup root's state and its reactions to the shell: which view shows,
// the credential request the request screen displays, and the native events
// that start, fill in, switch and cancel it.

import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { findMaster, type RosterEntry } from '../../protocol/index';
import { requestCredential, suggestSite, type RequestState } from '../../requests/index';
import type { FrontContext } from '../../shared/types';
import { backend } from '../../shared/backend';
import { events, listen } from '../../shared/events';
import { startState } from '../../shared/startState';
import { transport } from '../../shared/transport';
import type { StartState } from '../../shared/types';
import { rememberRecent } from './recent';
import { applyTheme } from './theme';

export type View = 'home' | 'settings' | 'pair';
/** What the panel actually shows: without a paired phone every view is the pairing screen. */
export type Screen = 'pair' | 'settings' | 'request';

export interface PopupRootDeps {
  findMaster(): Promise<RosterEntry | null | undefined>;
  requestCredential(query: string, onState: (state: RequestState) => void, signal: AbortSignal): Promise<void>;
  rememberRecent(site: string): void;
  /** What the shell read at start; the pairing screen need not wait for the roster when nothing is paired. */
  startState(): Promise<StartState | null>;
}

export const defaultPopupRootDeps: PopupRootDeps = {
  findMaster,
  requestCredential: (query, onState, signal) => requestCredential(query, onState, signal),
  rememberRecent: (site) => rememberRecent(site),
  startState,
};

export interface PopupRootModel {
  ready: boolean;
  master: RosterEntry | undefined;
  view: View;
  screen: Screen;
  request: RequestState;
  /** The running request asks for a word guessed from a window title, not for a page's address. */
  guessedFromTitle: boolean;
  query: string;
  setQuery(query: string): void;
  onAsk(text: string): void;
  onCancel(): void;
  onClose(): void;
  onSettings(): void;
  onBack(): void;
  /** After pairing or unpairing: look the phone up again and pick the view by it. */
  refreshMaster(): Promise<void>;
}

export function screenFor(view: View, master: RosterEntry | undefined): Screen {
  if (view === 'pair' || !master) return 'pair';
  return view === 'settings' ? 'settings' : 'request';
}

const ignore = () => {};

function asContext(payload: unknown): Partial<FrontContext> | null {
  return payload !== null && typeof payload === 'object' ? (payload as Partial<FrontContext>) : null;
}

export function usePopupRoot(deps: Partial<PopupRootDeps> = {}): PopupRootModel {
  const [ready, setReady] = useState(false);
  const [master, setMaster] = useState<RosterEntry | undefined>(undefined);
  const [view, setView] = useState<View>('home');
  const [request, setRequest] = useState<RequestState>({ kind: 'idle' });
  const [query, setQuery] = useState('');
  const [guessedFromTitle, setGuessedFromTitle] = useState(false);

  // Listeners are registered once, so what they read must not come from a
  // stale render: the running request and the reading flag live in refs.
  const running = useRef<AbortController | null>(null);
  const reading = useRef(false);
  const mounted = useRef(true);
  const masterLookup = useRef(0);
  /** Which phone the current request state belongs to, once the first lookup has answered. */
  const knownMaster = useRef<{ phone: string } | null>(null);
  const depsRef = useRef(deps);
  depsRef.current = deps;

  const actions = useMemo(() => {
    const d = (): PopupRootDeps => ({ ...defaultPopupRootDeps, ...depsRef.current });

    const setRequestState = (state: RequestState) => {
      if (!mounted.current) return;
      reading.current = state.kind === 'reading';
      setRequest(state);
      if (state.kind === 'approved') {
        d().rememberRecent(state.query);
        // The phone may answer after the person closed the popup; the answer brings it back.
        transport()
          .isVisible()
          .then((visible) => (visible ? null : backend.showPopup()))
          .catch(ignore);
      }
    };

    const cancelRunning = () => {
      running.current?.abort();
      running.current = null;
    };

    const ask = (text: string, fromTitle: boolean) => {
      const q = typeof text === 'string' ? text.trim() : '';
      if (q === '') return;
      cancelRunning();
      setGuessedFromTitle(fromTitle);
      // The person (or the suggestion) has asked: a context still on its way
      // belongs to the reading that just ended and must not ask again.
      reading.current = false;
      const controller = new AbortController();
      running.current = controller;
      const onState = (state: RequestState) => {
        if (!controller.signal.aborted) setRequestState(state);
      };
      d()
        .requestCredential(q, onState, controller.signal)
        .catch(ignore)
        .finally(() => {
          if (running.current === controller) running.current = null;
        });
    };
    const onAsk = (text: string) => ask(text, false);

    const onCancel = () => {
      cancelRunning();
      setGuessedFromTitle(false);
      setRequestState({ kind: 'idle' });
      setQuery('');
    };

    const onClose = () => {
      onCancel();
      setView('home');
      backend.hidePopup().catch(ignore);
    };

    const refreshMaster = async () => {
      const lookup = ++masterLookup.current;
      let found: RosterEntry | undefined;
      try {
        found = (await d().findMaster()) ?? undefined;
      } catch {
        // An unreadable roster reads as none: the person sees the pairing screen.
        found = undefined;
      }
      // Only the newest lookup decides; an older one may finish last.
      if (!mounted.current || lookup !== masterLookup.current) return;
      // A request, its answer or its failure belongs to the phone it went to:
      // after pairing, unpairing or a new pairing nothing of it may show.
      const phone = found ? `${found.deviceId}\n${found.sessionId}` : '';
      if (knownMaster.current && knownMaster.current.phone !== phone) {
        cancelRunning();
        setRequestState({ kind: 'idle' });
        setQuery('');
      }
      knownMaster.current = { phone };
      setMaster(found);
      setView(found ? 'home' : 'pair');
      setReady(true);
    };

    // The first start's screen without waiting for the roster: the shell read
    // it already. The lookup, when it answers, decides as always.
    const showPairingIfNothingPaired = async () => {
      const start = await d().startState().catch(() => null);
      if (!mounted.current || start?.paired !== false || knownMaster.current) return;
      setView('pair');
      setReady(true);
    };

    const onHotkey = () => {
      cancelRunning();
      setGuessedFromTitle(false);
      setView('home');
      setQuery('');
      setRequestState({ kind: 'reading' });
    };

    const onContext = (payload: unknown) => {
      if (!reading.current) return;
      const { suggestion, source } = suggestSite(asContext(payload));
      setQuery(suggestion);
      if (suggestion !== '' && source !== 'none') ask(suggestion, source === 'browser-title');
      else setRequestState({ kind: 'input', suggestion, source });
    };

    const onView = (payload: unknown) => {
      if (payload === 'settings') return setView('settings');
      setView('home');
      if (payload === 'get') {
        // A late answer of a request still running would replace the empty field.
        cancelRunning();
        setRequestState({ kind: 'input', suggestion: '', source: 'none' });
        setQuery('');
      }
    };

    const onLock = () => {
      onCancel();
      backend.hidePopup().catch(ignore);
    };

    return {
      onAsk,
      onCancel,
      onClose,
      refreshMaster,
      showPairingIfNothingPaired,
      onHotkey,
      onContext,
      onView,
      onLock,
      onSettings: () => setView('settings'),
      onBack: () => setView('home'),
    };
  }, []);

  useEffect(() => {
    mounted.current = true;
    backend
      .settingsLoad()
      .then((settings) => {
        if (mounted.current && typeof settings?.theme === 'string') applyTheme(settings.theme);
      })
      .catch(ignore);
    void actions.refreshMaster();
    void actions.showPairingIfNothingPaired();

    const offs = [
      listen(events.hotkey, actions.onHotkey),
      listen(events.context, (e) => actions.onContext(e.payload)),
      listen(events.view, (e) => actions.onView(e.payload)),
      listen(events.lock, actions.onLock),
    ];
    // Only now may the shell hand over events it held while the page loaded.
    transport().listening?.();
    const onKey = (e: KeyboardEvent) => {
      // An Escape that ends an input method's composition belongs to the field.
      if (e.key === 'Escape' && !e.isComposing) actions.onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      mounted.current = false;
      running.current?.abort();
      running.current = null;
      offs.forEach((off) => off());
      window.removeEventListener('keydown', onKey);
    };
  }, [actions]);

  const { onAsk, onCancel, onClose, onSettings, onBack, refreshMaster } = actions;
  return {
    ready,
    master,
    view,
    screen: screenFor(view, master),
    request,
    guessedFromTitle,
    query,
    setQuery,
    onAsk,
    onCancel,
    onClose,
    onSettings,
    onBack,
    refreshMaster,
  };
}
