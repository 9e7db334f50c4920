import { lstatSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { loadState, saveState, StateError } from '../src/state';

describe('the state file', () => {
  let dir: string;
  let path: string;
  let victim: string;

  beforeEach(() => {
    dir = mkdtempSync(join(tmpdir(), 'zilt-phone-state-'));
    path = join(dir, 'phone.json');
    victim = join(dir, 'victim');
    writeFileSync(victim, 'untouched\n');
  });
  afterEach(() => rmSync(dir, { recursive: true, force: true }));

  it('is created private, reads back, and leaves no temporary file behind', async () => {
    const made = await loadState(path);
    expect(lstatSync(path).mode & 0o777).toBe(0o600);
    expect(readdirSync(dir).sort()).toEqual(['phone.json', 'victim']);
    const again = await loadState(path);
    expect(again.deviceKey).toEqual(made.deviceKey);
  });

  // Another user of a shared folder plants links where a save might write.
  it.each([
    ['the temporary name a save by this process would once have used', () => `.phone.json.${process.pid}.tmp`],
    ['the state file itself', () => 'phone.json'],
  ])('never writes through a link at %s', async (_where, name) => {
    const state = await loadState(join(dir, 'seed.json'));
    rmSync(join(dir, 'seed.json'));
    symlinkSync(victim, join(dir, name()));
    saveState(path, state);
    expect(readFileSync(victim, 'utf8')).toBe('untouched\n');
    expect(lstatSync(path).isSymbolicLink()).toBe(false);
    expect(JSON.parse(readFileSync(path, 'utf8')).deviceKey).toEqual(state.deviceKey);
  });

  it('reports a folder it cannot write into and leaves nothing behind', async () => {
    const state = await loadState(path);
    const missing = join(dir, 'gone', 'phone.json');
    expect(() => saveState(missing, state)).toThrow(StateError);
    expect(() => saveState(missing, state)).toThrow(/cannot write state file/);
    expect(readdirSync(dir).sort()).toEqual(['phone.json', 'victim']);
  });
});
