// Runs the zilt-phone executable as the other test suites do.

import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const phoneBin = resolve(dirname(fileURLToPath(import.meta.url)), '../bin/zilt-phone');

export interface PhoneProcess {
  child: ChildProcessWithoutNullStreams;
  /** Resolves with the first stdout line matching `pattern`. */
  waitForLine(pattern: RegExp, timeoutMs?: number): Promise<RegExpExecArray>;
  exited: Promise<{ code: number | null; stdout: string; stderr: string }>;
  stdout(): string;
}

export function startPhone(args: string[]): PhoneProcess {
  const child = spawn(phoneBin, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  const waiters: (() => void)[] = [];
  child.stdout.on('data', (c: Buffer) => {
    stdout += c.toString();
    waiters.forEach((w) => w());
  });
  child.stderr.on('data', (c: Buffer) => (stderr += c.toString()));
  const exited = new Promise<{ code: number | null; stdout: string; stderr: string }>((done) =>
    child.once('close', (code) => done({ code, stdout, stderr })),
  );
  return {
    child,
    exited,
    stdout: () => stdout,
    waitForLine(pattern, timeoutMs = 20_000) {
      return new Promise((resolveLine, reject) => {
        const check = () => {
          const m = pattern.exec(stdout);
          if (m) {
            clearTimeout(timer);
            resolveLine(m);
          }
        };
        const timer = setTimeout(() => reject(new Error(`no line ${pattern} in: ${stdout} / ${stderr}`)), timeoutMs);
        waiters.push(check);
        void exited.then(() => setTimeout(() => reject(new Error(`zilt-phone exited: ${stdout} / ${stderr}`)), 50));
        check();
      });
    },
  };
}

export async function runPhone(args: string[]) {
  return startPhone(args).exited;
}
