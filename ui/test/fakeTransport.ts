import type { EventCallback, Transport } from '../src/shared/transport';

type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

/** In-memory transport for unit tests: scripted command handlers, recorded calls, emitted events. */
export class FakeTransport implements Transport {
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  private handlers = new Map<string, Handler>();
  private listeners = new Map<string, Set<EventCallback>>();
  version = '1.0.0';
  visible = false;
  /** Called when the page says its listeners are registered. */
  listening?: () => void;
  readonly moves: number[] = [];

  beginWindowMove(): void {
    this.moves.push(this.calls.length);
  }

  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    const h = this.handlers.get(cmd);
    if (!h) throw `command ${cmd} not found`;
    return h(args);
  }

  listen(event: string, cb: EventCallback): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(cb);
    return () => set!.delete(cb);
  }

  emit(event: string, payload: unknown): void {
    for (const cb of [...(this.listeners.get(event) ?? [])]) cb({ event, payload });
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  async appVersion(): Promise<string> {
    return this.version;
  }

  async isVisible(): Promise<boolean> {
    return this.visible;
  }
}
