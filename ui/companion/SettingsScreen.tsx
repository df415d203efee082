import { useEffect, useLayoutEffect, useMemo, useRef } from "preact/hooks";
import type { RefObject } from "preact";
import type { LiveRegions } from "../a11y/live";
import type { UpdateInstaller } from "../bridge/commands";
import type { SessionStore } from "../session/session";
import { platformWords, currentPlatform } from "../bridge/platform";
import { acceleratorShown, acceleratorWords, isLogoKey } from "./accelerator";
import { announceSettings } from "./announce";
import type { ChannelStatus } from "./channel";
import { progressText, progressWidth } from "./progress";
import { createSettingsModel, type SettingsModel } from "./settings";

const SHORTCUT_HINT = "Click, then press your desired key combination (Esc to cancel)";
export const UNSAVED_SESSION = "This session could not be saved: sign in again after Velbrook restarts.";

export interface SettingsScreenProps {
  session: SessionStore;
  live: LiveRegions;
  stopChannel: () => void;
  channelStatus?: () => ChannelStatus;
}

export function SettingsScreen({ session, live, stopChannel, channelStatus }: SettingsScreenProps) {
  const model = useMemo(
    () => createSettingsModel({ session, stopChannel, channelStatus }),
    [session, stopChannel, channelStatus],
  );
  useEffect(() => announceSettings(model, live), [model, live]);
  useEffect(() => model.show(), [model]);

  const recording = model.recording.value;
  const elsewhere = model.shortcutElsewhere.value;
  useEffect(() => {
    if (!recording) return;
    // While recording, every key press is caught before any element sees it.
    // The logo key sets no modifier flag in every engine: its own presses and
    // releases tell whether it is held.
    let logoHeld = false;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (isLogoKey(e)) logoHeld = e.type === "keydown";
      else if (e.type === "keydown")
        void model.recordKey({
          code: e.code,
          key: e.key,
          metaKey: e.metaKey || logoHeld,
          ctrlKey: e.ctrlKey,
          altKey: e.altKey,
          shiftKey: e.shiftKey,
        });
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("keyup", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("keyup", onKey, true);
    };
  }, [model, recording]);

  const { displayName, userEmail, unsaved } = session.state.value;
  const connected = model.connection.value === "connected";
  const on = model.launchAtLogin.value;
  const platform = currentPlatform();
  const refusal = model.shortcutError.value;
  // Where the desktop binds the key, the key it bound, in its own words.
  const bound = model.shortcutBound.value;

  return (
    <main class="app">
      <div class="card">
        <h1>Velbrook</h1>
        <p>Desktop notifications companion</p>
        <div class={`status-badge ${connected ? "connected" : "disconnected"}`}>
          <span class="status-dot" />
          {connected ? "Connected" : "Disconnected"}
        </div>
        <div class="user-info">
          {"Signed in as "}
          <strong>{displayName || userEmail}</strong>
        </div>
        {unsaved && (
          <p class="error" role="alert">
            {UNSAVED_SESSION}
          </p>
        )}
        <div class="settings-row">
          <span id="launch-label">Launch on startup</span>
          <button
            type="button"
            class={on ? "toggle active" : "toggle"}
            role="switch"
            aria-checked={on}
            aria-labelledby="launch-label"
            onClick={() => void model.toggleLaunch()}
          />
        </div>
        <div class="settings-row">
          <span id="shortcut-label">Quick-add shortcut</span>
          {elsewhere !== null ? (
            <p class="shortcut-elsewhere">
              This desktop does not let Velbrook register a shortcut. Bind <code>{elsewhere}</code> to a key
              in your desktop's keyboard settings.
            </p>
          ) : (
            /* Named by its row and read as words: symbols mean nothing aloud. */
            <button
              type="button"
              class={recording ? "shortcut-btn recording" : "shortcut-btn"}
              title={SHORTCUT_HINT}
              aria-label={`Quick-add shortcut: ${recording ? "Press keys…" : (bound ?? acceleratorWords(model.shortcut.value, platform))}`}
              aria-describedby={refusal ? "shortcut-error" : undefined}
              aria-pressed={recording}
              onClick={model.toggleRecording}
            >
              {recording ? "Press keys…" : (bound ?? acceleratorShown(model.shortcut.value, platform))}
            </button>
          )}
        </div>
        {refusal && (
          <p class="error" id="shortcut-error">
            {refusal}
          </p>
        )}
        <UpdateRows model={model} />
        <div class="spacer" />
        <div class="spacer" />
        <button type="button" class="btn btn-primary" onClick={() => void model.minimize()}>
          {platformWords(platform).minimize}
        </button>
        <div class="spacer" />
        <button type="button" class="btn btn-danger" onClick={() => void model.signOut()}>
          Sign Out
        </button>
      </div>
    </main>
  );
}

