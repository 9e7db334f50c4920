// The first start's pairing code, begun before the page has drawn anything:
// the shell hands over whether a phone is paired and the device key with the
// page's start state, so the code's derivation and its QR run while the
// screens are still being built, not after.

import { pairingQrFor, preparePairing, rememberDevicePublicKey, type PreparedPairing } from '../../protocol/index';
import { startState } from '../../shared/startState';
import type { StartState } from '../../shared/types';
import { renderQr } from './qr';

export interface EarlyPairing {
  prepared: Promise<PreparedPairing>;
  qr: Promise<string>;
}

export interface EarlyPairingDeps {
  startState(): Promise<StartState | null>;
  preparePairing(): Promise<PreparedPairing>;
  renderQr(text: string): Promise<string>;
}

const defaults: EarlyPairingDeps = {
  startState,
  preparePairing: () => preparePairing(),
  renderQr,
};

let early: EarlyPairing | null = null;
// Once the pairing screen has asked, a late start state must not begin a second code.
let asked = false;

/** Begins the pairing code when the shell says nothing is paired; otherwise does nothing. */
export async function beginEarlyPairing(deps: Partial<EarlyPairingDeps> = {}): Promise<void> {
  const d = { ...defaults, ...deps };
  let start: StartState | null;
  try {
    start = await d.startState();
  } catch {
    return; // an older shell, or none: the pairing screen prepares its own
  }
  if (asked || !start || start.paired !== false) return;
  if (typeof start.devicePublicKey === 'string') rememberDevicePublicKey(start.devicePublicKey);
  const prepared = d.preparePairing();
  const qr = prepared.then((p) => d.renderQr(pairingQrFor(p)));
  // Failures are the taker's to report; none may surface as unhandled meanwhile.
  prepared.catch(() => {});
  qr.catch(() => {});
  early = { prepared, qr };
}

/** The code begun early, once; null when none was (or it was taken). */
export function takeEarlyPairing(): EarlyPairing | null {
  asked = true;
  const taken = early;
  early = null;
  return taken;
}
