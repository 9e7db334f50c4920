// Item ids: "d-", the time in base 36, "-", up to six random base-36 digits.

export function newItemId(now: number, fraction: number = Math.random()): string {
  const digits = fraction.toString(36);
  const point = digits.indexOf('.');
  const random = point < 0 ? '' : digits.slice(point + 1, point + 7);
  return `d-${Math.trunc(now).toString(36)}-${random}`;
}
