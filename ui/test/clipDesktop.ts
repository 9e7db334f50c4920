// A desktop for clipboard sync runs over the real native core: a zilt-bridge
// with its own Secret Service entries, paired with zilt-phone through the
// relay, and a sync controller wired to it as the app wires its own.
import { runPhone } from '../../phone/test/phoneProcess';
import type { ClipSyncController } from '../src/clipsync/controller';
import type { LineupMode, TimerHandle } from '../src/clipsync/manager';
import { createClipSyncController } from '../src/clipsync/wiring';
import { createRoster, forgetDevicePublicKey, pairingQrFor, preparePairing, relayTransportOver, runSlavePairing, type Roster } from '../src/protocol/index';
import { createBackend, type Backend } from '../src/shared/backend';
import { events } from '../src/shared/events';
import type { Transport } from '../src/shared/transport';
import { startBridge, type StartedBridge } from './bridgeTransport';

export interface ClipDesktop {
  bridge: StartedBridge;
  backend: Backend;
  roster: Roster;
  sync: ClipSyncController;
}

export interface ClipDesktopOptions {
  /** The Secret Service name its entries are kept under. */
  service: string;
  relayUrl: string;
  /** zilt-phone's state file: every desktop of a group pairs with the same phone. */
  phoneState: string;
  /** Stands between the backend and the bridge, to watch or time commands. */
  commands?: (bridge: Pick<Transport, 'invoke'>) => Pick<Transport, 'invoke'>;
  setTimer?: (run: () => void, everyMs: number) => TimerHandle;
  clearTimer?: (handle: TimerHandle) => void;
  lineup?: LineupMode;
}

export async function pairedClipDesktop(o: ClipDesktopOptions): Promise<ClipDesktop> {
  const bridge = await startBridge({ service: o.service });
  const commands = o.commands ? o.commands(bridge.transport) : bridge.transport;
  const backend = createBackend(() => commands);
  await backend.settingsSave({ ...(await backend.settingsLoad()), relay_url: o.relayUrl });
  const roster = createRoster({ backend, now: () => Date.now() });
  forgetDevicePublicKey();
  const prepared = await preparePairing(() => backend.devicePublicKey());
  const paired = runSlavePairing(prepared, () => undefined, { transport: relayTransportOver(backend) });
  // From the QR, so the keys travel in frames bound to the clip-key mailbox.
  const phone = await runPhone(['--relay', o.relayUrl, '--state', o.phoneState, 'pair', pairingQrFor(prepared)]);
  if (phone.code !== 0) throw new Error(`zilt-phone could not pair: ${phone.stderr}`);
  const result = await paired;
  await roster.addRosterEntry({
    deviceId: result.peer.deviceId,
    publicKey: result.peer.publicKey,
    label: 'Phone',
    role: 'master',
    sessionId: result.sessionId,
    sessionKeys: result.sessionKeys,
    ...(result.protocol === 2 ? { protocol: 2 } : {}),
  });
  const sync = createClipSyncController({
    backend,
    relay: relayTransportOver(backend),
    findMaster: roster.findMaster,
    listenCapture: (cb) => bridge.transport.listen(events.clipCapture, (e) => cb(e.payload)),
    setTimer: o.setTimer,
    clearTimer: o.clearTimer,
    lineup: o.lineup,
  });
  return { bridge, backend, roster, sync };
}
