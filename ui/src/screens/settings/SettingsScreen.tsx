// The settings view: the linked phone and its link test, unpair and reset,
// then hotkey, theme, clipboard sync, start at sign-in, clear delay and
// updates. Every change is saved at once.

import type { ComponentChildren } from 'preact';
import { useContext, useEffect, useRef, useState } from 'preact/hooks';
import { clearRoster, resetAll, type RosterEntry } from '../../protocol/index';
import { backend } from '../../shared/backend';
import { errorText } from '../../shared/errorText';
import { transport } from '../../shared/transport';
import type { HotkeyStatus, Settings } from '../../shared/types';
import { ClipSyncContext, type ClipSyncSlot } from '../common/clipSyncSlot';
import { Header } from '../common/Header';
import { BackIcon } from '../common/icons';
import { applyTheme } from '../root/theme';
import { parseClearDelay } from './clearDelay';
import { hotkeyChoices, hotkeyLabel, hotkeyMessage } from './hotkey';
import { configLine, hotkeySourceLine } from './hotkeySource';
import { testLink, type LinkTestDeps } from './linkTest';
import { settingsTexts as T, themeChoices } from './texts';

export interface SettingsScreenDeps {
  clearRoster(): Promise<void>;
  resetAll(): Promise<void>;
  confirm(question: string): boolean;
  linkTest: Partial<LinkTestDeps>;
}

export const defaultSettingsScreenDeps: SettingsScreenDeps = {
  clearRoster,
  resetAll,
  confirm: (question) => window.confirm(question),
  linkTest: {},
};

export interface SettingsScreenProps {
  master: RosterEntry;
  onBack(): void;
  onUnpair(): void;
  deps?: Partial<SettingsScreenDeps>;
}

const ignore = () => {};

