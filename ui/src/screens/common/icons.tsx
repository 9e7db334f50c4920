// The popup's drawn marks: the logo (the tray icon's safe dial), the header
// icons and the spinner. Decorative: each sits beside a text or a title.

export function Logo() {
  return (
    <svg class="logo" viewBox="0 0 64 64" width="28" height="28" aria-hidden="true">
      <defs>
        <linearGradient id="logo-body" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stop-color="#21335c" />
          <stop offset="1" stop-color="#0f1a36" />
        </linearGradient>
      </defs>
      <rect x="2" y="2" width="60" height="60" rx="13" fill="url(#logo-body)" />
      <circle cx="32" cy="32" r="20" fill="#cca152" />
      <g stroke="#0f1a36" stroke-width="2">
        {Array.from({ length: 12 }, (_, i) => {
          const a = (i * Math.PI) / 6;
          return (
            <line
              key={i}
              x1={32 + 16 * Math.cos(a)}
              y1={32 + 16 * Math.sin(a)}
              x2={32 + 19 * Math.cos(a)}
              y2={32 + 19 * Math.sin(a)}
            />
          );
        })}
      </g>
      <circle cx="32" cy="32" r="12" fill="#8c692e" />
      <path d="M24 40L40 24" stroke="#cca152" stroke-width="4" stroke-linecap="round" />
      <circle cx="32" cy="32" r="3.5" fill="#cca152" />
    </svg>
  );
}

export function GearIcon() {
  return (
    <svg viewBox="0 0 20 20" width="18" height="18" aria-hidden="true" class="icon">
      <path d="M10 12.6a2.6 2.6 0 1 0 0-5.2 2.6 2.6 0 0 0 0 5.2Z" />
      <path d="M16.2 12.1a1.3 1.3 0 0 0 .26 1.43l.05.05a1.58 1.58 0 1 1-2.23 2.23l-.05-.05a1.3 1.3 0 0 0-1.43-.26 1.3 1.3 0 0 0-.79 1.19v.14a1.58 1.58 0 1 1-3.16 0v-.07a1.3 1.3 0 0 0-.85-1.19 1.3 1.3 0 0 0-1.43.26l-.05.05a1.58 1.58 0 1 1-2.23-2.23l.05-.05a1.3 1.3 0 0 0 .26-1.43 1.3 1.3 0 0 0-1.19-.79h-.14a1.58 1.58 0 1 1 0-3.16h.07a1.3 1.3 0 0 0 1.19-.85 1.3 1.3 0 0 0-.26-1.43l-.05-.05a1.58 1.58 0 1 1 2.23-2.23l.05.05a1.3 1.3 0 0 0 1.43.26h.06a1.3 1.3 0 0 0 .79-1.19v-.14a1.58 1.58 0 1 1 3.16 0v.07a1.3 1.3 0 0 0 .79 1.19 1.3 1.3 0 0 0 1.43-.26l.05-.05a1.58 1.58 0 1 1 2.23 2.23l-.05.05a1.3 1.3 0 0 0-.26 1.43v.06a1.3 1.3 0 0 0 1.19.79h.14a1.58 1.58 0 1 1 0 3.16h-.07a1.3 1.3 0 0 0-1.19.79Z" />
    </svg>
  );
}

export function BackIcon() {
  return (
    <svg viewBox="0 0 20 20" width="18" height="18" aria-hidden="true" class="icon">
      <path d="M12.5 4.5L7 10l5.5 5.5" />
    </svg>
  );
}

export function Spinner({ large = false }: { large?: boolean }) {
  return <span class={large ? 'spinner large' : 'spinner'} aria-hidden="true" />;
}
