// zilt-phone: wires the command line to the relay, the state file and the protocol.

import { createInterface } from 'node:readline/promises';
import { randomBytes, toHex } from '../../ui/src/protocol/core';
import { nextClipGroup, sendClipKey } from './clipKey';
import { parseArgs, USAGE, UsageError, type Invocation } from './cli';
import { deviceSigner } from './deviceKey';
import { pairAsMaster } from './pair';
import { SignedRelayClient } from './relayClient';
import { serve } from './serve';
import { loadState, saveState, storeDesktop } from './state';
import { loadVault } from './vault';


function errorLine(err: unknown): string {
  const text = err instanceof Error ? err.message : typeof err === 'string' ? err : JSON.stringify(err);
  return text.replace(/\s+/g, ' ').trim() || 'failed';
}

async function ask(question: string): Promise<boolean> {
  const rl = createInterface({ input: process.stdin, output: process.stdout });
  try {
    for (;;) {
      const answer = (await rl.question(question)).trim().toLowerCase();
      if (answer === 'y' || answer === 'yes') return true;
      if (answer === 'n' || answer === 'no') return false;
    }
  } catch {
    return false; // input closed: nobody confirmed
  } finally {
    rl.close();
  }
}

async function run(inv: Invocation): Promise<void> {
  const state = await loadState(inv.state);
  const signer = await deviceSigner(state.deviceKey);
  const transport = new SignedRelayClient({ baseUrl: inv.relay, signer });
  const cmd = inv.command;

  if (cmd.name === 'pair') {
    const { sas, entry, protocol } = await pairAsMaster(cmd.code, { transport, devicePublicKey: signer.publicKey, protocol: cmd.protocol });
    console.log(`Pairing protocol: ${protocol}${protocol === 1 ? ' (the older method: the desktop shows a warning line)' : ''}`);
    if (cmd.ask) {
      console.log(`Comparison code: ${sas}`);
      if (!(await ask('Does the desktop show the same code? [y/n] '))) throw new Error('pairing rejected; nothing stored');
      await storeDesktop(inv.state, entry);
    } else {
      // Stored before the code is printed: whoever reads the line may use the session at once.
      await storeDesktop(inv.state, entry);
      console.log(`Comparison code: ${sas}`);
    }
    console.log(`Paired with desktop ${entry.deviceId}; session stored in ${inv.state}`);
  } else if (cmd.name === 'serve') {
    const vault = loadVault(cmd.vault);
    // Fail now, in one line, when the relay cannot be reached at all.
    await transport.recv(toHex(randomBytes(32)), 0);
    const stop = new AbortController();
    process.once('SIGINT', () => stop.abort());
    process.once('SIGTERM', () => stop.abort());
    const desktops = async () => (await loadState(inv.state).catch(() => state)).desktops;
    if ((await desktops()).length === 0) console.log('No desktop paired yet; waiting for one to appear in the state file.');
    console.log(`Serving ${(await desktops()).length} desktop(s) with policy ${cmd.policy}.`);
    await serve({ transport, desktops, vault, policy: cmd.policy, delayMs: cmd.delayMs, signal: stop.signal, log: (l) => console.log(l) });
  } else if (cmd.name === 'clip-key') {
    if (state.desktops.length === 0) throw new Error('no paired desktop; run pair first');
    const group = nextClipGroup(state.clipGroup, cmd.rotate);
    // Kept before sending: a failed send can be repeated with the same key.
    state.clipGroup = group;
    saveState(inv.state, state);
    await sendClipKey(transport, state.desktops, group);
    console.log(`group ${group.groupId} epoch ${group.keyEpoch}`);
  }
}

export async function main(argv: string[]): Promise<number> {
  let inv: Invocation;
  try {
    inv = parseArgs(argv);
  } catch (err) {
    process.stderr.write(`zilt-phone: ${errorLine(err)}\n`);
    return 2;
  }
  if (inv.command.name === 'help') {
    process.stdout.write(USAGE);
    return 0;
  }
  try {
    await run(inv);
    return 0;
  } catch (err) {
    process.stderr.write(`zilt-phone: ${errorLine(err)}\n`);
    return err instanceof UsageError ? 2 : 1;
  }
}
