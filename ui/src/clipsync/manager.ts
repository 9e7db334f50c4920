// The sync manager: presence in the group, the group's items as tiles, new
// keys from the phone, uploads of what this device copies, and placing a
// tile's content on the local clipboard. Everything outside it (relay,
// clipboard, storage, clock, timers) comes in as dependencies.

import type { CaptureKind } from './capture';
import { classifyOffer, contentOf } from './capture';
import { clipContentKey, encryptClipItem } from './clipCrypto';
import type { ClipGroup } from './clipGroup';
import { HEARTBEAT_INTERVAL_MS, KEY_POLL_INTERVAL_MS, LINEUP_INTERVAL_MS } from './limits';
import { SuppressionList } from './suppression';
import { buildTiles, type ClipTile, type OpenedTile } from './tiles';

export interface ClipSyncState {
  enabled: boolean;
  /** Devices present in the group as the relay last answered, this one included. */
  onCount: number;
  hasKey: boolean;
}

/** What `clip_put` uploads: content under the group key, or a marker that something was not shared. */
export type UploadItem =
  | { groupId: string; itemId: string; keyEpoch: number; kind: 'text' | 'image'; ciphertext: string }
  | { groupId: string; itemId: string; keyEpoch: number; kind: 'unsynced'; reason: string };

/** A capture as the watcher reports it. */
export interface CaptureValue {
  text?: unknown;
  imageB64?: unknown;
  tooLarge?: unknown;
}

export type CaptureOutcome = 'skipped' | 'suppressed' | 'gated' | 'unsynced' | 'uploaded';

export type TimerHandle = unknown;

export interface ClipSyncDeps {
  /** This desktop joins groups; it never makes or hands out keys. */
  role: 'companion';
  presence(groupId: string, on: boolean): Promise<number>;
  put(item: UploadItem): Promise<unknown>;
  /**
   * The group's items in upload order. With `held`, the relay may hold the
   * request until the group has an item newer than `held.newest` (its itemId,
   * "" for none), and answers with the unchanged listing at the hold's end.
   */
  list(groupId: string, held?: { newest: string }): Promise<unknown[]>;
  getGroup(): Promise<ClipGroup | null>;
  selfOrigin(): Promise<string>;
  place(tile: ClipTile): Promise<boolean>;
  /**
   * A small PNG (Base64) of an image from another device, made natively from
   * pixels its strict decoder accepted; null when it refused the image.
   * Throws when it could not be asked (tried again at the next listing).
   */
  thumbnail(imageB64: string): Promise<string | null>;
  newItemId(): string;
  pollClipKeys(): Promise<unknown[]>;
  acceptClipKey(payload: unknown): Promise<ClipGroup | null>;
  onTiles(tiles: ClipTile[]): void;
  onState(state: ClipSyncState): void;
  now(): number;
  setTimer(run: () => void, everyMs: number): TimerHandle;
  clearTimer(handle: TimerHandle): void;
}

/**
 * How the group's items are listed: one held listing kept open, answered as
 * soon as another device uploads, or a plain listing every lineup interval.
 */
export type LineupMode = 'held' | 'interval';

export interface ClipSyncOptions {
  lineup?: LineupMode;
}

const ignore = () => undefined;

/** The itemId of the newest item listed; "" when there is none or it has no id. */
function newestOf(items: unknown[]): string {
  const newest = items[items.length - 1] as { itemId?: unknown } | undefined;
  return typeof newest?.itemId === 'string' ? newest.itemId : '';
}

export class ClipSyncManager {
  private enabled = false;
  private onCount = 0;
  private group: ClipGroup | null = null;
  private tiles: ClipTile[] = [];
  private readonly suppression = new SuppressionList();
  private timers: TimerHandle[] = [];
  /** Counts switches, so a slow switch-on that a switch-off overtook starts no timers. */
  private switches = 0;
  /** Keys that arrived but could not be stored yet; their frames are already read, so they are kept here and tried again. */
  private unsavedKeys: unknown[] = [];
  /** Counts forgotten pairings: work begun before one must not bring its group back. */
  private pairing = 0;
  /** Thumbnails (null: refused) of the images last listed, so each is made once. */
  private thumbnails = new Map<string, string | null>();
  private readonly lineup: LineupMode;
  /** The newest item of the last listing, and the group it was listed in. */
  private newest = { groupId: '', itemId: '' };
  /** One-shot pauses of the held listing loop; stopping ends them at once. */
  private pauses = new Map<TimerHandle, () => void>();

  constructor(
    private readonly deps: ClipSyncDeps,
    options: ClipSyncOptions = {},
  ) {
    this.lineup = options.lineup ?? 'held';
  }

  getState(): ClipSyncState {
    return { enabled: this.enabled, onCount: this.onCount, hasKey: this.group !== null };
  }

  emitState(): void {
    this.deps.onState(this.getState());
  }

