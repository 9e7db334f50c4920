// A Transport over zilt-bridge (the real native core behind a loopback HTTP
// endpoint), for Node tests and Chromium test pages; never part of the app.
// The class uses fetch only; the process helpers below load Node modules on
// demand so a page can import this file too.
import type { EventCallback, Transport } from '../src/shared/transport';

interface InvokeAnswer {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

interface EventBatch {
  events: { id: number; event: string; payload: unknown }[];
  next: number;
}

const POLL_WAIT_MS = 25_000;
const RETRY_PAUSE_MS = 250;

/** Talks to one zilt-bridge: commands through POST /invoke, events by long polling GET /events. */
/** The bridge's fake clipboard; `image.pngB64` is the 8-bit RGBA PNG the native encoder makes of it. */
export interface BridgeClipboard {
  text: string | null;
  concealed: boolean;
  image: { width: number; height: number; pngB64: string } | null;
}

export class BridgeTransport implements Transport {
  private listeners = new Map<string, Set<EventCallback>>();
  private cursor: number | null = null;
  private polling = false;
  private closed = false;
  private abort: AbortController | null = null;
  /** Resolves once the transport knows where the event stream stands; later events reach listeners. */
  readonly ready: Promise<void>;

  constructor(
    readonly url: string,
    private readonly token: string,
  ) {
    this.ready = this.request<EventBatch>('GET', '/events').then((head) => {
      this.cursor = head.next;
    });
  }

  /** Resolves with the command's value; rejects with its CommandError object, or a text for an unknown command or a bad argument. */
  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const answer = await this.request<InvokeAnswer>('POST', '/invoke', { cmd, args });
    if (answer.ok) return answer.value ?? null;
    throw answer.error;
  }

  listen(event: string, cb: EventCallback): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(cb);
    void this.poll();
    return () => {
      set!.delete(cb);
    };
  }

  /** Emits an event through the core's emitter, as the native side would. */
  async emit(event: string, payload: unknown): Promise<void> {
    await this.request('POST', '/emit', { event, payload });
  }

  async appVersion(): Promise<string> {
    return (await this.request<{ version: string }>('GET', '/app')).version;
  }

  async isVisible(): Promise<boolean> {
    return (await this.request<{ visible: boolean }>('GET', '/app')).visible;
  }

  /** The names the native command table answers to: the same table the popup's page calls. */
  async commands(): Promise<string[]> {
    return (await this.request<{ commands: string[] }>('GET', '/commands')).commands;
  }

  /** What the bridge's fake clipboard holds (copy_secret and clip_place_image write there). */
  clipboard(): Promise<BridgeClipboard> {
    return this.request('GET', '/clipboard');
  }

  /** Puts a text or a PNG on the fake clipboard as another program would; `{}` empties it. */
  async setClipboard(content: { text?: string; pngB64?: string; concealed?: boolean }): Promise<void> {
    const answer = await this.request<{ ok: boolean; error?: string }>('POST', '/clipboard', content);
    if (!answer.ok) throw new Error(`zilt-bridge POST /clipboard: ${answer.error ?? 'refused'}`);
  }

  /** Stops the event poll; pending commands still answer. */
  close(): void {
    this.closed = true;
    this.abort?.abort();
  }

  private hasListeners(): boolean {
    for (const set of this.listeners.values()) if (set.size > 0) return true;
    return false;
  }

  private async poll(): Promise<void> {
    if (this.polling || this.closed) return;
    this.polling = true;
    try {
      await this.ready;
      while (!this.closed && this.hasListeners()) {
        this.abort = new AbortController();
        let batch: EventBatch;
        try {
          batch = await this.request<EventBatch>(
            'GET',
            `/events?after=${this.cursor}&wait=${POLL_WAIT_MS}`,
            undefined,
            this.abort.signal,
          );
        } catch {
          if (this.closed) break;
          await new Promise((r) => setTimeout(r, RETRY_PAUSE_MS));
          continue;
        }
        this.cursor = batch.next;
        for (const e of batch.events) {
          for (const cb of [...(this.listeners.get(e.event) ?? [])]) {
            try {
              cb({ event: e.event, payload: e.payload });
            } catch (err) {
              console.error('bridge event listener failed', err);
            }
          }
        }
      }
    } finally {
      this.polling = false;
    }
  }

  private async request<T>(method: string, path: string, body?: unknown, signal?: AbortSignal): Promise<T> {
    const init: RequestInit = {
      method,
      headers: { Authorization: `Bearer ${this.token}`, 'Content-Type': 'application/json' },
    };
    if (body !== undefined) init.body = JSON.stringify(body);
    if (signal) init.signal = signal;
    const res = await fetch(this.url + path, init);
    const text = await res.text();
    if (!res.ok) throw new Error(`zilt-bridge ${method} ${path}: ${res.status} ${text}`);
    return JSON.parse(text) as T;
  }
}

// ---- Node-only helpers: start the bridge and the relay as child processes ----

export interface StartedProcess {
  url: string;
  /** What the process wrote to standard error so far. */
  stderr(): string;
  stop(): Promise<void>;
}

