// Command-line grammar: global options, then one subcommand with its own.

import { POLICIES, type Policy } from './serve';

export const DEFAULT_RELAY = 'http://127.0.0.1:3100';
export const DEFAULT_STATE = 'zilt-phone-state.json';

export const USAGE = `Usage: zilt-phone [--relay URL] [--state FILE] COMMAND [OPTIONS]

A phone simulator in the master role, for tests and demos.

Global options (before the command):
  --relay URL     relay server base URL (default ${DEFAULT_RELAY})
  --state FILE    state file with this phone's device key, paired desktops
                  and clip group; created on first use (default ./${DEFAULT_STATE})
  -h, --help      show this help

Commands:
  pair CODE [--ask] [--protocol 1|2]
      Pair with the desktop showing CODE: its QR text "ZILT-PAIR2:..." pairs
      by protocol 2 (the desktop's commitment in the QR is checked); a typed
      code (abcd-efgh) or "ZILT-PAIR:..." pairs by protocol 1. With
      --protocol 1 the phone knows only protocol 1 and refuses a "ZILT-PAIR2:"
      text as an older phone would. Prints "Pairing protocol: N" and
      "Comparison code: NNNNNN" and stores the session in the state file at
      once; with --ask, asks "y/n" first and stores nothing on "n".
  serve --vault VAULT [--policy approve|deny|not-found|ignore] [--delay-ms N]
      Answer the paired desktops until stopped (Ctrl+C): "ping" with "pong",
      "credential-request" from VAULT, a JSON array of
      {"match", "title", "username", "password", "totp"}; a query matches an
      entry equal to its "match" (ignoring case) or contained in its "match"
      or "title". No match answers not-found. --delay-ms waits before answering.
  clip-key [--rotate]
      Create the clipboard group (or, with --rotate, give it a new key with a
      larger epoch) and send the key to every paired desktop. Prints
      "group GROUPID epoch N".

Errors print one line on standard error and exit non-zero.
`;

export class UsageError extends Error {}

export type Command =
  | { name: 'help' }
  | { name: 'pair'; code: string; ask: boolean; protocol: 1 | 2 }
  | { name: 'serve'; vault: string; policy: Policy; delayMs: number }
  | { name: 'clip-key'; rotate: boolean };

export interface Invocation {
  relay: string;
  state: string;
  command: Command;
}

/** Splits "--opt=value" and "--opt value"; flags never take a value. */
function takeOptions(args: string[], withValue: string[], flags: string[]) {
  const values = new Map<string, string>();
  const set = new Set<string>();
  const rest: string[] = [];
  for (let i = 0; i < args.length; i++) {
    const arg = args[i]!;
    const [name, inline] = arg.startsWith('--') && arg.includes('=') ? [arg.slice(0, arg.indexOf('=')), arg.slice(arg.indexOf('=') + 1)] : [arg, undefined];
    if (withValue.includes(name)) {
      const value = inline ?? args[++i];
      if (value === undefined) throw new UsageError(`${name} needs a value`);
      values.set(name, value);
    } else if (flags.includes(name) && inline === undefined) {
      set.add(name);
    } else if (arg.startsWith('-') && arg !== '-') {
      throw new UsageError(`unknown option ${name}`);
    } else {
      rest.push(arg);
    }
  }
  return { values, set, rest };
}

function relayUrl(text: string): string {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw new UsageError(`--relay is not a URL: ${text}`);
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') throw new UsageError('--relay must be an http or https URL');
  return text;
}

export function parseArgs(argv: string[]): Invocation {
  if (argv.includes('--help') || argv.includes('-h') || argv[0] === 'help') {
    return { relay: DEFAULT_RELAY, state: DEFAULT_STATE, command: { name: 'help' } };
  }
  // Global options end at the first word that is not one of them.
  let i = 0;
  const globals = new Map<string, string>();
  while (i < argv.length && argv[i]!.startsWith('-')) {
    const arg = argv[i]!;
    const eq = arg.indexOf('=');
    const name = eq >= 0 ? arg.slice(0, eq) : arg;
    if (name !== '--relay' && name !== '--state') throw new UsageError(`unknown option ${name}`);
    const value = eq >= 0 ? arg.slice(eq + 1) : argv[++i];
    if (value === undefined || value === '') throw new UsageError(`${name} needs a value`);
    globals.set(name, value);
    i++;
  }
  const sub = argv[i];
  if (sub === undefined) throw new UsageError('no command given (try --help)');
  const args = argv.slice(i + 1);
  const relay = relayUrl(globals.get('--relay') ?? DEFAULT_RELAY);
  const state = globals.get('--state') ?? DEFAULT_STATE;

  switch (sub) {
    case 'pair': {
      const { values, set, rest } = takeOptions(args, ['--protocol'], ['--ask']);
      if (rest.length !== 1) throw new UsageError('pair takes exactly one CODE');
      const protocol = values.get('--protocol') ?? '2';
      if (protocol !== '1' && protocol !== '2') throw new UsageError('--protocol must be 1 or 2');
      return { relay, state, command: { name: 'pair', code: rest[0]!, ask: set.has('--ask'), protocol: protocol === '1' ? 1 : 2 } };
    }
    case 'serve': {
      const { values, rest } = takeOptions(args, ['--vault', '--policy', '--delay-ms'], []);
      if (rest.length) throw new UsageError(`serve takes no argument ${rest[0]}`);
      const vault = values.get('--vault');
      if (!vault) throw new UsageError('serve needs --vault VAULT');
      const policy = (values.get('--policy') ?? 'approve') as Policy;
      if (!POLICIES.includes(policy)) throw new UsageError(`--policy must be one of ${POLICIES.join(', ')}`);
      const delayText = values.get('--delay-ms') ?? '0';
      if (!/^\d+$/.test(delayText)) throw new UsageError('--delay-ms must be a whole number of milliseconds');
      return { relay, state, command: { name: 'serve', vault, policy, delayMs: Number(delayText) } };
    }
    case 'clip-key': {
      const { set, rest } = takeOptions(args, [], ['--rotate']);
      if (rest.length) throw new UsageError(`clip-key takes no argument ${rest[0]}`);
      return { relay, state, command: { name: 'clip-key', rotate: set.has('--rotate') } };
    }
    default:
      throw new UsageError(`unknown command ${JSON.stringify(sub)} (try --help)`);
  }
}