/** The update box's last line: the install button, or who installs it instead. */
function InstallAction({
  installer,
  install,
  buttonRef,
}: {
  installer: UpdateInstaller;
  install: () => void;
  buttonRef: RefObject<HTMLButtonElement | null>;
}) {
  if (installer === "package-manager")
    return <p class="update-install-hint">Install it with your system's package manager.</p>;
  if (installer === "none")
    return (
      <p class="update-install-hint">
        This copy was not installed by a Velbrook installer, so it cannot update itself. Install the new
        version by hand.
      </p>
    );
  return (
    <button type="button" class="btn btn-primary" ref={buttonRef} onClick={install}>
      {"Install & restart"}
    </button>
  );
}

function UpdateRows({ model }: { model: SettingsModel }) {
  const u = model.update.value;
  const offered = u.status === "available" || u.status === "downloading";
  const check = () => void model.checkForUpdate(true);
  const checking = u.status === "checking";
  // A change of status can take the focused button away ("Check" once an update
  // is found, "Try again" once it is pressed): the keyboard goes on to the install, else the check.
  const installButton = useRef<HTMLButtonElement>(null);
  const checkButton = useRef<HTMLButtonElement>(null);
  const shownStatus = useRef(u.status);
  useLayoutEffect(() => {
    if (shownStatus.current === u.status) return;
    shownStatus.current = u.status;
    const focused = document.activeElement;
    if (focused === null || focused === document.body)
      (installButton.current ?? checkButton.current)?.focus();
  }, [u.status]);
  return (
    <>
      <div class="settings-row">
        <span id="version-label">{u.currentVersion ? `Version ${u.currentVersion}` : "Version"}</span>
        {offered ? (
          <span class="update-tag">Update available</span>
        ) : (
          // Unavailable rather than disabled while checking, so that the keyboard stays on it.
          <button
            type="button"
            class="shortcut-btn"
            ref={checkButton}
            aria-disabled={checking}
            aria-describedby="version-label"
            onClick={() => {
              if (!checking) check();
            }}
          >
            {u.status === "checking" ? "Checking…" : u.status === "uptodate" ? "Up to date" : "Check"}
          </button>
        )}
      </div>
      {u.status === "available" && (
        <div class="update-box">
          <div class="update-box-head">
            <span>A new version is ready</span>
            <span class="update-ver">v{u.newVersion}</span>
          </div>
          {u.notes && <p class="update-notes">{u.notes}</p>}
          <InstallAction
            installer={u.pending?.installer ?? "self"}
            install={() => void model.install()}
            buttonRef={installButton}
          />
        </div>
      )}
      {u.status === "downloading" && (
        <div class="update-box">
          <div class="update-progress">
            <div class="update-progress-bar" style={{ width: progressWidth(u.progress) }} />
          </div>
          <p class="update-notes">{progressText(u.progress)}</p>
        </div>
      )}
      {u.status === "error" && (
        <div class="update-box update-box-error">
          <p class="update-notes">{u.error || "Update failed. Please try again."}</p>
          <button type="button" class="btn btn-primary" onClick={check}>
            Try again
          </button>
        </div>
      )}
    </>
  );
}
