/**
 * `make test` and CI set ZILT_REQUIRE_ALL (CI also sets CI): there a suite that cannot run here
 * (a program not built, a tool not installed, no display or Secret Service) fails instead of
 * being skipped, so a green run means every suite ran. `make check` and a bare `npx vitest` skip.
 */
export const requireAll = !!(process.env.ZILT_REQUIRE_ALL || process.env.CI);

/** Throws, where everything is required, when `ready` is false; returns `ready` for `skipIf`. */
export function required(ready: boolean, why: string): boolean {
  if (!ready && requireAll) throw new Error(`${why} (ZILT_REQUIRE_ALL is set, so this is a failure, not a skip)`);
  return ready;
}