export interface StartedBridge extends StartedProcess {
  token: string;
  transport: BridgeTransport;
}

export const bridgeStartLine = /^zilt-bridge listening on (http:\/\/127\.0\.0\.1:\d+) token ([0-9a-f]{64})$/;
export const relayStartLine = /^zilt-relay listening on (http:\/\/\S+)$/;
export const clusterStartLine = /^zilt-relay cluster listening on (http:\/\/\S+)$/;

/** The program from $ZILT_BRIDGE_PATH / $ZILT_RELAY_PATH, else the first build folder of the repository holding it. */
export async function findProgram(name: 'zilt-bridge' | 'zilt-relay'): Promise<string | null> {
  const { existsSync } = await import('node:fs');
  const { fileURLToPath } = await import('node:url');
  const fromEnv = process.env[name === 'zilt-bridge' ? 'ZILT_BRIDGE_PATH' : 'ZILT_RELAY_PATH'];
  if (fromEnv) return existsSync(fromEnv) ? fromEnv : null;
  const root = fileURLToPath(new URL('../../', import.meta.url));
  for (const dir of ['build', 'build-client', 'build-relay']) {
    const candidate = `${root}${dir}/${name}`;
    if (existsSync(candidate)) return candidate;
  }
  return null;
}

async function startProcess(
  program: string,
  args: string[],
  startLine: RegExp,
  limitMs = 10_000,
): Promise<{ match: RegExpMatchArray } & StartedProcess> {
  const { spawn } = await import('node:child_process');
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  child.stderr!.setEncoding('utf8');
  child.stderr!.on('data', (d: string) => {
    err += d;
  });
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  const match = await new Promise<RegExpMatchArray>((resolve, reject) => {
    let out = '';
    let settled = false;
    const timer = setTimeout(() => fail(`no start line within ${limitMs} ms`), limitMs);
    const fail = (why: string) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(new Error(`${program}: ${why}; stderr: ${err}`));
    };
    child.once('error', (e) => fail(e.message));
    child.once('exit', (code) => fail(`exited with ${code}`));
    child.stdout!.setEncoding('utf8');
    child.stdout!.on('data', (d: string) => {
      if (settled) return;
      out += d;
      const nl = out.indexOf('\n');
      if (nl < 0) return;
      const m = out.slice(0, nl).match(startLine);
      if (!m) return fail(`unexpected start line ${JSON.stringify(out.slice(0, nl))}`);
      settled = true;
      clearTimeout(timer);
      resolve(m);
    });
  });
  return {
    match,
    url: match[1]!,
    stderr: () => err,
    stop: async () => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
      child.kill('SIGTERM');
      await exited;
      clearTimeout(timer);
    },
  };
}

/** Starts zilt-bridge with its own Secret Service attribute (or in-memory secrets) and waits until its event cursor is known. */
export async function startBridge(
  opts: { service?: string; memorySecrets?: boolean; program?: string } = {},
): Promise<StartedBridge> {
  const program = opts.program ?? (await findProgram('zilt-bridge'));
  if (!program) throw new Error('zilt-bridge is not built');
  const args = ['--port', '0', '--exit-with-parent'];
  if (opts.service) args.push('--service', opts.service);
  if (opts.memorySecrets) args.push('--memory-secrets');
  const started = await startProcess(program, args, bridgeStartLine);
  const token = started.match[2]!;
  const transport = new BridgeTransport(started.url, token);
  await transport.ready;
  return {
    url: started.url,
    token,
    transport,
    stderr: started.stderr,
    stop: async () => {
      transport.close();
      await started.stop();
    },
  };
}

/** Starts zilt-relay on an ephemeral loopback port. */
export async function startRelay(opts: { args?: string[]; program?: string } = {}): Promise<StartedProcess> {
  const program = opts.program ?? (await findProgram('zilt-relay'));
  if (!program) throw new Error('zilt-relay is not built');
  const { match: _match, ...started } = await startProcess(
    program,
    ['--port', '0', ...(opts.args ?? [])],
    relayStartLine,
  );
  return started;
}

/** Whether scripts/relay-cluster.sh can run here: redis-server and haproxy installed. */
export async function clusterTools(): Promise<boolean> {
  const { execFileSync } = await import('node:child_process');
  try {
    execFileSync('sh', ['-c', 'command -v redis-server && command -v redis-cli && command -v haproxy'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/** Starts scripts/relay-cluster.sh: two zilt-relay instances on one Redis behind HAProxy, on a free loopback port. */
export async function startRelayCluster(opts: { args?: string[] } = {}): Promise<StartedProcess> {
  const { fileURLToPath } = await import('node:url');
  const { dirname } = await import('node:path');
  const relay = await findProgram('zilt-relay');
  if (!relay) throw new Error('zilt-relay is not built');
  const script = fileURLToPath(new URL('../../scripts/relay-cluster.sh', import.meta.url));
  const { match: _match, ...started } = await startProcess(
    script,
    ['--port', '0', '--instances', '2', '--build', dirname(relay), '--', ...(opts.args ?? [])],
    clusterStartLine,
    20_000,
  );
  return started;
}
