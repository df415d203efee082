// What the companion window says to a screen reader: the connection, shortcut
// recording and update checks as they change, and their errors.
import { effect } from "@preact/signals";
import type { LiveRegions, Urgency } from "../a11y/live";
import { currentPlatform } from "../bridge/platform";
import { acceleratorWords } from "./accelerator";
import type { SettingsModel, UpdateState } from "./settings";

/** What an update state says when its status has just changed; nothing when idle. */
export function updateAnnouncement(u: UpdateState): { text: string; urgency: Urgency } | null {
  switch (u.status) {
    case "checking":
      return { text: "Checking for updates…", urgency: "polite" };
    case "uptodate":
      return { text: "Up to date", urgency: "polite" };
    case "available":
      return { text: `A new version is ready: v${u.newVersion ?? ""}`, urgency: "polite" };
    case "downloading":
      return { text: "Downloading the update…", urgency: "polite" };
    case "error":
      return { text: u.error || "Update failed. Please try again.", urgency: "assertive" };
    default:
      return null;
  }
}

/** Says the settings screen's changes; returns the stop. */
export function announceSettings(model: SettingsModel, live: LiveRegions): () => void {
  let status = model.update.peek().status;
  let connection = model.connection.peek();
  let recording = model.recording.peek();
  const stops = [
    effect(() => {
      const u = model.update.value;
      if (u.status === status) return;
      status = u.status;
      const said = updateAnnouncement(u);
      if (said) live.say(said.text, said.urgency);
    }),
    effect(() => {
      const now = model.connection.value;
      if (now === connection) return;
      connection = now;
      live.say(now === "connected" ? "Connected" : "Disconnected");
    }),
    effect(() => {
      const now = model.recording.value;
      if (now === recording) return;
      recording = now;
      live.say(
        now
          ? "Press keys… (Esc to cancel)"
          : model.shortcutError.peek() ||
              `Quick-add shortcut: ${acceleratorWords(model.shortcut.peek(), currentPlatform())}`,
      );
    }),
  ];
  return () => stops.forEach((stop) => stop());
}
