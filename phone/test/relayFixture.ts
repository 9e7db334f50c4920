// Starts the real relay server on a free loopback port when it has been built.

import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

export const relayBinary: string | undefined = [process.env.ZILT_RELAY_BIN, 'build/zilt-relay', 'build-relay/zilt-relay']
  .filter((p): p is string => !!p)
  .map((p) => resolve(root, p))
  .find((p) => existsSync(p));

export interface RunningRelay {
  url: string;
  stop(): Promise<void>;
}

export function startRelay(extraArgs: string[] = []): Promise<RunningRelay> {
  if (!relayBinary) throw new Error('zilt-relay is not built');
  const child: ChildProcess = spawn(relayBinary, ['--port', '0', ...extraArgs], { stdio: ['ignore', 'pipe', 'pipe'] });
  return new Promise((resolveStart, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('zilt-relay did not start: ' + out)), 10_000);
    child.stdout!.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const m = /zilt-relay listening on (\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolveStart({
          url: m[1]!,
          stop: () =>
            new Promise<void>((done) => {
              child.once('exit', () => done());
              child.kill('SIGTERM');
            }),
        });
      }
    });
    child.once('exit', (code) => reject(new Error(`zilt-relay exited with ${code}: ${out}`)));
  });
}
