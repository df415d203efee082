import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Socket } from "socket.io-client";
import { createSessionStore, type SessionStore } from "../session/session";
import {
  fakeBridge,
  installFakeBridge,
  removeFakeBridge,
  type FakeBridgeOptions,
} from "../tests/fake-bridge";
import { createChannel } from "./channel";
import { CompanionRoot } from "./Root";

let session: SessionStore;
let opened: { connected: boolean; disconnect(): void }[];
let startupUpdate: ReturnType<typeof vi.fn>;

/** Renders the root on a fake bridge; `prepare` adjusts the bridge before the first call. */
function mount(given: FakeBridgeOptions, prepare = () => {}) {
  installFakeBridge(given);
  prepare();
  session = createSessionStore();
  opened = [];
  startupUpdate = vi.fn(async () => {});
  const channel = createChannel({
    session,
    connect: () => {
      const s = { connected: true, on: () => s, disconnect: () => void (s.connected = false) };
      opened.push(s);
      return s as unknown as Socket;
    },
  });
  render(
    <CompanionRoot
      session={session}
      channel={channel}
      startupUpdate={startupUpdate as () => Promise<void>}
    />,
  );
}

beforeEach(() => vi.spyOn(console, "log").mockImplementation(() => {}));
afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.restoreAllMocks();
});

describe("companion root", () => {
  it("shows the loading view until the session is restored, then sign-in; no channel", async () => {
    mount({});
    expect(document.querySelector(".app > .logo")!.textContent).toBe("⚡");
    expect(document.querySelector("form")).toBeNull();
    await waitFor(() => screen.getByText("Sign in to receive desktop notifications"));
    expect(startupUpdate).toHaveBeenCalledTimes(1);
    expect(opened).toHaveLength(0);
  });

  it("with a stored session shows the settings screen and opens one channel", async () => {
    mount({
      credentials: { access_token: "a1", refresh_token: "r1" },
      stores: { "auth.json": { userEmail: "a@x" } },
    });
    await waitFor(() => screen.getByText("Desktop notifications companion"));
    expect(opened).toHaveLength(1);
    expect(startupUpdate).toHaveBeenCalledTimes(1);
  });

  it("checks for an update without waiting for the stored session to be restored", async () => {
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    mount({ credentials: { access_token: "a1", refresh_token: "r1" } }, () => {
      fakeBridge().handlers["credentials.get"] = async ({ key }) => {
        await held;
        return key === "access_token" ? "a1" : "r1";
      };
    });
    await waitFor(() =>
      expect(fakeBridge().calls.filter((c) => c.cmd === "credentials.get")).toHaveLength(2),
    );
    expect(startupUpdate).toHaveBeenCalledTimes(1);
    release();
    await waitFor(() => screen.getByText("Desktop notifications companion"));
    expect(startupUpdate).toHaveBeenCalledTimes(1);
  });

  it("signing in and out switches the view and starts and stops the channel each time", async () => {
    mount({});
    await waitFor(() => screen.getByText("Sign In"));
    for (let round = 1; round <= 2; round++) {
      await act(() =>
        session.setAuth({
          accessToken: `a${round}`,
          refreshToken: "r",
          userEmail: "a@x",
          displayName: "",
          userId: 1,
        }),
      );
      screen.getByText("Desktop notifications companion");
      expect(opened).toHaveLength(round);

      await act(() => void fireEvent.click(screen.getByRole("button", { name: "Sign Out" })));
      await waitFor(() => screen.getByText("Sign In"));
      expect(opened[round - 1]!.connected).toBe(false);
    }
    expect(startupUpdate).toHaveBeenCalledTimes(1);
  });
});