export function SettingsScreen({ master, onBack, onUnpair, deps = {} }: SettingsScreenProps) {
  const d = { ...defaultSettingsScreenDeps, ...deps };
  const [settings, setSettings] = useState<Settings | null>(null);
  const [hotkeyNote, setHotkeyNote] = useState('');
  const [hotkeyPending, setHotkeyPending] = useState(false);
  const hotkeyBusy = useRef(false);
  const [hotkeyStatus, setHotkeyStatus] = useState<HotkeyStatus | null>(null);
  const [linkStatus, setLinkStatus] = useState('');
  const [pinging, setPinging] = useState(false);
  const [version, setVersion] = useState('');
  const live = useRef(new AbortController());
  const clipSync = useContext(ClipSyncContext);
  // The record the next change builds on, current even between renders.
  const record = useRef<Settings | null>(null);

  useEffect(() => {
    const controller = new AbortController();
    live.current = controller;
    backend
      .settingsLoad()
      .then((s) => {
        if (controller.signal.aborted) return;
        record.current = s;
        setSettings(s);
      })
      .catch(ignore);
    refreshHotkeyStatus(controller.signal);
    transport()
      .appVersion()
      .then((v) => controller.signal.aborted || setVersion(v))
      .catch(ignore);
    return () => controller.abort();
  }, []);

  function refreshHotkeyStatus(signal: AbortSignal): Promise<HotkeyStatus | null> {
    return backend
      .hotkeyStatus()
      .then((status) => {
        if (!signal.aborted) setHotkeyStatus(status);
        return status;
      })
      .catch(() => null);
  }

  // Only the changed field goes to the native side, merged there into what is
  // stored: this screen's record may be older than a change made elsewhere.
  const save = (change: Partial<Settings>) => {
    if (!record.current) return;
    const next = { ...record.current, ...change };
    record.current = next;
    setSettings(next);
    backend.settingsUpdate(change).catch(ignore);
  };

  // A desktop may ask the person before it binds: the change shows as pending until it answers.
  const chooseHotkey = async (accelerator: string) => {
    // One change at a time: the desktop may still be answering the last one.
    if (hotkeyBusy.current) return;
    hotkeyBusy.current = true;
    let registered: string;
    setHotkeyNote('');
    setHotkeyPending(true);
    try {
      registered = await backend.setHotkey(accelerator);
    } catch {
      registered = '';
    }
    if (live.current.signal.aborted) return;
    setHotkeyPending(false);
    hotkeyBusy.current = false;
    if (typeof registered !== 'string') registered = '';
    if (registered !== '') save({ hotkey: registered });
    const status = await refreshHotkeyStatus(live.current.signal);
    if (live.current.signal.aborted) return;
    setHotkeyNote(hotkeyMessage(accelerator, registered, undefined, status?.fault ?? ''));
  };

  const runLinkTest = async () => {
    setPinging(true);
    await testLink(master, setLinkStatus, live.current.signal, d.linkTest);
    if (!live.current.signal.aborted) setPinging(false);
  };

  const unpair = async () => {
    try {
      await d.clearRoster();
    } catch {
      return;
    }
    void clipSync?.unpaired().catch(ignore);
    onUnpair();
  };

  const reset = async () => {
    if (!d.confirm(T.resetQuestion)) return;
    try {
      await d.resetAll();
    } catch {
      return;
    }
    void clipSync?.reset().catch(ignore);
    // The stored theme is gone with the rest: the popup follows the system again.
    applyTheme('system');
    onUnpair();
  };

  return (
    <section class="screen settings" aria-labelledby="screen-title">
      <Header>
        <button type="button" class="icon-button" title={T.back} aria-label={T.back} onClick={onBack}>
          <BackIcon />
        </button>
        <h1 id="screen-title" class="title">
          {T.title}
        </h1>
      </Header>
      {!settings ? (
        <div class="body">
          <p class="muted">{T.loading}</p>
        </div>
      ) : (
        <div class="body scroll">
          <Section title={T.linkedPhone}>
            <p class="phone-line">
              <b>{master.label}</b> <span class="small muted selectable">· {master.deviceId}</span>
            </p>
            <div class="chips">
              <button type="button" class="btn chip" disabled={pinging} onClick={() => void runLinkTest()}>
                {T.testLink}
              </button>
              <button type="button" class="btn chip" onClick={() => void unpair()}>
                {T.unpair}
              </button>
              <button type="button" class="btn chip danger-text" onClick={() => void reset()}>
                {T.reset}
              </button>
            </div>
            {linkStatus !== '' && (
              <p class="small muted" role="status">
                {linkStatus}
              </p>
            )}
          </Section>
          <Section title={T.hotkey}>
            <p class="small muted">{T.hotkeyHint}</p>
            <div class="chips" role="group" aria-label={T.hotkey}>
              {hotkeyChoices.map((accelerator) => (
                <Chip
                  key={accelerator}
                  on={settings.hotkey === accelerator}
                  label={hotkeyLabel(accelerator)}
                  onClick={() => void chooseHotkey(accelerator)}
                />
              ))}
            </div>
            {hotkeyPending && (
              <p class="small muted" role="status">
                {T.hotkeyPending}
              </p>
            )}
            {hotkeyNote !== '' && (
              <p class="small danger" role="alert">
                {hotkeyNote}
              </p>
            )}
            {hotkeyStatus && <HotkeySource status={hotkeyStatus} accelerator={settings.hotkey} />}
          </Section>
          <Section title={T.appearance}>
            <div class="chips" role="group" aria-label={T.appearance}>
              {themeChoices.map((theme) => (
                <Chip
                  key={theme}
                  on={settings.theme === theme}
                  label={theme}
                  onClick={() => {
                    applyTheme(theme);
                    save({ theme });
                  }}
                />
              ))}
            </div>
          </Section>
          <ClipSyncSettings />
          <Section title={T.behaviour}>
            <label class="check">
              <input
                type="checkbox"
                checked={settings.start_on_login}
                onChange={(e) => save({ start_on_login: (e.currentTarget as HTMLInputElement).checked })}
              />
              {T.startOnLogin}
            </label>
            <div class="row">
              <label class="small muted" for="clear-delay">
                {T.clearAfter}
              </label>
              <input
                id="clear-delay"
                class="input narrow"
                type="text"
                inputMode="numeric"
                value={String(settings.clipboard_clear_secs)}
                onInput={(e) => {
                  const field = e.currentTarget as HTMLInputElement;
                  const secs = parseClearDelay(field.value);
                  if (secs !== null) save({ clipboard_clear_secs: secs });
                  // The field shows the record, never text that did not parse.
                  field.value = String(record.current?.clipboard_clear_secs ?? '');
                }}
              />
              <span class="small muted">{T.seconds}</span>
            </div>
          </Section>
          <Section title={T.browsers}>
            <label class="check">
              <input
                type="checkbox"
                checked={settings.read_page_addresses === true}
                onChange={(e) => save({ read_page_addresses: (e.currentTarget as HTMLInputElement).checked })}
              />
              {T.readAddresses}
            </label>
            <p class="small muted">{T.readAddressesHint}</p>
          </Section>
          <Section title={T.updates}>
            <p class="small muted">
              Version {version || '…'}
              {T.versionNote}
            </p>
            <div class="chips">
              <button type="button" class="btn chip" onClick={() => void backend.updateCheck().catch(ignore)}>
                {T.checkUpdates}
              </button>
            </div>
          </Section>
        </div>
      )}
    </section>
  );
}

