// The UI layer's backend driving the real native core (zilt-bridge) against a
// real relay: needs both programs built and a session with the Secret Service
// (scripts/with-session.sh provides one).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { backend, createBackend } from '../src/shared/backend';
import { setTransport } from '../src/shared/transport';
import type { CommandError, RecvResponse, Settings } from '../src/shared/types';
import { findProgram, startBridge, startRelay, type StartedBridge, type StartedProcess } from './bridgeTransport';
import { required } from './required';

const programs = await Promise.all([findProgram('zilt-bridge'), findProgram('zilt-relay')]);
const missing = [
  ...(programs[0] ? [] : ['zilt-bridge']),
  ...(programs[1] ? [] : ['zilt-relay']),
  ...(process.env.DBUS_SESSION_BUS_ADDRESS ? [] : ['a D-Bus session with the Secret Service']),
];
if (!required(missing.length === 0, `the bridge tests need ${missing.join(', ')}`))
  console.warn(`bridge tests skipped, missing: ${missing.join(', ')}`);

/** Runs `fn` with `bridge` as the backend's transport. */
async function as<T>(bridge: StartedBridge, fn: () => Promise<T>): Promise<T> {
  setTransport(bridge.transport);
  try {
    return await fn();
  } finally {
    setTransport(null);
  }
}

async function pointAt(bridge: StartedBridge, relayUrl: string): Promise<void> {
  await as(bridge, async () => {
    const settings: Settings = await backend.settingsLoad();
    await backend.settingsSave({ ...settings, relay_url: relayUrl });
  });
}

describe.skipIf(missing.length > 0)('zilt-bridge transport', () => {
  let relay: StartedProcess;
  let alice: StartedBridge;
  let bob: StartedBridge;
  const run = `${process.pid}-${Date.now()}`;

  beforeAll(async () => {
    relay = await startRelay({ args: ['--hold-ms', '300'] });
    alice = await startBridge({ service: `com.vudiririzere.desktop.test-ui-alice-${run}` });
    bob = await startBridge({ service: `com.vudiririzere.desktop.test-ui-bob-${run}` });
    await pointAt(alice, relay.url);
    await pointAt(bob, `${relay.url}//`);
  });

  afterAll(async () => {
    for (const b of [alice, bob]) {
      if (!b) continue;
      await as(b, () => backend.resetAll()).catch(() => undefined);
      await b.stop();
    }
    await relay?.stop();
  });

  it('gives each installation its own stable 44-character device key', async () => {
    const a = await as(alice, () => backend.devicePublicKey());
    expect(a).toMatch(/^[A-Za-z0-9+/]{43}=$/);
    expect(await as(alice, () => backend.devicePublicKey())).toBe(a);
    expect(await as(bob, () => backend.devicePublicKey())).not.toBe(a);
  });

  it('lets two desktops exchange frames in one mailbox', async () => {
    const box = 'ab'.repeat(32);
    expect(await as(alice, () => backend.relaySend(box, 'frame from alice'))).toBe(1);
    const got: RecvResponse = await as(bob, () => backend.relayRecv(box, 0));
    expect(got).toEqual({ frames: [{ seq: 1, frame: 'frame from alice' }], cursor: 1 });

    expect(await as(bob, () => backend.relaySend(box, 'answer from bob'))).toBe(2);
    const reply = await as(alice, () => backend.relayRecv(box, got.cursor));
    expect(reply).toEqual({ frames: [{ seq: 2, frame: 'answer from bob' }], cursor: 2 });
  });

  it('lists a clipboard item to the other device with its origin', async () => {
    const groupId = 'cd'.repeat(32);
    const item = { v: 1, groupId, keyEpoch: 1, kind: 'text', nonce: 'bm9uY2U=', ct: 'Y3Q=' };
    expect(await as(alice, () => backend.clipPut(item))).toBeNull();
    const listed = (await as(bob, () => backend.clipList(groupId))) as Record<string, unknown>[];
    expect(listed).toHaveLength(1);
    expect(listed[0]).toMatchObject({ ...item, origin: await as(alice, () => backend.devicePublicKey()) });
    expect(await as(bob, () => backend.clipPresence(groupId, true))).toBe(1);
  });

  it('rejects with the CommandError object, or a text for a call the table refuses', async () => {
    await expect(as(alice, () => backend.relaySend('', 'x'))).rejects.toMatchObject({
      kind: 'relay',
      message: expect.stringMatching(/^relay: 400 /),
    } satisfies Partial<Record<keyof CommandError, unknown>>);
    await expect(alice.transport.invoke('no_such_command', {})).rejects.toBe('command no_such_command not found');
    await expect(alice.transport.invoke('relay_recv', { mailboxId: 'm', after: -1 })).rejects.toMatch(
      /^invalid args for command relay_recv/,
    );
  });

  it('delivers events to listeners until they unsubscribe', async () => {
    const seen: unknown[] = [];
    const off = alice.transport.listen('zilt://view', (e) => seen.push(e));
    const other: unknown[] = [];
    const offOther = alice.transport.listen('zilt://lock', (e) => other.push(e));
    await alice.transport.emit('zilt://view', 'settings');
    await expect.poll(() => seen, { timeout: 5_000 }).toEqual([{ event: 'zilt://view', payload: 'settings' }]);
    off();
    await alice.transport.emit('zilt://view', 'pairing');
    await alice.transport.emit('zilt://lock', { locked: true });
    await expect.poll(() => other, { timeout: 5_000 }).toEqual([{ event: 'zilt://lock', payload: { locked: true } }]);
    expect(seen).toHaveLength(1);
    offOther();
  });

  it('answers the two shell queries', async () => {
    expect(await alice.transport.appVersion()).toBe('1.0.0');
    expect(await alice.transport.isVisible()).toBe(false);
  });
});

/** The commands the UI's backend calls, one per method, as a transport sees them. */
async function commandsTheBackendCalls(): Promise<string[]> {
  const called = new Set<string>();
  const recording = createBackend(() => ({
    invoke: async (cmd: string) => {
      called.add(cmd);
      return null;
    },
  }));
  for (const method of Object.values(recording)) await (method as () => Promise<unknown>)();
  return [...called].sort();
}

describe.skipIf(!programs[0])('the native command table', () => {
  it('answers to exactly the commands the UI calls, and to nothing the page must not reach', async () => {
    const bridge = await startBridge({ memorySecrets: true });
    try {
      const native = (await bridge.transport.commands()).sort();
      expect(await commandsTheBackendCalls()).toEqual(native);
      expect(native).not.toContain('device_sign');
    } finally {
      await bridge.stop();
    }
  });
});
