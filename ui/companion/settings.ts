// State and actions of the settings screen. The screen draws these signals and
// calls these actions; every native call goes through the bridge.
import { signal } from "@preact/signals";
import { invoke, openChannel } from "../bridge/bridge";
import { currentPlatform } from "../bridge/platform";
import type { DownloadEvent, UpdateRecord } from "../bridge/commands";
import type { SessionStore } from "../session/session";
import { openStore } from "../session/stores";
import { acceleratorFromKey, type KeyPress } from "./accelerator";
import { SOCKET_STATUS_EVENT, type ChannelStatus } from "./channel";
import { NO_PROGRESS, nextProgress } from "./progress";

export const DEFAULT_SHORTCUT = "CommandOrControl+Shift+T";

export type UpdateStatus = "idle" | "checking" | "available" | "uptodate" | "downloading" | "error";

export interface UpdateState {
  status: UpdateStatus;
  currentVersion: string;
  newVersion: string | null;
  notes: string | null;
  progress: number | null;
  error: string | null;
  pending: UpdateRecord | null;
}

export type SettingsModel = ReturnType<typeof createSettingsModel>;

export interface SettingsDeps {
  session: SessionStore;
  stopChannel: () => void;
  /** The channel's state at this moment (an announcement may precede the screen). */
  channelStatus?: () => ChannelStatus;
}

/** A failure raised in the page carries its own message; a native refusal gets the fallback. */
function messageOf(err: unknown, fallback: string): string {
  return err instanceof Error ? err.message : fallback;
}

