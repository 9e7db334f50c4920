// Content keys of what this device just uploaded or placed, so the watcher's
// report of the same content is not sent round again.

import { SUPPRESSION_MS } from './limits';

export class SuppressionList {
  private readonly expiry = new Map<string, number>();

  constructor(private readonly ttlMs: number = SUPPRESSION_MS) {}

  add(key: string, now: number): void {
    this.expiry.set(key, now + this.ttlMs);
    for (const [k, at] of this.expiry) if (at <= now) this.expiry.delete(k);
  }

  has(key: string, now: number): boolean {
    const at = this.expiry.get(key);
    if (at === undefined) return false;
    if (at <= now) {
      this.expiry.delete(key);
      return false;
    }
    return true;
  }

  get size(): number {
    return this.expiry.size;
  }
}
