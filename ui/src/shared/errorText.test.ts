import { describe, expect, it } from 'vitest';
import { errorText } from './errorText';

describe('errorText', () => {
  const cases: [string, unknown, string][] = [
    ['runtime error keeps its message', new Error('boom: relay: x'), 'boom: relay: x'],
    ['text is trimmed', '  command foo not found \n', 'command foo not found'],
    ['relay error loses its layer word', { kind: 'relay', message: 'relay: 401 bad signature' }, '401 bad signature'],
    ['crypto prefix', { kind: 'crypto', message: 'crypto: bad payload: x' }, 'bad payload: x'],
    ['keyring prefix any case', { kind: 'keyring', message: 'KeyRing:   locked ' }, 'locked'],
    ['json prefix on other kind', { kind: 'other', message: 'json: EOF while parsing' }, 'EOF while parsing'],
    ['base64 prefix', { message: 'base64: invalid' }, 'invalid'],
    ['clipboard prefix kept', { kind: 'other', message: 'clipboard: no display' }, 'clipboard: no display'],
    ['word not followed by colon kept', { message: 'relay down' }, 'relay down'],
    ['layer word only at the start', { message: 'x relay: y' }, 'x relay: y'],
    ['blank message falls to text form', { message: '   ' }, '[object Object]'],
    ['non-text message falls to text form', { message: 42 }, '[object Object]'],
    ['null', null, ''],
    ['undefined', undefined, ''],
    ['number', 42, '42'],
  ];
  it.each(cases)('%s', (_name, input, expected) => {
    expect(errorText(input)).toBe(expected);
  });
});
