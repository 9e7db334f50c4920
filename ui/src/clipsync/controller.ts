// The one clipboard-sync controller of the popup: persists the setting,
// starts and stops the native watcher with it, feeds the watcher's captures
// to the manager and hands the UI snapshots it can compare by identity.

import type { Settings } from '../shared/types';
import type { CaptureKind } from './capture';
import type { CaptureOutcome, CaptureValue, ClipSyncState } from './manager';
import type { ClipTile } from './tiles';

export interface ClipSyncSnapshot {
  state: ClipSyncState;
  tiles: ClipTile[];
}

/** The part of the manager the controller drives. */
export interface ManagedSync {
  setEnabled(on: boolean): Promise<void>;
  offerCapture(kind: CaptureKind, value: CaptureValue): Promise<CaptureOutcome>;
  place(itemId: string): Promise<boolean>;
  forgetGroup(): Promise<void>;
}

export interface ClipSyncControllerDeps {
  settingsLoad(): Promise<Settings>;
  /** Stores the named fields only, merged into the stored record. */
  settingsUpdate(changes: Partial<Settings>): Promise<unknown>;
  clipWatchStart(): Promise<unknown>;
  clipWatchStop(): Promise<unknown>;
  /** Subscribes to the watcher's `zilt://clip-capture` payloads; returns the unsubscribe. */
  listenCapture(onPayload: (payload: unknown) => void): () => void;
  createManager(hooks: { onTiles(tiles: ClipTile[]): void; onState(state: ClipSyncState): void }): ManagedSync;
}

const ignore = () => undefined;

function captureKind(payload: Record<string, unknown>): CaptureKind {
  return payload.kind === 'text' || payload.kind === 'image' ? payload.kind : 'other';
}

function sameState(a: ClipSyncState, b: ClipSyncState): boolean {
  return a.enabled === b.enabled && a.onCount === b.onCount && a.hasKey === b.hasKey;
}

export class ClipSyncController {
  private manager: ManagedSync | null = null;
  private snapshot: ClipSyncSnapshot = { state: { enabled: false, onCount: 0, hasKey: false }, tiles: [] };
  private readonly listeners = new Set<(snapshot: ClipSyncSnapshot) => void>();
  private captureUnlisten: (() => void) | null = null;
  /** Settings writes run one after another, so two quick switches store the later one. */
  private saving: Promise<unknown> = Promise.resolve();
  /** Counts switches: only the latest decides whether the watcher runs. */
  private switches = 0;

  constructor(private readonly deps: ClipSyncControllerDeps) {}

  ensureManager(): ManagedSync {
    this.manager ??= this.deps.createManager({
      onTiles: (tiles) => this.update({ ...this.snapshot, tiles }),
      onState: (state) => {
        if (!sameState(state, this.snapshot.state)) this.update({ ...this.snapshot, state });
      },
    });
    return this.manager;
  }

  subscribe(listener: (snapshot: ClipSyncSnapshot) => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  getSnapshot(): ClipSyncSnapshot {
    return this.snapshot;
  }

  /** At popup start: switches sync on, without saving, when the setting says so. Never fails. */
  async init(): Promise<void> {
    let settings: Settings | null = null;
    try {
      settings = await this.deps.settingsLoad();
    } catch {
      // As if nothing were stored: sync stays off.
    }
    if (settings?.clipboard_sync === true) await this.setEnabled(true, false).catch(ignore);
  }

  async setEnabled(on: boolean, save = true): Promise<void> {
    const turn = ++this.switches;
    if (save) await this.persist(on);
    await this.ensureManager().setEnabled(on);
    // A later switch overtook this one while the manager worked; it owns the watcher.
    if (turn !== this.switches) return;
    if (on) {
      await this.deps.clipWatchStart();
      if (turn !== this.switches) return;
      this.captureUnlisten ??= this.deps.listenCapture((payload) => this.onCapture(payload));
    } else {
      await this.deps.clipWatchStop().catch(ignore);
      this.captureUnlisten?.();
      this.captureUnlisten = null;
    }
  }

  /** After unpairing: the group, its keys and tiles go; the switch stays as the person left it. */
  async unpaired(): Promise<void> {
    await this.manager?.forgetGroup();
  }

  /** After a reset, which also erased the stored setting: the group goes and sync goes off. */
  async reset(): Promise<void> {
    if (!this.manager) return;
    await this.manager.forgetGroup();
    await this.setEnabled(false, false);
  }

  place(itemId: string): Promise<boolean> {
    return this.manager ? this.manager.place(itemId) : Promise.resolve(false);
  }

  private persist(on: boolean): Promise<unknown> {
    // Only this field: a whole record read earlier would undo what others changed since.
    const write = () => this.deps.settingsUpdate({ clipboard_sync: on });
    const run = this.saving.then(write, write);
    this.saving = run.catch(ignore);
    return run;
  }

  private onCapture(payload: unknown): void {
    const p = payload !== null && typeof payload === 'object' ? (payload as Record<string, unknown>) : {};
    this.ensureManager()
      .offerCapture(captureKind(p), { text: p.text, imageB64: p.imageB64, tooLarge: p.tooLarge })
      .catch(ignore);
  }

  private update(next: ClipSyncSnapshot): void {
    this.snapshot = next;
    for (const listener of [...this.listeners]) listener(next);
  }
}
