// Scripts run in the web engine that runs the desktop app's page: WebKitGTK,
// through build/webview_script_host (tests/tools), which needs an X display.
// The script is bundled with the UI's bundler and reports by leaving JSON in
// `window.pageResult`, then setting any title.

import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';

const repoDir = resolve(__dirname, '../../..');

/** $ZILT_WEBVIEW_HOST_PATH, else the first build folder of the repository holding the host. */
export function findScriptHost(): string | null {
  const fromEnv = process.env.ZILT_WEBVIEW_HOST_PATH;
  if (fromEnv) return existsSync(fromEnv) ? fromEnv : null;
  for (const dir of ['build', 'build-client']) {
    const candidate = join(repoDir, dir, 'webview_script_host');
    if (existsSync(candidate)) return candidate;
  }
  return null;
}

/** One script file of `entry` and everything it imports. */
export async function bundlePage(entry: string): Promise<string> {
  const out = mkdtempSync(join(tmpdir(), 'webkit-page-'));
  await build({
    configFile: false,
    logLevel: 'warn',
    build: {
      outDir: out,
      emptyOutDir: true,
      lib: { entry, formats: ['iife'], name: 'page', fileName: () => 'page.js' },
    },
  });
  const file = readdirSync(out).find((f) => f.endsWith('.js'));
  if (!file) throw new Error('the bundler wrote no script');
  return join(out, file);
}

/** Runs the bundled script in a fresh web view; `env` adds to this process's environment. */
export function runPage(host: string, script: string, env: Record<string, string> = {}): Promise<unknown> {
  return new Promise((resolvePage, reject) => {
    execFile(host, [script], { env: { ...process.env, ...env }, encoding: 'utf8', timeout: 90_000 }, (err, stdout, stderr) => {
      if (err) return reject(new Error(`${host} failed: ${err.message}\n${stderr}`));
      try {
        resolvePage(JSON.parse(stdout.trim()));
      } catch {
        reject(new Error(`the page's result is not JSON: ${stdout.slice(0, 200)}`));
      }
    });
  });
}
