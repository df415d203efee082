// What a window says to a screen reader: one polite region for progress and
// results, one assertive region for errors. Each message is numbered so that
// the same text said twice is announced twice.
import { signal, type ReadonlySignal } from "@preact/signals";

export type Urgency = "polite" | "assertive";

export interface Spoken {
  text: string;
  /** Grows with every message; the region redraws its text under this key. */
  seq: number;
}

export interface LiveRegions {
  readonly polite: ReadonlySignal<Spoken>;
  readonly assertive: ReadonlySignal<Spoken>;
  /** Announces `text`; an empty text says nothing. */
  say(text: string, urgency?: Urgency): void;
}

export function createLiveRegions(): LiveRegions {
  const polite = signal<Spoken>({ text: "", seq: 0 });
  const assertive = signal<Spoken>({ text: "", seq: 0 });
  let seq = 0;
  return {
    polite,
    assertive,
    say(text, urgency = "polite") {
      if (text === "") return;
      (urgency === "assertive" ? assertive : polite).value = { text, seq: ++seq };
    },
  };
}
