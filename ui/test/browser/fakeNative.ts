// The native side of the popup for a real browser: the page's own web view
// transport talks to it through a function the test exposes, so the built
// bundle runs unchanged. Relay traffic lands in an in-memory relay that a
// phone played by the phone simulator's code can read and answer.

import { MemoryRelay } from '../../src/protocol/memoryRelay';
import type { Settings, UpdateStatus } from '../../src/shared/types';

type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export const defaultSettings: Settings = {
  relay_url: 'http://127.0.0.1:3100',
  hotkey: 'Ctrl+Alt+F',
  clipboard_clear_secs: 30,
  theme: 'system',
  start_on_login: true,
  clipboard_sync: false,
};

export class FakeNative {
  readonly relay = new MemoryRelay();
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  roster = '[]';
  settings: Settings = { ...defaultSettings };
  update: UpdateStatus = { state: 'idle' };
  version = '1.4.0';
  visible = true;
  saidReady = false;
  moves = 0;
  private overrides = new Map<string, Handler>();

  constructor(readonly devicePublicKey: string) {}

  /** Replaces one command's behaviour (a failure is thrown as the command's error). */
  on(cmd: string, handler: Handler): this {
    this.overrides.set(cmd, handler);
    return this;
  }

  private commands: Record<string, Handler> = {
    device_public_key: () => this.devicePublicKey,
    roster_load: () => this.roster,
    roster_save: ({ json }) => ((this.roster = json as string), null),
    roster_clear: () => ((this.roster = '[]'), null),
    clip_group_clear: () => null,
    settings_load: () => this.settings,
    settings_save: ({ next }) => ((this.settings = next as Settings), null),
    settings_update: ({ changes }) => ((this.settings = { ...this.settings, ...(changes as Partial<Settings>) }), null),
    set_hotkey: ({ accel }) => accel,
    hotkey_status: () => ({ source: 'keybinder', trigger: '', desktop: '', command: '' }),
    set_tray_status: () => null,
    show_popup: () => ((this.visible = true), null),
    hide_popup: () => ((this.visible = false), null),
    copy_secret: () => null,
    update_status: () => this.update,
    update_check: () => null,
    update_install: () => null,
    relay_send: async ({ mailboxId, frame }) => (await this.relay.send(mailboxId as string, frame as string)).seq,
    relay_recv: ({ mailboxId, after }) => this.relay.recv(mailboxId as string, after as number),
    relay_close: async ({ mailboxId }) => (await this.relay.close(mailboxId as string), null),
  };

  /** Answers one message of the page's transport, as the shell's script message handler does. */
  async handle(message: { kind: string; cmd?: string; args?: Record<string, unknown>; what?: string }): Promise<unknown> {
    switch (message.kind) {
      case 'ready':
        this.saidReady = true;
        return null;
      case 'drag':
        this.moves++;
        return null;
      case 'query':
        return message.what === 'version' ? this.version : this.visible;
      case 'invoke': {
        const cmd = message.cmd ?? '';
        const args = message.args ?? {};
        this.calls.push({ cmd, args });
        const handler = this.overrides.get(cmd) ?? this.commands[cmd];
        if (!handler) return { ok: false, error: `unknown command ${cmd}` };
        try {
          return { ok: true, value: (await handler(args)) ?? null };
        } catch (error) {
          return { ok: false, error };
        }
      }
      default:
        return null;
    }
  }
}
