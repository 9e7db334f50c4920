/**
 * The relay's routes as the wire list spells them (relay_wire/testdata/wire_names.json), read by
 * the UI's and the phone's wire tests; the relay server and the desktop's client read it too.
 */
import { readFileSync } from 'node:fs';

export interface WireRoute {
  path: string;
  clientLimitMs: number;
  heldClientLimitMs?: number;
  /** Every field a client sends, with example values. */
  body: Record<string, unknown>;
  /** The fields a client may leave out. */
  optional?: Record<string, unknown>;
  /** An answer of the route's shape. */
  answer: Record<string, unknown>;
  /** A put item as a listing answers it, with the fields the relay adds. */
  listed?: Record<string, unknown>;
}

export const wireRoutes: WireRoute[] = JSON.parse(
  readFileSync(new URL('../../relay_wire/testdata/wire_names.json', import.meta.url), 'utf8'),
).routes;

export function wireRoute(path: string): WireRoute {
  const found = wireRoutes.find((r) => r.path === path);
  if (!found) throw new Error(`${path} is not in the wire list`);
  return found;
}