  stopTimers(): void {
    for (const t of this.timers) this.deps.clearTimer(t);
    this.timers = [];
    const pauses = [...this.pauses.entries()];
    this.pauses.clear();
    for (const [handle, end] of pauses) {
      this.deps.clearTimer(handle);
      end();
    }
  }

  /**
   * A failed group load while switching on puts the switch back and fails;
   * switching off never fails: it goes on with the group already loaded.
   */
  async setEnabled(on: boolean): Promise<void> {
    if (on === this.enabled) return;
    const turn = ++this.switches;
    this.enabled = on;
    this.emitState();
    const pairing = this.pairing;
    let group: ClipGroup | null;
    try {
      group = await this.deps.getGroup();
    } catch (err) {
      if (!on) group = this.group;
      else {
        if (turn === this.switches) {
          this.enabled = false;
          this.emitState();
        }
        throw err;
      }
    }
    if (turn !== this.switches) return;
    // A group read before the pairing was forgotten belongs to the old pairing.
    if (pairing !== this.pairing) group = null;
    this.group = group;
    if (on) {
      await this.heartbeat();
      await this.refreshLineup();
      if (turn !== this.switches) return;
      this.stopTimers();
      this.timers = [
        this.deps.setTimer(() => void this.heartbeat(), HEARTBEAT_INTERVAL_MS),
        this.deps.setTimer(() => void this.pullKeys(), KEY_POLL_INTERVAL_MS),
      ];
      if (this.lineup === 'interval')
        this.timers.push(this.deps.setTimer(() => void this.refreshLineup(), LINEUP_INTERVAL_MS));
      else void this.holdLineup(turn);
    } else {
      this.stopTimers();
      this.setTiles([]);
      if (group) await this.deps.presence(group.groupId, false).catch(ignore);
      this.onCount = 0;
    }
    this.emitState();
  }

  async heartbeat(): Promise<void> {
    const group = this.group;
    const pairing = this.pairing;
    if (!this.enabled || !group) return;
    try {
      const count = await this.deps.presence(group.groupId, true);
      // An answer that lands after sync went off, or after the group was dropped, must not bring the count back.
      if (!this.enabled || pairing !== this.pairing || typeof count !== 'number' || !Number.isFinite(count)) return;
      this.onCount = count;
      this.emitState();
    } catch {
      // Tried again at the next tick; the count keeps its last value.
    }
  }

  async pullKeys(): Promise<void> {
    if (!this.enabled) return;
    const pairing = this.pairing;
    try {
      const arrived = await this.deps.pollClipKeys();
      // Keys read for a pairing that has since been forgotten are not this device's any more.
      if (pairing !== this.pairing) return;
      const payloads = [...this.unsavedKeys, ...(Array.isArray(arrived) ? arrived : [])];
      this.unsavedKeys = [];
      let changed = false;
      for (const payload of payloads) {
        try {
          const group = await this.deps.acceptClipKey(payload);
          if (pairing !== this.pairing) return;
          if (group) {
            this.group = group;
            changed = true;
          }
        } catch {
          if (pairing !== this.pairing) return;
          this.unsavedKeys.push(payload);
        }
      }
      if (changed || (Array.isArray(arrived) && arrived.length > 0)) {
        this.emitState();
        // A held listing may not answer for a while: tiles under the new key are made now.
        if (changed && this.lineup === 'held') void this.refreshLineup();
        await this.heartbeat();
      }
    } catch {
      // No keys this time; the next tick asks again.
    }
  }

  async refreshLineup(): Promise<void> {
    await this.listLineup(false);
  }

  /**
   * Lists the group's items into tiles; `held` asks the relay to wait for an
   * item newer than the last one listed. Answers true when the listing
   * brought a newer item or the group changed meanwhile (list again at once),
   * false when it did not, null when it failed or could not be made.
   */
  private async listLineup(held: boolean): Promise<boolean | null> {
    const group = this.group;
    const pairing = this.pairing;
    if (!this.enabled || !group) return null;
    const had = this.newest.groupId === group.groupId ? this.newest.itemId : '';
    try {
      const listing = held ? this.deps.list(group.groupId, { newest: had }) : this.deps.list(group.groupId);
      const [items, self] = await Promise.all([listing, this.deps.selfOrigin()]);
      if (!Array.isArray(items)) throw new Error('clip listing is not a list');
      const tiles = await this.withThumbnails(await buildTiles(items, group, self, this.deps.now()));
      // A listing that finishes after sync went off, or after the group was dropped, must not bring tiles back.
      if (!this.enabled || pairing !== this.pairing) return null;
      // Opened under a key that has since been replaced: the new one's listing decides.
      if (this.group !== group) return true;
      this.setTiles(tiles);
      this.newest = { groupId: group.groupId, itemId: newestOf(items) };
      return this.newest.itemId !== had;
    } catch {
      const now = this.deps.now();
      const kept = this.tiles.filter((t) => t.expiresAt > now);
      if (kept.length !== this.tiles.length) this.setTiles(kept);
      return null;
    }
  }