function Section({ title, children }: { title: string; children: ComponentChildren }) {
  const id = `section-${title.toLowerCase().replace(/\W+/g, '-')}`;
  return (
    <section class="section" aria-labelledby={id}>
      <h2 class="section-title" id={id}>
        {title}
      </h2>
      {children}
    </section>
  );
}

/** Where the hotkey comes from; where nothing holds it, the desktop shortcut to make instead. */
function HotkeySource({ status, accelerator }: { status: HotkeyStatus; accelerator: string }) {
  const [note, setNote] = useState('');
  const line = hotkeySourceLine(status);
  if (line !== '')
    return (
      <p class="small muted" data-testid="hotkey-source">
        {line}
      </p>
    );
  const addToGnome = async () => {
    try {
      const added = await backend.desktopShortcutAdd(accelerator);
      setNote(added ? `Added: ${hotkeyLabel(accelerator)} opens Zilt.` : T.gnomeShortcutThere);
    } catch (failure) {
      setNote(errorText(failure) || 'Could not add the shortcut.');
    }
  };
  const config = configLine(status.desktop, accelerator, status.command);
  return (
    <div data-testid="hotkey-source">
      <p class="small muted">{T.noHotkeySource}</p>
      {status.desktop === 'gnome' ? (
        <>
          <p class="small muted">{T.gnomeShortcutHint}</p>
          <div class="chips">
            <button type="button" class="btn chip" onClick={() => void addToGnome()}>
              {T.gnomeShortcutAdd}
            </button>
          </div>
          {note !== '' && (
            <p class="small muted" role="status">
              {note}
            </p>
          )}
        </>
      ) : (
        status.command !== '' && (
          <>
            <p class="small muted">{config !== '' ? T.configLineHint : T.commandHint}</p>
            <code class="small selectable config-line">{config !== '' ? config : status.command}</code>
          </>
        )
      )}
    </div>
  );
}

function Chip({ on, label, onClick }: { on: boolean; label: string; onClick(): void }) {
  return (
    <button type="button" class={on ? 'btn chip on' : 'btn chip'} aria-pressed={on} onClick={onClick}>
      {label}
    </button>
  );
}

function ClipSyncSettings() {
  const slot = useContext(ClipSyncContext);
  return slot ? <ClipSyncSwitch slot={slot} /> : null;
}

function ClipSyncSwitch({ slot }: { slot: ClipSyncSlot }) {
  const sync = slot.useClipSync();
  return (
    <Section title={T.clipSync}>
      <label class="check">
        <input
          type="checkbox"
          checked={sync.enabled}
          onChange={(e) => sync.setEnabled((e.currentTarget as HTMLInputElement).checked)}
        />
        {T.clipSyncLabel}
      </label>
      <p class="small muted">
        {T.clipSyncHint}
        {sync.enabled ? (sync.onCount >= 2 ? T.clipConnected : T.clipWaiting) : ''}
      </p>
    </Section>
  );
}
