import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createLiveRegions, type LiveRegions } from "../a11y/live";
import { createSessionStore, type SessionStore } from "../session/session";
import { fakeBridge, installFakeBridge, removeFakeBridge } from "../tests/fake-bridge";
import { reply, stubFetch, type FakeFetch, type Reply } from "../tests/fake-fetch";
import { SignInScreen } from "./SignInScreen";
import { signIn } from "../session/sign-in";

let session: SessionStore;
let net: FakeFetch;
let live: LiveRegions;

beforeEach(async () => {
  installFakeBridge();
  session = createSessionStore();
  await session.hydrate();
  net = stubFetch();
  live = createLiveRegions();
  render(<SignInScreen session={session} live={live} />);
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.unstubAllGlobals();
});

const emailField = () => screen.getByLabelText("Email") as HTMLInputElement;
const passwordField = () => screen.getByLabelText("Password") as HTMLInputElement;
const button = () => screen.getByRole("button") as HTMLButtonElement;

function fill(email: string, password: string) {
  fireEvent.input(emailField(), { target: { value: email } });
  fireEvent.input(passwordField(), { target: { value: password } });
}
const submit = () => fireEvent.submit(emailField().form!);

const USER = { email: "ann@x.test", display_name: "Ann", id: 3 };

describe("sign-in screen", () => {
  it("shows its texts, with the e-mail field focused", () => {
    expect(screen.getByText("⚡").className).toBe("logo");
    expect(screen.getByRole("heading").textContent).toBe("Velbrook");
    screen.getByText("Sign in to receive desktop notifications");
    expect(document.activeElement).toBe(emailField());
    expect(emailField()).toMatchObject({ type: "email", required: true });
    expect(passwordField()).toMatchObject({
      type: "password",
      required: true,
      placeholder: "Enter your password",
    });
    expect(button()).toMatchObject({ type: "submit", className: "btn btn-primary", textContent: "Sign In" });
    expect(document.querySelector(".error")).toBeNull();
  });

  it("signs in with the texts as typed and stores the session", async () => {
    net.queue(reply(200, { success: true, data: { access_token: "a1", refresh_token: "r1", user: USER } }));
    fill("ann@x.test", " pw ");
    submit();
    await waitFor(() => expect(session.snapshot().isAuthenticated).toBe(true));
    expect(net.requests[0]!.body).toBe('{"email":"ann@x.test","password":" pw "}');
    expect(session.snapshot()).toMatchObject({ userEmail: "ann@x.test", displayName: "Ann", userId: 3 });
    expect(fakeBridge().credentials).toEqual({ access_token: "a1", refresh_token: "r1" });
  });

  it.each<[string, Reply, string]>([
    [
      "refused with a message",
      reply(401, { success: false, error: "Invalid email or password" }),
      "Invalid email or password",
    ],
    ["refused without a message", reply(401, { success: false, error: "" }), "Login failed"],
    ["success without data", reply(200, { success: true }), "Login failed"],
    [
      "success without the user",
      reply(200, { success: true, data: { access_token: "a", refresh_token: "r" } }),
      "Could not connect to server",
    ],
    [
      "success without tokens",
      reply(200, { success: true, data: { user: USER } }),
      "Could not connect to server",
    ],
    ["a reply that is not JSON", reply(502, "<html>Bad gateway</html>"), "Could not connect to server"],
    ["no connection", new TypeError("Load failed"), "Could not connect to server"],
  ])("%s: message shown, nothing stored, password kept", async (_name, r, message) => {
    net.queue(r);
    fill("ann@x.test", "secret");
    submit();
    await waitFor(() => expect(document.querySelector(".error")?.textContent).toBe(message));
    expect(session.snapshot().isAuthenticated).toBe(false);
    expect(fakeBridge().credentials).toEqual({});
    expect(fakeBridge().callsOf("store.set")).toHaveLength(0);
    expect(passwordField().value).toBe("secret");
    expect(button().getAttribute("aria-disabled")).toBe("false");
    // said at once, and tied to the fields when the service refused them
    expect(live.assertive.value.text).toBe(message);
    expect(emailField().getAttribute("aria-describedby")).toBe("signin-error");
    const refused = message !== "Could not connect to server";
    expect([emailField(), passwordField()].map((f) => f.getAttribute("aria-invalid"))).toEqual(
      refused ? ["true", "true"] : [null, null],
    );
  });

  it.each([
    [
      "no keyring running",
      "credential storage unavailable: no Secret Service is running on the session bus",
      "No keyring is running, so Velbrook cannot save your session. Start one (such as GNOME Keyring or KeePassXC) and sign in again, or stay signed in until Velbrook quits, without saving.",
    ],
    [
      "a locked keyring",
      "credential storage unavailable: the keyring is locked (Cannot create an item in a locked collection)",
      "Your keyring is locked, so Velbrook cannot save your session. Unlock it and sign in again, or stay signed in until Velbrook quits, without saving.",
    ],
    [
      // the page runs as on macOS here, whose storage is the keychain
      "another failure of the storage",
      "credential storage error: Rejected send message",
      "Velbrook cannot save your session in the keychain (credential storage error: Rejected send message). Sign in again, or stay signed in until Velbrook quits, without saving.",
    ],
  ])(
    "%s: says why and what to do, stores nothing, and can keep the session for the run",
    async (_name, native, message) => {
      fakeBridge().failures["credentials.set"] = native;
      net.queue(reply(200, { success: true, data: { access_token: "a1", refresh_token: "r1", user: USER } }));
      fill("ann@x.test", "pw");
      submit();
      await waitFor(() => expect(document.querySelector(".error")?.textContent).toBe(message));
      expect(live.assertive.value.text).toBe(message);
      expect(session.snapshot().isAuthenticated).toBe(false);
      expect(fakeBridge().callsOf("store.set")).toHaveLength(0);
      // what the storage may hold for the run is taken back
      expect(
        fakeBridge()
          .callsOf("credentials.delete")
          .map((c) => c.args.key),
      ).toEqual(["access_token", "refresh_token"]);
      expect(emailField().getAttribute("aria-invalid")).toBeNull();

      fireEvent.click(screen.getByText("Stay signed in without saving"));
      await waitFor(() => expect(session.snapshot().isAuthenticated).toBe(true));
      expect(session.snapshot()).toMatchObject({
        accessToken: "a1",
        refreshToken: "r1",
        userEmail: "ann@x.test",
        displayName: "Ann",
        userId: 3,
        unsaved: true,
      });
      expect(fakeBridge().callsOf("store.set")).toHaveLength(0);
    },
  );

  it("a failure of the settings file while storing the session shows the connection message", async () => {
    fakeBridge().failures["store.set"] = "store error: disk full";
    net.queue(reply(200, { success: true, data: { access_token: "a1", refresh_token: "r1", user: USER } }));
    fill("ann@x.test", "pw");
    submit();
    await waitFor(() =>
      expect(document.querySelector(".error")?.textContent).toBe("Could not connect to server"),
    );
    expect(screen.queryByText("Stay signed in without saving")).toBeNull();
  });

  it("blocks a second submission while signing in, and the next one clears the message", async () => {
    net.queue(reply(401, { success: false, error: "Nope" }));
    fill("ann@x.test", "pw");
    submit();
    await waitFor(() => screen.getByText("Nope"));

    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    vi.mocked(fetch).mockImplementationOnce(async () => {
      await held;
      return new Response('{"success":false,"error":"Later"}', { status: 401 });
    });
    submit();
    await waitFor(() => expect(button().textContent).toBe("Signing in..."));
    expect(button().getAttribute("aria-disabled")).toBe("true");
    expect(document.querySelector(".error")).toBeNull();
    expect(live.polite.value.text).toBe("Signing in…");
    fireEvent.click(button());
    submit();
    release();
    await waitFor(() => screen.getByText("Later"));
    expect(vi.mocked(fetch)).toHaveBeenCalledTimes(2);
  });
});

describe("signIn", () => {
  it("trims nothing: an address with surrounding spaces is sent as typed", async () => {
    net.queue(reply(401, { success: false, error: "Invalid email or password" }));
    await expect(signIn(session, " ann@x.test ", "pw")).resolves.toEqual({
      message: "Invalid email or password",
    });
    expect(net.requests[0]!.body).toBe('{"email":" ann@x.test ","password":"pw"}');
  });
});