  /**
   * Keeps one held listing open while this switch-on lasts: after each answer
   * it lists again at once. A failure, or an answer with nothing newer that
   * came sooner than the lineup interval (a relay that does not hold), waits
   * out the interval first, so an idle device never asks more often than a
   * plain listing would.
   */
  private async holdLineup(turn: number): Promise<void> {
    while (this.enabled && turn === this.switches) {
      const started = this.deps.now();
      const newer = await this.listLineup(true);
      if (!this.enabled || turn !== this.switches) return;
      if (newer === true) continue;
      const rest = LINEUP_INTERVAL_MS - (this.deps.now() - started);
      if (newer === null || rest > 0) await this.pause(newer === null ? LINEUP_INTERVAL_MS : rest);
    }
  }

  /** Resolves after `ms`, or at once when the timers are stopped. */
  private pause(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const handle = this.deps.setTimer(() => {
        if (!this.pauses.delete(handle)) return;
        this.deps.clearTimer(handle);
        resolve();
      }, ms);
      this.pauses.set(handle, resolve);
    });
  }

  async offerCapture(kind: CaptureKind, value: CaptureValue): Promise<CaptureOutcome> {
    const group = this.group;
    const pairing = this.pairing;
    if (!this.enabled || !group) return 'skipped';
    const content = contentOf(kind, value ?? {});
    const key = content ? await clipContentKey(content) : null;
    if (pairing !== this.pairing) return 'skipped';
    if (key !== null && this.suppression.has(key, this.deps.now())) return 'suppressed';
    const verdict = classifyOffer(kind, value ?? {});
    if (verdict.action === 'skip') return 'skipped';
    if (!(this.enabled && this.onCount >= 1)) return 'gated';
    const base = { groupId: group.groupId, itemId: this.deps.newItemId(), keyEpoch: group.keyEpoch };
    if (verdict.action === 'unsynced') {
      await this.deps.put({ ...base, kind: 'unsynced', reason: verdict.reason }).catch(ignore);
      this.afterUpload();
      return 'unsynced';
    }
    this.suppression.add(key!, this.deps.now());
    const ciphertext = await encryptClipItem(group.cgk, group.keyEpoch, verdict.content, {
      groupId: group.groupId,
      itemId: base.itemId,
      sentAt: Math.trunc(this.deps.now()),
    });
    if (pairing !== this.pairing) return 'skipped';
    await this.deps.put({ ...base, kind: verdict.content.kind, ciphertext }).catch(ignore);
    this.afterUpload();
    return 'uploaded';
  }

  /** The held listing hears of an upload by itself; the interval lists at once. */
  private afterUpload(): void {
    if (this.lineup === 'interval') void this.refreshLineup();
  }

  /**
   * After unpairing or a reset: the group and any keys not yet stored go,
   * with the tiles and this device's presence. Sync stays as it was switched,
   * idle until a new pairing hands out a key.
   */
  async forgetGroup(): Promise<void> {
    const group = this.group;
    this.pairing++;
    this.group = null;
    this.unsavedKeys = [];
    this.onCount = 0;
    if (this.tiles.length > 0) this.setTiles([]);
    this.emitState();
    if (group && this.enabled) await this.deps.presence(group.groupId, false).catch(ignore);
  }

  async place(itemId: string): Promise<boolean> {
    const tile = this.tiles.find((t) => t.itemId === itemId);
    if (!tile || tile.kind === 'unsynced') return false;
    // The watcher will report what lands on the clipboard; it must not go round again.
    this.suppression.add(await clipContentKey(tile), this.deps.now());
    try {
      return (await this.deps.place(tile)) === true;
    } catch {
      return false;
    }
  }

  /** Image tiles get their thumbnails; an image the native decoder refused is not shown. */
  private async withThumbnails(opened: OpenedTile[]): Promise<ClipTile[]> {
    const made = new Map<string, string | null>();
    const tiles: ClipTile[] = [];
    for (const tile of opened) {
      if (tile.kind !== 'image') {
        tiles.push(tile);
        continue;
      }
      let thumb = made.get(tile.imageB64) ?? this.thumbnails.get(tile.imageB64);
      if (thumb === undefined) {
        try {
          thumb = await this.deps.thumbnail(tile.imageB64);
        } catch {
          continue;
        }
      }
      made.set(tile.imageB64, thumb);
      if (thumb !== null) tiles.push({ ...tile, thumbB64: thumb });
    }
    // Only the images still listed are remembered.
    this.thumbnails = made;
    return tiles;
  }

  private setTiles(tiles: ClipTile[]): void {
    this.tiles = tiles;
    this.deps.onTiles(tiles);
  }
}
