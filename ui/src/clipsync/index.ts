// Clipboard sync: group keys from the phone, items sealed under them, the
// manager that shares captures and lists tiles, and its controller.
export { classifyCapture, utf8Length, type CaptureKind } from './capture';
export { clipContentKey, decryptClipItem, encryptClipItem, type ClipContent } from './clipCrypto';
export { createClipGroupStore, parseClipKey, type ClipGroup, type ClipGroupStore } from './clipGroup';
export { clipKeyMailboxId, createClipKeyReader, type ClipKeyReader } from './clipKeyMailbox';
export { ClipSyncController, type ClipSyncSnapshot } from './controller';
export { newItemId } from './itemId';
export * from './limits';
export { ClipSyncManager, type CaptureOutcome, type ClipSyncDeps, type ClipSyncState, type UploadItem } from './manager';
export { SuppressionList } from './suppression';
export { buildTiles, type ClipTile, type ListedItem } from './tiles';
export { clipSyncDeps, createClipSyncController, placeTile, type ClipSyncBackend, type ClipSyncWiring } from './wiring';
