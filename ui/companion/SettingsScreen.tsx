import { useEffect, useMemo } from "preact/hooks";
import type { UpdateInstaller } from "../bridge/commands";
import type { SessionStore } from "../session/session";
import { acceleratorSymbols } from "./accelerator";
import type { ChannelStatus } from "./channel";
import { progressText, progressWidth } from "./progress";
import { createSettingsModel, type SettingsModel } from "./settings";

const SHORTCUT_HINT = "Click, then press your desired key combination (Esc to cancel)";
export const UNSAVED_SESSION = "This session could not be saved: sign in again after Velbrook restarts.";

export interface SettingsScreenProps {
  session: SessionStore;
  stopChannel: () => void;
  channelStatus?: () => ChannelStatus;
}

export function SettingsScreen({ session, stopChannel, channelStatus }: SettingsScreenProps) {
  const model = useMemo(
    () => createSettingsModel({ session, stopChannel, channelStatus }),
    [session, stopChannel, channelStatus],
  );
  useEffect(() => model.show(), [model]);

  const recording = model.recording.value;
  useEffect(() => {
    if (!recording) return;
    // While recording, every key press is caught before any element sees it.
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      void model.recordKey(e);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [model, recording]);

  const { displayName, userEmail, unsaved } = session.state.value;
  const connected = model.connection.value === "connected";
  const on = model.launchAtLogin.value;

  return (
    <div class="app">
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
          <span>Launch on startup</span>
          <button
            type="button"
            class={on ? "toggle active" : "toggle"}
            role="switch"
            aria-checked={on}
            aria-label="Launch on startup"
            onClick={() => void model.toggleLaunch()}
          />
        </div>
        <div class="settings-row">
          <span>Quick-add shortcut</span>
          <button
            type="button"
            class={recording ? "shortcut-btn recording" : "shortcut-btn"}
            title={SHORTCUT_HINT}
            onClick={model.toggleRecording}
          >
            {recording ? "Press keys…" : acceleratorSymbols(model.shortcut.value)}
          </button>
        </div>
        <UpdateRows model={model} />
        <div class="spacer" />
        <div class="spacer" />
        <button type="button" class="btn btn-primary" onClick={() => void model.minimize()}>
          Minimize to Menu Bar
        </button>
        <div class="spacer" />
        <button type="button" class="btn btn-danger" onClick={() => void model.signOut()}>
          Sign Out
        </button>
      </div>
    </div>
  );
}

/** The update box's last line: the install button, or who installs it instead. */
function InstallAction({ installer, install }: { installer: UpdateInstaller; install: () => void }) {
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
    <button type="button" class="btn btn-primary" onClick={install}>
      {"Install & restart"}
    </button>
  );
}

function UpdateRows({ model }: { model: SettingsModel }) {
  const u = model.update.value;
  const offered = u.status === "available" || u.status === "downloading";
  const check = () => void model.checkForUpdate(true);
  return (
    <>
      <div class="settings-row">
        <span>{u.currentVersion ? `Version ${u.currentVersion}` : "Version"}</span>
        {offered ? (
          <span class="update-tag">Update available</span>
        ) : (
          <button type="button" class="shortcut-btn" disabled={u.status === "checking"} onClick={check}>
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
          <InstallAction installer={u.pending?.installer ?? "self"} install={() => void model.install()} />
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
