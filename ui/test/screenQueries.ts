// Reading the rendered popup the way a person sees it, for component tests.

/** "pairing", "request" or "settings"; empty while the panel is blank. */
export function screenKind(): string {
  const screen = document.querySelector('.panel .screen');
  return screen ? [...screen.classList].find((c) => c !== 'screen') ?? '' : '';
}

/** The line the request screen shows for its state: status, waiting text or the approved login's title. */
export function requestLine(): string {
  const body = document.querySelector('.screen.request .body');
  if (!body) return '';
  const line = body.querySelector('.status, .waiting, .approved .cred-title');
  return line?.textContent ?? '';
}

export const queryField = () => document.querySelector<HTMLInputElement>('input[name=query]');

export function button(name: string): HTMLButtonElement {
  const found = [...document.querySelectorAll<HTMLButtonElement>('button')].find(
    (b) => b.textContent === name || b.title === name || b.getAttribute('aria-label') === name,
  );
  if (!found) throw new Error(`no button "${name}" in: ${document.body.textContent}`);
  return found;
}
