import { useLayoutEffect, useMemo } from "preact/hooks";
import { createLiveRegions } from "../a11y/live";
import { LiveRegions } from "../a11y/LiveRegions";
import type { SessionStore } from "../session/session";
import { forwardConnects, type Channel } from "./channel";
import { SettingsScreen } from "./SettingsScreen";
import { SignInScreen } from "./SignInScreen";
import { runStartupUpdate } from "./startup-update";

export interface CompanionRootProps {
  session: SessionStore;
  channel: Channel;
  /** The update installed at start-up (replaced in tests). */
  startupUpdate?: () => Promise<void>;
}

export function CompanionRoot({ session, channel, startupUpdate = runStartupUpdate }: CompanionRootProps) {
  const live = useMemo(createLiveRegions, []);
  // Started as soon as the first view is in the document, not after the
  // first frame: the stored session's reads then go out while the loading
  // view draws instead of after it. The restore, the update check and the
  // channel start together and never wait for one another: a restore held up
  // by the keyring must not hold up the update.
  useLayoutEffect(() => {
    void session.hydrate();
    void startupUpdate();
    const stopForwarding = forwardConnects();
    const stopChannel = channel.follow();
    return () => {
      stopChannel();
      stopForwarding();
    };
  }, []); // started once, when the root is first drawn

  let view;
  if (!session.hydrated.value) {
    view = (
      <main class="app" aria-busy="true">
        <div class="logo" aria-hidden="true">
          ⚡
        </div>
        <span class="sr-only">Loading…</span>
      </main>
    );
  } else if (session.isAuthenticated.value) {
    view = (
      <SettingsScreen
        session={session}
        live={live}
        stopChannel={channel.stop}
        channelStatus={channel.status}
      />
    );
  } else {
    view = <SignInScreen session={session} live={live} />;
  }
  return (
    <>
      <LiveRegions live={live} />
      {view}
    </>
  );
}
