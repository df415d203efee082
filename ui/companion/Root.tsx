import { useEffect } from "preact/hooks";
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
  useEffect(() => {
    void session.hydrate();
    void startupUpdate();
    const stopForwarding = forwardConnects();
    const stopChannel = channel.follow();
    return () => {
      stopChannel();
      stopForwarding();
    };
  }, []); // started once, when the root is first drawn

  if (!session.hydrated.value) {
    return (
      <div class="app">
        <div class="logo">⚡</div>
      </div>
    );
  }
  return session.isAuthenticated.value ? (
    <SettingsScreen session={session} stopChannel={channel.stop} channelStatus={channel.status} />
  ) : (
    <SignInScreen session={session} />
  );
}
