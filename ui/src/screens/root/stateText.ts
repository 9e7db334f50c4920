// One plain line per request state, for the panel until the request screen
// draws them. Never includes the password.

import type { RequestState } from '../../requests/index';

export function stateText(state: RequestState): string {
  switch (state.kind) {
    case 'idle':
      return 'Ready';
    case 'reading':
      return 'Reading the front app…';
    case 'input':
      return state.suggestion === '' ? 'Type a site or app' : `Suggested: ${state.suggestion}`;
    case 'no-master':
      return 'Not linked to a phone.';
    case 'requesting':
      return `Asking your phone for ${state.query}…`;
    case 'approved': {
      const user = typeof state.cred.username === 'string' && state.cred.username !== '' ? ` as ${state.cred.username}` : '';
      const copied = state.autoCopied ? ', password copied' : '';
      return `Approved: ${state.query}${user}${copied}`;
    }
    case 'denied':
      return `Declined on your phone: ${state.query}`;
    case 'not-found':
      return `No login for ${state.query} on your phone`;
    case 'timeout':
      return `No response for ${state.query}`;
    case 'error':
      return state.message;
  }
}
