import type { RequestState } from '../../requests/index';

export const requestTexts = {
  name: 'Zilt',
  linkedTo: 'Linked to ',
  settings: 'Settings',
  reading: 'Checking what you’re on…',
  requestingHeading: 'Approve on your phone',
  cancel: 'Cancel',
  placeholder: 'site or app — e.g. yahoo, github, slack',
  ask: 'Ask my phone',
  recent: 'Recent',
  clipboard: 'Clipboard',
  username: 'Username',
  password: 'Password',
  code: 'Two-factor code',
  empty: '—',
  hidden: '••••••••••',
  copy: 'Copy',
  show: 'Show',
  hide: 'Hide',
  done: 'Done',
  autoCopied: 'Password copied — clears from the clipboard shortly.',
  copied: ' copied — clears shortly.',
  codeCopied: 'Code copied — clears shortly.',
  guessedFromTitle: 'Guessed from the window title',
  readAddresses: 'Read page addresses from browsers',
} as const;

export type StatusTone = 'danger' | 'muted';

/** The status line above the field for the states that have one. */
export function statusLine(state: RequestState): { text: string; tone: StatusTone } | null {
  switch (state.kind) {
    case 'no-master':
      return { text: 'Not linked to a phone.', tone: 'danger' };
    case 'denied':
      return { text: 'Declined on your phone.', tone: 'danger' };
    case 'not-found':
      return { text: `No login for “${state.query}” on your phone.`, tone: 'muted' };
    case 'timeout':
      return { text: 'No response — is Zilt open on your phone?', tone: 'muted' };
    case 'error':
      return { text: state.message, tone: 'danger' };
    case 'input':
      return state.source === 'none' && state.suggestion === ''
        ? { text: 'Type the site or app you need a login for.', tone: 'muted' }
        : null;
    default:
      return null;
  }
}
