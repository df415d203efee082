import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CANNOT_CONNECT, LOGIN_FAILED } from "../session/sign-in";
import { HIDE_ON_BLUR_MS } from "./panel";
import type { LoginData } from "../session/session";
import { harness, settle, type Harness } from "./test-fakes";

let h: Harness;

beforeEach(() => {
  vi.useFakeTimers();
  h = harness();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("wake-up", () => {
  it("empties the form, keeps loaded people, selects the personal list and focuses the title", async () => {
    await h.qa.panel.wakeUp();
    await settle();
    const { form } = h.qa;
    form.chooseList({ id: "l2", name: "Two" });
    form.setTitle("half typed");
    form.setDuration("logged", "1h");
    form.toggleMenu("priority");
    form.toggleStartTimer();
    const focusBefore = form.titleFocus.value;

    await h.qa.panel.wakeUp();
    expect(form.title.value).toBe("");
    expect(form.logged.value).toBe("");
    expect(form.openMenu.value).toBeNull();
    expect(form.startTimer.value).toBe(false);
    expect(form.selected.value).toEqual({ id: "personal", name: "My Tasks" });
    expect(form.assignees.value).toEqual(["me"]);
    expect(form.titleFocus.value).toBeGreaterThan(focusBefore);
    expect(h.session.ctl.hydrations).toBe(2);
  });

  it("reads the recents again for the chip row", async () => {
    await h.qa.panel.wakeUp();
    h.recents.data.recentLists = [{ id: "r1", name: "Recent" }];
    await h.qa.panel.wakeUp();
    await settle();
    expect(h.qa.form.chips.value.map((c) => (c.personal ? `★ ${c.name}` : c.name))).toEqual([
      "★ My Tasks",
      "Recent",
    ]);
  });

  it("asks the service nothing while signed out, so no sign-out can wipe a session being stored", async () => {
    await h.session.logout();
    h.session.ctl.stored = null;
    h.client.calls.length = 0;
    await h.qa.panel.wakeUp();
    await settle();
    expect(h.client.calls).toEqual([]);
    expect(h.qa.panel.view.value).toBe("signin");
  });

  it("keeps a session held only in memory when the stored one is gone", async () => {
    h.session.ctl.stored = null;
    await h.qa.panel.wakeUp();
    expect(h.qa.panel.view.value).toBe("form");
    expect(h.session.snapshot().accessToken).toBe("access");
  });
});

describe("focus", () => {
  it("hides 200 ms after focus is lost; a focus gain in time cancels it and resets the form", async () => {
    await h.qa.panel.wakeUp();
    h.qa.form.setTitle("draft");
    h.qa.panel.focusChanged(false);
    vi.advanceTimersByTime(HIDE_ON_BLUR_MS - 1);
    h.qa.panel.focusChanged(true);
    vi.advanceTimersByTime(HIDE_ON_BLUR_MS);
    expect(h.hides).toHaveLength(0);
    expect(h.qa.form.title.value).toBe("");

    h.qa.panel.focusChanged(false);
    vi.advanceTimersByTime(HIDE_ON_BLUR_MS);
    expect(h.hides).toHaveLength(1);
  });

  it("the focus a show brings does not wake the panel again; a focus gain after a loss does", async () => {
    await h.qa.panel.wakeUp();
    h.qa.panel.focusChanged(true);
    expect(h.session.ctl.hydrations).toBe(1);

    h.qa.form.setTitle("draft");
    h.qa.panel.focusChanged(true);
    expect(h.qa.form.title.value).toBe("draft");

    h.qa.panel.focusChanged(false);
    h.qa.panel.focusChanged(true);
    expect(h.qa.form.title.value).toBe("");
    expect(h.session.ctl.hydrations).toBe(2);
  });

  it("does not hide while a file is dragged over the panel; a drag entering cancels the pending hide", async () => {
    const files = { types: ["Files"] };
    h.qa.attachments.dragEnter(files);
    h.qa.panel.focusChanged(false);
    vi.advanceTimersByTime(HIDE_ON_BLUR_MS);
    expect(h.hides).toHaveLength(0);

    h.qa.attachments.dragLeave(files);
    h.qa.panel.focusChanged(false);
    vi.advanceTimersByTime(HIDE_ON_BLUR_MS / 2);
    h.qa.attachments.dragEnter(files);
    await h.qa.attachments.drop([new File(["x"], "x.png", { type: "image/png" })]);
    vi.advanceTimersByTime(HIDE_ON_BLUR_MS);
    expect(h.hides).toHaveLength(0);
    expect(h.qa.attachments.pending.value).toHaveLength(1);
  });

  it("a drag of text (no files) does not stop the hide", () => {
    h.qa.attachments.dragEnter({ types: ["text/plain"] });
    h.qa.panel.focusChanged(false);
    vi.advanceTimersByTime(HIDE_ON_BLUR_MS);
    expect(h.hides).toHaveLength(1);
  });
});

describe("inline sign-in", () => {
  beforeEach(async () => {
    await h.qa.panel.wakeUp();
    await h.session.logout();
    h.client.calls.length = 0;
  });

  const ok = {
    success: true,
    data: {
      access_token: "a2",
      refresh_token: "r2",
      user: { email: "ada@example.com", display_name: "Ada", id: "u-ada" },
    },
  };

  it("shows the sign-in view once signed out, and signs in with the trimmed e-mail", async () => {
    const { panel, form } = h.qa;
    expect(panel.view.value).toBe("signin");
    panel.setEmail("  ada@example.com ");
    panel.setPassword(" secret ");
    h.loginReplies.push(ok);
    await panel.signIn();
    expect(h.logins).toEqual([["ada@example.com", " secret "]]);
    expect(panel.view.value).toBe("form");
    expect(panel.password.value).toBe("");
    expect(panel.email.value).toBe("  ada@example.com ");
    expect(h.session.ctl.stored).toMatchObject({ accessToken: "a2", refreshToken: "r2", userId: "u-ada" });
    expect(form.assignees.value).toEqual(["u-ada"]);
    expect(form.selected.value?.name).toBe("My Tasks");
  });

  it.each<[string, Harness["loginReplies"][number], string]>([
    [
      "the service's error",
      { success: false, error: "Invalid email or password" },
      "Invalid email or password",
    ],
    ["Login failed without one", { success: false }, LOGIN_FAILED],
    ["Login failed for success without data", { success: true, data: null }, LOGIN_FAILED],
    ["no connection", new Error("Failed to fetch"), CANNOT_CONNECT],
    [
      "no connection for a reply without its user",
      { success: true, data: { access_token: "a", refresh_token: "r" } as LoginData },
      CANNOT_CONNECT,
    ],
  ])("shows %s and keeps both fields", async (_what, reply, text) => {
    const { panel } = h.qa;
    panel.setEmail("ada@example.com");
    panel.setPassword("wrong");
    h.loginReplies.push(reply);
    await panel.signIn();
    expect(panel.signInError.value).toBe(text);
    expect(panel.password.value).toBe("wrong");
    expect(panel.signingIn.value).toBe(false);
    expect(panel.view.value).toBe("signin");
  });

  /** A sign-in the service accepts and whose storing fails with `failure`. */
  async function signInStoringFails(failure: string) {
    h.session.ctl.failSetAuth = failure;
    h.qa.panel.setEmail("ada@example.com");
    h.qa.panel.setPassword("pw");
    h.loginReplies.push(ok);
    await h.qa.panel.signIn();
  }

  it("reports a session the settings file cannot take as no connection", async () => {
    await signInStoringFails("store error: disk full");
    expect(h.qa.panel.signInError.value).toBe(CANNOT_CONNECT);
    expect(h.qa.panel.keepForRun.value).toBeNull();
  });

  it("says a locked keyring refused the session, and keeps it for the run when asked", async () => {
    await signInStoringFails("credential storage unavailable: the keyring is locked");
    expect(h.qa.panel.signInError.value).toMatch(/^Your keyring is locked/);
    expect(h.qa.panel.view.value).toBe("signin");

    await h.qa.panel.stayWithoutSaving();
    expect(h.qa.panel.view.value).toBe("form");
    expect(h.session.snapshot()).toMatchObject({ isAuthenticated: true, unsaved: true });
    expect(h.qa.panel.password.value).toBe("");
    expect(h.qa.panel.keepForRun.value).toBeNull();
  });

  it.each([
    ["   ", "pw"],
    ["ada@example.com", ""],
  ])("does nothing for e-mail %j and password %j", async (email, password) => {
    h.qa.panel.setEmail(email);
    h.qa.panel.setPassword(password);
    expect(h.qa.panel.canSignIn.value).toBe(false);
    await h.qa.panel.signIn();
    expect(h.logins).toEqual([]);
  });

  it("a wake-up clears the sign-in error but not the typed texts", async () => {
    h.qa.panel.setEmail("ada@example.com");
    h.qa.panel.setPassword("wrong");
    h.loginReplies.push({ success: false, error: "Nope" });
    await h.qa.panel.signIn();
    await h.qa.panel.wakeUp();
    expect(h.qa.panel.signInError.value).toBe("");
    expect(h.qa.panel.password.value).toBe("wrong");
  });

  it("Escape in the sign-in view hides the panel", () => {
    h.qa.form.toggleMenu("priority");
    h.qa.panel.escape();
    expect(h.hides).toHaveLength(1);
  });

  it("a sign-in made elsewhere is picked up at the next show", async () => {
    h.session.ctl.stored = {
      accessToken: "x",
      refreshToken: "y",
      userEmail: null,
      displayName: null,
      userId: 7,
    };
    await h.qa.panel.wakeUp();
    expect(h.qa.panel.view.value).toBe("form");
  });
});
