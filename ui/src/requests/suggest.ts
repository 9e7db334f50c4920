// Turns what is in front of the person into the query sent to the phone.
// Pure: the popup root calls it with the context event's payload.

import type { FrontContext } from '../shared/types';

export type SuggestionSource = 'none' | 'browser-url' | 'browser-title' | 'app';

export interface SiteSuggestion {
  suggestion: string;
  source: SuggestionSource;
}

const ownApp = /^zilt[-_ ]?(desktop|security)?$/i;

// Epiphany (GNOME Web) is a browser only Linux has.
const browserProcess =
  /^(chrome|google chrome( beta| canary| dev)?|msedge|microsoft edge|firefox|brave|brave browser|opera|opera_gx|vivaldi|arc|safari( technology preview)?|shift|librewolf|thorium|chromium|duckduckgo|epiphany)$/i;

const stopWords = new Set([
  'login', 'log', 'in', 'logon', 'signin', 'sign', 'signon', 'signup', 'register', 'auth',
  'authentication', 'sso', 'welcome', 'to', 'the', 'my', 'account', 'accounts', 'home', 'page',
  'portal', 'dashboard', 'secure', 'security', 'access', 'continue', 'with', 'your', 'please', 'and',
  'or', 'mail', 'webmail', 'online', 'app', 'web', 'id', 'user', 'new', 'tab',
]);

const unreadCount = /^\(\d+\)\s*/;
// Matched alone and anchored at the end: each start position fails after a
// few characters, so a title of many blanks stays linear.
const browserName = /(google chrome|microsoft.?edge|mozilla firefox|brave|opera|vivaldi|duckduckgo)$/i;
const suffixSeparators = '-–—|·•';
const tokenSeparators = /[\s\-–—_|·•:,./]+/;

const none = (): SiteSuggestion => ({ suggestion: '', source: 'none' });

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function cleanProcessName(name: string): string {
  return name.replace(/\.exe$/i, '').trim();
}

/** The host of a url (or of a bare host), without scheme, path and one leading "www.". */
function hostOf(url: string): string {
  const withoutScheme = url.replace(/^https?:\/\//i, '');
  const host = withoutScheme.split(/[/?#]/, 1)[0] ?? '';
  return host.replace(/^www\./i, '');
}

/**
 * The title without a trailing " - <browser name>" (any of the separators,
 * blanks on both sides). Written out rather than as one regular expression:
 * "\s+[-|]\s+name\s*$" backtracks quadratically over a long run of blanks.
 */
function withoutBrowserSuffix(title: string): string {
  const trimmed = title.trimEnd();
  const name = browserName.exec(trimmed);
  if (name === null) return title;
  const beforeName = trimmed.slice(0, name.index);
  const separatorEnd = beforeName.trimEnd();
  if (separatorEnd.length === beforeName.length) return title;
  if (!suffixSeparators.includes(separatorEnd.slice(-1)) || separatorEnd.length === 0) return title;
  const beforeSeparator = separatorEnd.slice(0, -1);
  const head = beforeSeparator.trimEnd();
  return head.length === beforeSeparator.length ? title : head;
}

/** The most telling word of a tab title, lower-cased; empty when none is left. */
export function siteFromTitle(title: string): string {
  const rest = withoutBrowserSuffix(text(title).replace(unreadCount, ''));
  const tokens = rest
    .split(tokenSeparators)
    .map((t) => t.trim())
    .filter((t) => t !== '' && !stopWords.has(t.toLowerCase()));
  return (tokens[tokens.length - 1] ?? '').toLowerCase();
}

/** The query to ask the phone for, and where it came from. A missing context counts as empty. */
export function suggestSite(context: Partial<FrontContext> | null | undefined): SiteSuggestion {
  const process = cleanProcessName(text(context?.process));
  if (process === '' || ownApp.test(process)) return none();

  const url = text(context?.url);
  if (url !== '') {
    const host = hostOf(url);
    if (host.includes('.')) return { suggestion: host, source: 'browser-url' };
  }

  if (browserProcess.test(process)) {
    const site = siteFromTitle(text(context?.title));
    return site === '' ? none() : { suggestion: site, source: 'browser-title' };
  }

  return { suggestion: process.toLowerCase(), source: 'app' };
}
