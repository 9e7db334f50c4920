// Credential requests in the UI layer: what to ask for, asking, and the one-time codes.
export { siteFromTitle, suggestSite, type SiteSuggestion, type SuggestionSource } from './suggest';
export type { CredentialResponse, RequestState, RequestStateKind } from './requestState';
export {
  ANSWER_DEADLINE_MS,
  POLL_INTERVAL_MS,
  defaultRequestFlowDeps,
  requestCredential,
  type RequestFlowDeps,
} from './requestFlow';
export { base32Decode, base32Encode } from './base32';
export { totpDefaults, totpNow, type TotpAlgorithm, type TotpConfig, type TotpNow } from './totp';
export { parseOtpauthUri, parseTotpSource } from './otpauth';
export { codeIsExpiring, codeTile, codeWarningSeconds, countdownText, groupCode, type CodeTile } from './codeDisplay';
