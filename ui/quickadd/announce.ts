// What the quick-add panel says to a screen reader: the progress and result of
// an add (said at once, so it is spoken while the panel is still shown),
// errors, sign-in progress, and what became of attached files.
import { effect } from "@preact/signals";
import type { LiveRegions, Urgency } from "../a11y/live";
import { attachNotices, type AttachOutcome } from "./attachments";
import type { QuickAddForm, SubmitStatus } from "./form";
import type { Panel } from "./panel";

export interface Announcement {
  text: string;
  urgency: Urgency;
}

/**
 * What a submission status says: "Adding…", "Added “title”", that the task is
 * queued, or the error (a draft's "Not added yet: …"); nothing when idle.
 */
export function statusAnnouncement(
  status: SubmitStatus,
  message: string,
  title: string,
): Announcement | null {
  switch (status) {
    case "saving":
      return { text: "Adding…", urgency: "polite" };
    case "done":
      return { text: `Added “${title.trim()}”`, urgency: "polite" };
    case "queued":
      return { text: message, urgency: "polite" };
    case "error":
      return message ? { text: message, urgency: "assertive" } : null;
    default:
      return null;
  }
}

/** Says every change of the submission status and of the inline sign-in; returns the stop. */
export function announceQuickAdd(form: QuickAddForm, panel: Panel, live: LiveRegions): () => void {
  const stops = [
    effect(() => {
      const said = statusAnnouncement(form.status.value, form.message.value, form.title.peek());
      if (said) live.say(said.text, said.urgency);
    }),
    effect(() => {
      if (panel.signingIn.value) live.say("Signing in…");
    }),
    effect(() => {
      live.say(panel.signInError.value, "assertive");
    }),
  ];
  return () => stops.forEach((stop) => stop());
}

/** Says which files were attached and why any were not. */
export function sayAttachOutcome(live: LiveRegions, outcome: AttachOutcome): void {
  const { added, refused } = attachNotices(outcome);
  live.say(added);
  live.say(refused, "assertive");
}