export function createSettingsModel({ session, stopChannel, channelStatus }: SettingsDeps) {
  const connection = signal<ChannelStatus>("disconnected");
  const launchAtLogin = signal(false);
  const shortcut = signal(DEFAULT_SHORTCUT);
  /** The command to bind in the desktop's keyboard settings where no shortcut can be registered; null where one can. */
  const shortcutElsewhere = signal<string | null>(null);
  /** The desktop's own words for the key it bound, where the desktop binds the shortcut (it may pick another key); null otherwise. */
  const shortcutBound = signal<string | null>(null);
  const recording = signal(false);
  /** Why the last recorded shortcut was refused, shown until the next recording. */
  const shortcutError = signal("");
  const update = signal<UpdateState>({
    status: "idle",
    currentVersion: "",
    newVersion: null,
    notes: null,
    progress: null,
    error: null,
    pending: null,
  });
  let savingShortcut = false;

  const patchUpdate = (patch: Partial<UpdateState>) => {
    update.value = { ...update.value, ...patch };
  };

  /** Runs what the screen does when shown; the returned function undoes the listening. */
  function show(): () => void {
    const onStatus = (e: Event) => {
      const detail = (e as CustomEvent<unknown>).detail;
      if (detail === "connected" || detail === "disconnected") connection.value = detail;
    };
    window.addEventListener(SOCKET_STATUS_EVENT, onStatus);
    if (channelStatus) connection.value = channelStatus();
    const ignore = () => {};
    invoke("autostart.is_enabled", {}).then((on) => (launchAtLogin.value = on === true), ignore);
    // The shortcut in effect, as the native side registered it, wins over the saved text: a saved
    // shortcut refused at start-up (one that would take ordinary typing) gave way to the default.
    let registered = false;
    openStore("settings.json")
      .then((store) => store.get("quick_add_shortcut"))
      .then((saved) => {
        if (!registered && typeof saved === "string" && saved !== "") shortcut.value = saved;
      }, ignore);
    readShortcutStatus(() => (registered = true));
    invoke("app.version", {}).then((v) => patchUpdate({ currentVersion: v }), ignore);
    void checkForUpdate(false);
    return () => window.removeEventListener(SOCKET_STATUS_EVENT, onStatus);
  }

  /** `onRegistered` runs when the native side reports the shortcut in effect, which then shows. */
  function readShortcutStatus(onRegistered?: () => void): void {
    invoke("quick_add_shortcut_status", {}).then(
      (s) => {
        shortcutElsewhere.value = s.available ? null : s.command;
        shortcutBound.value = s.trigger ?? null;
        if (typeof s.accelerator === "string") {
          onRegistered?.();
          shortcut.value = s.accelerator;
        }
      },
      () => {},
    );
  }

  async function toggleLaunch(): Promise<void> {
    const on = launchAtLogin.peek();
    try {
      await invoke(on ? "autostart.disable" : "autostart.enable", {});
      launchAtLogin.value = !on;
    } catch (err) {
      console.error("Auto-launch toggle failed:", err);
    }
  }

  function toggleRecording(): void {
    if (!recording.peek()) shortcutError.value = "";
    recording.value = !recording.peek();
  }

  /**
   * A key press while recording. The caller suppresses the press's default
   * action and keeps it from other elements.
   */
  async function recordKey(press: KeyPress & { key?: string }): Promise<void> {
    if (!recording.peek() || savingShortcut) return;
    if (press.key === "Escape" || press.code === "Escape") {
      recording.value = false;
      return;
    }
    const accelerator = acceleratorFromKey(press, currentPlatform());
    if (accelerator === null) return;
    savingShortcut = true;
    try {
      await invoke("set_quick_add_shortcut", { accelerator });
      shortcut.value = accelerator;
    } catch (err) {
      console.error("Failed to set shortcut:", err);
      // The native side's refusal says why (one that would take ordinary typing, a combination another program holds).
      shortcutError.value = typeof err === "string" ? err : messageOf(err, "The shortcut could not be set");
    } finally {
      savingShortcut = false;
      recording.value = false;
      // What the desktop bound now, if it binds the key.
      readShortcutStatus();
    }
  }

  function releasePending(previous: UpdateRecord | null, next: UpdateRecord | null): void {
    if (previous && previous.rid !== next?.rid)
      invoke("resources.close", { rid: previous.rid }).catch(() => {});
  }

  async function checkForUpdate(manual: boolean): Promise<void> {
    patchUpdate(manual ? { status: "checking", error: null } : { error: null });
    try {
      const found = await invoke("updater.check", {});
      releasePending(update.peek().pending, found);
      if (found) {
        patchUpdate({
          pending: found,
          newVersion: found.version,
          notes: found.body ?? "",
          status: "available",
        });
      } else {
        patchUpdate({ pending: null, newVersion: null, ...(manual ? { status: "uptodate" as const } : {}) });
      }
    } catch (err) {
      patchUpdate({
        error: messageOf(err, "Update check failed"),
        ...(manual ? { status: "error" as const } : {}),
      });
    }
  }

  async function install(): Promise<void> {
    const pending = update.peek().pending;
    if (!pending) return;
    patchUpdate({ status: "downloading", progress: null, error: null });
    let tracked = NO_PROGRESS;
    const events = openChannel<DownloadEvent>((event) => {
      tracked = nextProgress(tracked, event);
      patchUpdate({ progress: tracked.progress });
    });
    try {
      await invoke("updater.download_and_install", { rid: pending.rid, onEvent: events.id });
      await invoke("process.restart", {});
    } catch (err) {
      patchUpdate({ error: messageOf(err, "Update failed"), status: "error" });
    } finally {
      events.close();
    }
  }

  async function minimize(): Promise<void> {
    await invoke("window.hide", {}).catch(() => {});
  }

  async function signOut(): Promise<void> {
    stopChannel();
    // a sign-out that cannot clear the stored session leaves the screen as it is
    await session.logout().catch(() => {});
  }

  return {
    connection,
    launchAtLogin,
    shortcut,
    shortcutElsewhere,
    shortcutBound,
    recording,
    shortcutError,
    update,
    show,
    toggleLaunch,
    toggleRecording,
    recordKey,
    checkForUpdate,
    install,
    minimize,
    signOut,
  };
}
