import { describe, expect, it } from 'vitest';
import type { FrontContext } from '../shared/types';
import { siteFromTitle, suggestSite, type SiteSuggestion } from './suggest';

type Ctx = Partial<Omit<FrontContext, 'url'>> & { url?: string | null };

const ctx = (process: string, title = '', url: string | null = ''): Ctx => ({ process, title, url });
const s = (suggestion: string, source: SiteSuggestion['source']): SiteSuggestion => ({ suggestion, source });

describe('suggestSite', () => {
  const cases: [string, Ctx | null | undefined, SiteSuggestion][] = [
    ['browser url wins over the title', ctx('google chrome', 'Anything - GitHub', 'example.com'), s('example.com', 'browser-url')],
    ['url loses scheme, path, query, fragment and one www.', ctx('firefox', '', 'HTTPS://www.Example.COM/login?x=1#top'), s('Example.COM', 'browser-url')],
    ['only one www. is removed', ctx('firefox', '', 'http://www.www.example.com'), s('www.example.com', 'browser-url')],
    ['query right after the host', ctx('firefox', '', 'example.org?a=b'), s('example.org', 'browser-url')],
    ['url without a dot falls to the title', ctx('chromium', 'Dashboard - GitHub', 'http://localhost:3000/x'), s('github', 'browser-title')],
    ['null url falls to the title', ctx('brave', 'Example', null), s('example', 'browser-title')],
    ['url rule applies to any process', ctx('Terminal', '', 'example.net'), s('example.net', 'browser-url')],
    ['unread count and browser suffix', ctx('google chrome', '(3) Inbox - Mail Example - Google Chrome'), s('example', 'browser-title')],
    ['stop words dropped', ctx('safari', 'Sign in to Example · Example'), s('example', 'browser-title')],
    ['title of stop words only', ctx('safari', 'Welcome'), s('', 'none')],
    ['empty title', ctx('google chrome', ''), s('', 'none')],
    ['firefox with an empty title', ctx('firefox', ''), s('', 'none')],
    ['browser names of other platforms', ctx('msedge.exe', 'Example — Microsoft Edge'), s('example', 'browser-title')],
    ['browser name with a variant', ctx('Google Chrome Canary', 'Bank'), s('bank', 'browser-title')],
    ['safari technology preview', ctx('Safari Technology Preview', 'Bank'), s('bank', 'browser-title')],
    ['unknown app by its lower-cased name', ctx('Terminal', 'bash'), s('terminal', 'app')],
    ['.exe removed in any case', ctx('Slack.EXE'), s('slack', 'app')],
    ['.exe removed before trimming', ctx('  Slack.exe'), s('slack', 'app')],
    ['app names are not title-parsed', ctx('KeePass', 'Login - Example'), s('keepass', 'app')],
    ['this app in front', ctx('zilt security'), s('', 'none')],
    ['this app, other spellings', ctx('Zilt-Desktop.exe'), s('', 'none')],
    ['this app, bare name', ctx('ZILT'), s('', 'none')],
    ['another app starting with zilt', ctx('zilt helper'), s('zilt helper', 'app')],
    ['empty process', ctx('', 'Example', ''), s('', 'none')],
    ['blank process', ctx('   ', 'Example', 'example.com'), s('', 'none')],
    ['missing context', null, s('', 'none')],
    ['context without fields', {}, s('', 'none')],
    ['fields of the wrong type', { process: 42, title: {}, url: ['x.y'] } as unknown as Ctx, s('', 'none')],
    ['browser with a title of the wrong type', { process: 'firefox', title: 7 } as unknown as Ctx, s('', 'none')],
  ];
  it.each(cases)('%s', (_name, input, expected) => {
    expect(suggestSite(input as FrontContext | null)).toEqual(expected);
  });

  // The names the Linux front-app readers give each browser of their table.
  it.each(['firefox', 'librewolf', 'chromium', 'google chrome', 'google chrome beta', 'google chrome dev', 'brave browser', 'microsoft edge', 'vivaldi', 'opera', 'thorium', 'epiphany'])(
    'the Linux browser %s is a browser',
    (process) => {
      expect(suggestSite(ctx(process, 'Sign in · Example Bank') as FrontContext)).toEqual(s('bank', 'browser-title'));
      expect(suggestSite(ctx(process, 'Sign in · Example Bank', '127.0.0.1:8443') as FrontContext)).toEqual(s('127.0.0.1:8443', 'browser-url'));
    },
  );
});

describe('siteFromTitle', () => {
  const cases: [string, string, string][] = [
    ['unread count with trailing blanks', '(12)   Example', 'example'],
    ['unread count only at the start', 'Example (3)', '(3)'],
    ['only one browser suffix goes', 'Vivaldi - Brave - Google Chrome', 'brave'],
    ['suffix needs blanks around the separator', 'Example-Google Chrome', 'chrome'],
    ['edge with any one character between', 'Example | Microsoft-Edge', 'example'],
    ['suffix names in any case', 'Example • mozilla firefox  ', 'example'],
    ['every separator splits', 'a_b|c·d•e:f,g.h/Zeta–Eta—Bank', 'bank'],
    ['stop words in any case', 'Bank LOGIN Page', 'bank'],
    ['empty', '', ''],
    ['only separators', ' - | / ', ''],
    ['not a text', null as unknown as string, ''],
    ['separator without a blank before it', 'Example- Google Chrome', 'chrome'],
    ['blanks but no separator', 'Example   Google Chrome', 'chrome'],
    ['nothing before the suffix', ' - Google Chrome', ''],
  ];
  it.each(cases)('%s', (_name, title, expected) => {
    expect(siteFromTitle(title)).toBe(expected);
  });

  // The suffix rule used to backtrack over runs of blanks: 200,000 of them
  // took minutes, far past the test's time limit; in linear time it is instant.
  it.each([
    ['non-breaking spaces', 'Bank' + '\u00a0'.repeat(200_000) + 'x', 'x'],
    ['blanks before a separator', 'Bank' + ' '.repeat(200_000) + '- Example', 'example'],
    ['blanks before a browser name', 'Bank -' + ' '.repeat(200_000) + 'Google Chrome', 'bank'],
  ])('a long run of %s stays linear', (_name, title, expected) => {
    expect(siteFromTitle(title)).toBe(expected);
  });
});
