// The update that the companion page installs by itself when it starts.
import { invoke, openChannel } from "../bridge/bridge";

/**
 * Checks for a newer version and, unless the quick-add panel is in use or
 * this copy cannot replace itself (the settings screen then says who
 * installs it), installs it and restarts. Failures only reach the console.
 */
export async function runStartupUpdate(): Promise<void> {
  try {
    const update = await invoke("updater.check", {});
    if (!update) return;
    if (update.installer !== "self") {
      console.info("Auto-update skipped:", update.installNote);
      return;
    }
    // A panel that cannot be found is not in use.
    const panelVisible = await invoke("window.is_visible", { label: "quickadd" }).catch(() => false);
    if (panelVisible) return;
    const progress = openChannel(() => {});
    try {
      await invoke("updater.download_and_install", { rid: update.rid, onEvent: progress.id });
    } finally {
      progress.close();
    }
    await invoke("process.restart", {});
  } catch (err) {
    console.error("Auto-update failed:", err);
  }
}
