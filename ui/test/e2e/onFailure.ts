// What explains a failed end-to-end case: the standard error of the program
// under test, printed with the failure, and a picture of the screen at that
// moment, kept among the test artifacts.
import { beforeEach } from 'vitest';

export interface FailureReport {
  /** Who wrote the log, as the output names it ("zilt-desktop"). */
  program: string;
  /** The program's standard error so far. */
  stderr(): string;
  /** Saves the screen under a name of its own and returns the file, where the suite has a screen. */
  screenshot?(name: string): string;
}

const slug = (name: string) =>
  name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-|-$/g, '')
    .slice(0, 60);

/** For every case of the enclosing suite that fails, prints `report`'s log and keeps a screenshot. */
export function reportFailures(report: () => FailureReport): void {
  beforeEach(({ task, onTestFailed }) => {
    onTestFailed(() => {
      const { program, stderr, screenshot } = report();
      let picture: string;
      try {
        picture = screenshot ? `\nthe screen then: ${screenshot(`failed-${slug(task.name)}`)}` : '';
      } catch (err) {
        picture = `\nno screenshot: ${String(err)}`;
      }
      console.error(`"${task.name}" failed; ${program}'s standard error:\n${stderr() || '(nothing)'}${picture}`);
    });
  });
}
