// What explains a failed end-to-end case: the standard error of the programs
// under test, printed with the failure, and a picture of the screen at that
// moment, kept among the test artifacts.
import { beforeEach } from 'vitest';

export interface FailureReport {
  /** Each program's standard error so far, by the name the output gives it ("zilt-desktop"). */
  logs: Record<string, string | undefined>;
  /** Saves the screen under a name of its own and returns the file kept, where the suite has a screen. */
  screenshot?(name: string): string;
}

const slug = (name: string) =>
  name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-|-$/g, '')
    .slice(0, 60);

/** For every case of the enclosing suite that fails, prints the logs `report` names and keeps a screenshot. */
export function reportFailures(report: () => FailureReport): void {
  beforeEach(({ task, onTestFailed }) => {
    onTestFailed(() => {
      const { logs, screenshot } = report();
      let picture: string;
      try {
        picture = screenshot ? `the screen then: ${screenshot(`failed-${slug(task.name)}`)}` : '';
      } catch (err) {
        picture = `no screenshot: ${String(err)}`;
      }
      const parts = Object.entries(logs).map(([program, text]) => `${program}'s standard error:\n${text?.trim() || '(nothing)'}`);
      console.error([`"${task.name}" failed.`, ...parts, picture].filter(Boolean).join('\n'));
    });
  });
}
