// Texts other programs send, and what this reading makes of them: shared by the
// tests of the script codec and of the engine's own.

/** [case, text, the bytes as Latin-1 characters] */
export const base64DecodeCases: ReadonlyArray<readonly [string, string, string]> = [
  ['standard with padding', 'aGVsbG8=', 'hello'],
  ['missing padding', 'aGVsbG8', 'hello'],
  ['one padding character short', 'aGk=', 'hi'],
  ['two characters, unpadded', 'QQ', 'A'],
  ['trailing bits that fill no byte', 'QR', 'A'],
  ['a lone last character', 'aGVsbG8hQ', 'hello!'],
  ['stops at the first "="', 'aGk=aGVsbG8=', 'hi'],
  ['padding cut short', 'QQ=', 'A'],
  ['line breaks and spaces', 'aG V\nsb\r\nG8=', 'hello'],
  ['skips characters of neither alphabet', 'aG V\nsb*G8=', 'hello'],
  ['url-safe letters read as + and /', '-_-_', '\u00fb\u00ff\u00bf'],
  ['empty', '', ''],
];

/** Every tail length and every byte value. */
export const base64EncodeCases: ReadonlyArray<readonly [string, number[]]> = [
  ['no bytes', []],
  ['one byte', [1]],
  ['two bytes', [1, 2]],
  ['the characters + and /', [0xfb, 0xff, 0xbf]],
  ['every byte value', Array.from({ length: 256 }, (_, i) => i)],
];
