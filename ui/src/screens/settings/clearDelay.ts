// The clear-delay field keeps the leading digits of what was typed ("12s"
// is 12); anything that is not a positive number changes nothing.

export function parseClearDelay(text: string): number | null {
  const n = Number.parseInt(text, 10);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}
