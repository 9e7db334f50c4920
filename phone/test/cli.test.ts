import { describe, expect, it } from 'vitest';
import { parseArgs } from '../src/cli';
import { runPhone } from './phoneProcess';

describe('parseArgs', () => {
  it.each([
    [['--relay', 'http://r', '--state', 's.json', 'pair', 'abcd-efgh'], { relay: 'http://r', state: 's.json', command: { name: 'pair', code: 'abcd-efgh', ask: false } }],
    [['--relay=http://r/', 'pair', '--ask', 'ZILT-PAIR:ABCDEFGH'], { relay: 'http://r/', command: { name: 'pair', code: 'ZILT-PAIR:ABCDEFGH', ask: true, protocol: 2 } }],
    [['pair', '--protocol', '1', 'abcd-efgh'], { command: { name: 'pair', code: 'abcd-efgh', ask: false, protocol: 1 } }],
    [['pair', 'abcd-efgh', '--protocol=2'], { command: { name: 'pair', protocol: 2 } }],
    [['serve', '--vault', 'v.json'], { command: { name: 'serve', vault: 'v.json', policy: 'approve', delayMs: 0 } }],
    [['serve', '--vault=v.json', '--policy', 'not-found', '--delay-ms', '1500'], { command: { name: 'serve', vault: 'v.json', policy: 'not-found', delayMs: 1500 } }],
    [['clip-key', '--rotate'], { command: { name: 'clip-key', rotate: true } }],
    [['clip-key'], { command: { name: 'clip-key', rotate: false } }],
    [['serve', '--help'], { command: { name: 'help' } }],
  ])('reads %j', (argv, expected) => {
    expect(parseArgs(argv)).toMatchObject(expected);
  });

  it.each([
    [[], 'no command given (try --help)'],
    [['frobnicate'], 'unknown command "frobnicate" (try --help)'],
    [['--verbose', 'pair', 'x'], 'unknown option --verbose'],
    [['--relay'], '--relay needs a value'],
    [['--relay', 'ftp://x', 'pair', 'c'], '--relay must be an http or https URL'],
    [['--relay', 'not a url', 'pair', 'c'], '--relay is not a URL: not a url'],
    [['pair'], 'pair takes exactly one CODE'],
    [['pair', 'a', 'b'], 'pair takes exactly one CODE'],
    [['pair', 'a', '--protocol', '3'], '--protocol must be 1 or 2'],
    [['pair', 'a', '--protocol'], '--protocol needs a value'],
    [['serve'], 'serve needs --vault VAULT'],
    [['serve', '--vault', 'v', '--policy', 'maybe'], '--policy must be one of approve, deny, not-found, ignore'],
    [['serve', '--vault', 'v', '--delay-ms', '-5'], '--delay-ms must be a whole number of milliseconds'],
    [['serve', '--vault', 'v', '--delay-ms'], '--delay-ms needs a value'],
    [['clip-key', '--rotate=yes'], 'unknown option --rotate'],
    [['pair', 'code', '--relay', 'http://x'], 'unknown option --relay'],
  ])('refuses %j', (argv, message) => {
    expect(() => parseArgs(argv)).toThrow(message);
  });
});

describe('the executable', () => {
  it('prints its help and exits 0', async () => {
    const { code, stdout } = await runPhone(['--help']);
    expect(code).toBe(0);
    expect(stdout).toMatch(/^Usage: zilt-phone /);
    for (const word of ['pair CODE', 'serve --vault', 'clip-key [--rotate]', '--relay URL', '--state FILE']) expect(stdout).toContain(word);
  });

  it.each([
    [['bogus'], 2, 'zilt-phone: unknown command "bogus" (try --help)\n'],
    [['--state', '/nonexistent-dir/s.json', 'clip-key'], 1, /^zilt-phone: cannot write state file \/nonexistent-dir\/s.json: .*\n$/],
  ])('fails on %j with one line', async (args, exit, line) => {
    const { code, stderr, stdout } = await runPhone(args);
    expect(code).toBe(exit);
    expect(stdout).toBe('');
    if (typeof line === 'string') expect(stderr).toBe(line);
    else expect(stderr).toMatch(line);
  });
});
