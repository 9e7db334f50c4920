// The secure channel as the web view uses it: the parts of ./core, with the
// roster, sessions, relay transport and pairing wired to the native commands
// (those named here take the place of the unwired functions of ./core).
export * from './core';
export {
  addRosterEntry,
  channelFor,
  clearRoster,
  findMaster,
  loadRoster,
  pollSession,
  pollSessionBatch,
  preparePairing,
  relayTransport,
  rememberDevicePublicKey,
  resetAll,
  runSlavePairing,
  saveRoster,
  sendOnSession,
  touchRosterEntry,
} from './native';
