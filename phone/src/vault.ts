// The logins the simulated phone hands out.

import { readFileSync } from 'node:fs';

export interface VaultEntry {
  match: string;
  title?: string;
  username?: string;
  password?: string;
  totp?: string;
}

const FIELDS = ['match', 'title', 'username', 'password', 'totp'] as const;

export function parseVault(text: string, name = 'vault'): VaultEntry[] {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error(`${name} is not valid JSON`);
  }
  if (!Array.isArray(value)) throw new Error(`${name} must be a JSON array of logins`);
  return value.map((item, i) => {
    if (!item || typeof item !== 'object' || Array.isArray(item)) throw new Error(`${name}: entry ${i} is not an object`);
    const entry: Record<string, string> = {};
    for (const field of FIELDS) {
      const v = (item as Record<string, unknown>)[field];
      if (v === undefined || v === null) continue;
      if (typeof v !== 'string') throw new Error(`${name}: entry ${i} has a ${field} that is not text`);
      entry[field] = v;
    }
    if (!entry.match) throw new Error(`${name}: entry ${i} has no match`);
    return entry as unknown as VaultEntry;
  });
}

export function loadVault(path: string): VaultEntry[] {
  let text: string;
  try {
    text = readFileSync(path, 'utf8');
  } catch (err) {
    throw new Error(`cannot read vault ${path}: ${(err as NodeJS.ErrnoException).code ?? (err as Error).message}`, { cause: err });
  }
  return parseVault(text, `vault ${path}`);
}

/**
 * The login for a query: one whose `match` equals it ignoring case wins;
 * otherwise the first whose `match` or `title` contains it (ignoring case).
 */
export function findLogin(vault: VaultEntry[], query: string): VaultEntry | undefined {
  const q = query.trim().toLowerCase();
  if (!q) return undefined;
  return (
    vault.find((e) => e.match.toLowerCase() === q) ??
    vault.find((e) => e.match.toLowerCase().includes(q) || (e.title ?? '').toLowerCase().includes(q))
  );
}
