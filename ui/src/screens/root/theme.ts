// The colour theme lives on the document's root element, where the stylesheet
// reads it; "system" leaves the choice to the platform's preference.

export type Theme = 'system' | 'light' | 'dark';

export function applyTheme(theme: string, root: HTMLElement = document.documentElement): void {
  if (theme === 'system') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', theme);
}
