// Small line icons for the attribute pills, drawn in the current text colour.
import type { ComponentChildren } from "preact";

function Icon({ children }: { children: ComponentChildren }) {
  return (
    <svg
      class="qa-pill-icon"
      width="12"
      height="12"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      stroke-width="1.5"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

export const PersonIcon = () => (
  <Icon>
    <circle cx="8" cy="5.5" r="2.75" />
    <path d="M2.75 14c.6-2.9 2.7-4.5 5.25-4.5s4.65 1.6 5.25 4.5" />
  </Icon>
);

export const CalendarIcon = () => (
  <Icon>
    <rect x="2.25" y="3.25" width="11.5" height="10.5" rx="2" />
    <path d="M2.25 6.75h11.5M5.5 1.75v3M10.5 1.75v3" />
  </Icon>
);

export const LinesIcon = () => (
  <Icon>
    <path d="M2.5 4h11M2.5 8h11M2.5 12h7" />
  </Icon>
);

export const TagIcon = () => (
  <Icon>
    <path d="M8.6 2.25H13.75V7.4L7.6 13.55a1 1 0 0 1-1.4 0L2.45 9.8a1 1 0 0 1 0-1.4z" />
    <circle cx="11" cy="5" r="0.9" />
  </Icon>
);

export const PaperclipIcon = () => (
  <Icon>
    <path d="M13.5 7.6 8.2 12.9a3.3 3.3 0 0 1-4.7-4.7l5.6-5.6a2.2 2.2 0 0 1 3.1 3.1L6.6 11.3a1.1 1.1 0 0 1-1.6-1.6l5-5" />
  </Icon>
);
