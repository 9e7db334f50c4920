// Puts the controller, the manager and the key reader together over one
// backend. The app wires the native backend (clipSync.ts); tests wire a fake
// one, or one per zilt-bridge to run two desktops in one process.

import type { RelayTransport } from '../protocol/relayTransport';
import type { SessionEntry } from '../protocol/sessions';
import type { Backend } from '../shared/backend';
import { createClipGroupStore } from './clipGroup';
import { createClipKeyReader, type ClipKeyDelivery } from './clipKeyMailbox';
import { ClipSyncController } from './controller';
import { newItemId } from './itemId';
import { ClipSyncManager, type ClipSyncDeps, type LineupMode, type TimerHandle } from './manager';
import type { ClipTile } from './tiles';

export type ClipSyncBackend = Pick<
  Backend,
  | 'clipPresence'
  | 'clipPut'
  | 'clipList'
  | 'clipGroupLoad'
  | 'clipGroupSave'
  | 'devicePublicKey'
  | 'copySecret'
  | 'clipPlaceImage'
  | 'clipThumbnail'
  | 'settingsLoad'
  | 'settingsUpdate'
  | 'clipWatchStart'
  | 'clipWatchStop'
>;

export interface ClipSyncWiring {
  backend: ClipSyncBackend;
  /** Mailbox traffic for the clip-key mailbox. */
  relay: RelayTransport;
  findMaster(): Promise<SessionEntry | null | undefined>;
  listenCapture(onPayload: (payload: unknown) => void): () => void;
  now?: () => number;
  setTimer?: (run: () => void, everyMs: number) => TimerHandle;
  clearTimer?: (handle: TimerHandle) => void;
  /** The app holds one listing open; the interval is kept for side-by-side measurement. */
  lineup?: LineupMode;
}

/** Text goes through copy_secret (cleared later, never reported by the watcher), images through clip_place_image. */
export async function placeTile(backend: Pick<Backend, 'copySecret' | 'clipPlaceImage'>, tile: ClipTile): Promise<boolean> {
  try {
    if (tile.kind === 'text') await backend.copySecret(tile.text);
    else if (tile.kind === 'image') await backend.clipPlaceImage(tile.imageB64);
    else return false;
    return true;
  } catch {
    return false;
  }
}

/** The native side's thumbnail; its "bad png" is a refusal, any other failure a reason to ask again later. */
export async function thumbnailOf(backend: Pick<Backend, 'clipThumbnail'>, imageB64: string): Promise<string | null> {
  try {
    const thumb = await backend.clipThumbnail(imageB64);
    if (typeof thumb !== 'string' || thumb === '') throw new Error('clip_thumbnail gave no image');
    return thumb;
  } catch (err) {
    if ((err as { message?: unknown } | null)?.message === 'bad png') return null;
    throw err;
  }
}

export function clipSyncDeps(w: ClipSyncWiring, hooks: Pick<ClipSyncDeps, 'onTiles' | 'onState'>): ClipSyncDeps {
  const now = w.now ?? (() => Date.now());
  const groups = createClipGroupStore(w.backend);
  const keys = createClipKeyReader({ transport: w.relay, findMaster: w.findMaster, now });
  return {
    role: 'companion',
    presence: (groupId, on) => w.backend.clipPresence(groupId, on),
    put: (item) => w.backend.clipPut(item),
    list: async (groupId, held) => {
      const items = await w.backend.clipList(groupId, held);
      if (!Array.isArray(items)) throw new Error('clip listing is not a list');
      return items;
    },
    getGroup: groups.getGroup,
    selfOrigin: () => w.backend.devicePublicKey(),
    place: (tile) => placeTile(w.backend, tile),
    thumbnail: (imageB64) => thumbnailOf(w.backend, imageB64),
    newItemId: () => newItemId(now()),
    // Keys travel with their send time, which decides between groups.
    pollClipKeys: keys.pollClipKeyDeliveries,
    acceptClipKey: (delivery) => {
      const { payload, sentAt } = (delivery ?? {}) as Partial<ClipKeyDelivery>;
      return groups.acceptClipKey(payload, sentAt);
    },
    now,
    setTimer: w.setTimer ?? ((run, everyMs) => setInterval(run, everyMs)),
    clearTimer: w.clearTimer ?? ((handle) => clearInterval(handle as ReturnType<typeof setInterval>)),
    ...hooks,
  };
}

export function createClipSyncController(w: ClipSyncWiring): ClipSyncController {
  return new ClipSyncController({
    settingsLoad: () => w.backend.settingsLoad(),
    settingsUpdate: (changes) => w.backend.settingsUpdate(changes),
    clipWatchStart: () => w.backend.clipWatchStart(),
    clipWatchStop: () => w.backend.clipWatchStop(),
    listenCapture: w.listenCapture,
    createManager: (hooks) => new ClipSyncManager(clipSyncDeps(w, hooks), { lineup: w.lineup }),
  });
}
