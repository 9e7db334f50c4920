import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { credentialAnswer } from '../src/serve';
import { findLogin, loadVault, parseVault } from '../src/vault';

const vault = parseVault(
  JSON.stringify([
    { match: 'github.com', title: 'GitHub', username: 'ada', password: 'pw1', totp: 'JBSWY3DPEHPK3PXP' },
    { match: 'git', title: 'Plain git', username: 'bob', password: 'pw2' },
    { match: 'mail.example.org', title: 'Work Mail', username: 'carol', password: 'pw3' },
  ]),
);

describe('findLogin', () => {
  it.each([
    ['GIT', 'bob'], // equality wins over an earlier containing entry
    ['hub', 'ada'], // contained in match
    ['work', 'carol'], // contained in title, ignoring case
    ['  github.com ', 'ada'],
    ['gitlab.com', undefined],
    ['   ', undefined],
  ])('%j → %s', (query, username) => {
    expect(findLogin(vault, query)?.username).toBe(username);
  });
});

describe('credentialAnswer', () => {
  it.each([
    ['approve', { query: 'github.com' }, { ok: true, username: 'ada', password: 'pw1', title: 'GitHub', totp: 'JBSWY3DPEHPK3PXP' }],
    ['approve', { query: 'git' }, { ok: true, username: 'bob', password: 'pw2', title: 'Plain git' }],
    ['approve', { query: 'nothing' }, { ok: false, error: 'not-found' }],
    ['approve', { query: 7 }, { ok: false, error: 'not-found' }],
    ['approve', null, { ok: false, error: 'not-found' }],
    ['deny', { query: 'github.com' }, { ok: false, error: 'denied' }],
    ['not-found', { query: 'github.com' }, { ok: false, error: 'not-found' }],
    ['ignore', { query: 'github.com' }, null],
  ] as const)('%s %j', (policy, payload, expected) => {
    expect(credentialAnswer(vault, policy, payload)).toEqual(expected);
  });
});

describe('loading a vault', () => {
  const dir = mkdtempSync(join(tmpdir(), 'zilt-vault-'));
  it.each([
    ['[{"match":"a"}', /is not valid JSON/],
    ['{"match":"a"}', /must be a JSON array of logins/],
    ['[{"title":"x"}]', /entry 0 has no match/],
    ['[{"match":"a","password":5}]', /entry 0 has a password that is not text/],
    ['["a"]', /entry 0 is not an object/],
  ])('refuses %s', (text, message) => {
    const file = join(dir, 'v.json');
    writeFileSync(file, text);
    expect(() => loadVault(file)).toThrow(message);
  });

  it('names an unreadable file', () => {
    expect(() => loadVault(join(dir, 'missing.json'))).toThrow(/cannot read vault .*missing.json: ENOENT/);
  });
});
