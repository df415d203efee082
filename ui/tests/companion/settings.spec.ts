import { bridgeState, expect, test } from "../support/fixtures";

test("shows every row of the settings screen", async ({ openPage }) => {
  const page = await openPage({
    signedIn: true,
    stores: { "settings.json": { quick_add_shortcut: "Ctrl+Option+Space" } },
  });
  await expect(page.locator("h1")).toHaveText("Velbrook");
  await expect(page.getByText("Desktop notifications companion")).toBeVisible();
  await expect(page.locator(".status-badge.connected")).toHaveText("Connected");
  await expect(page.locator(".user-info")).toHaveText("Signed in as Demo User");
  await expect(page.locator(".user-info strong")).toHaveText("Demo User");
  await expect(page.locator(".settings-row > span:first-child")).toHaveText([
    "Launch on startup",
    "Quick-add shortcut",
    "Version 0.1.17",
  ]);
  const toggle = page.getByRole("switch", { name: "Launch on startup" });
  await expect(toggle).toHaveAttribute("aria-checked", "false");
  await toggle.click();
  await expect(toggle).toHaveAttribute("aria-checked", "true");
  await expect(toggle).toHaveClass("toggle active");
  expect(await bridgeState(page, (f) => f.autostart)).toBe(true);

  const shortcut = page.getByTitle("Click, then press your desired key combination (Esc to cancel)");
  await expect(shortcut).toHaveText("⌃⌥Space");
  await expect(page.getByRole("button", { name: "Check" })).toBeEnabled();
  await expect(page.getByRole("button", { name: "Minimize to Menu Bar" })).toHaveClass("btn btn-primary");
  await expect(page.getByRole("button", { name: "Sign Out" })).toHaveClass("btn btn-danger");

  // the look of the screen's named colours and measures
  expect(await page.locator(".card").evaluate((e) => getComputedStyle(e).maxWidth)).toBe("340px");
  expect(await page.locator(".status-badge").evaluate((e) => getComputedStyle(e).color)).toBe(
    "rgb(34, 197, 94)",
  );
  expect(await toggle.evaluate((e) => [getComputedStyle(e).width, getComputedStyle(e).height])).toEqual([
    "40px",
    "22px",
  ]);
});

test("records a shortcut from the keyboard; Escape cancels", async ({ openPage }) => {
  const page = await openPage({ signedIn: true });
  const shortcut = page.getByTitle("Click, then press your desired key combination (Esc to cancel)");
  await expect(shortcut).toHaveText("⌘⇧T");
  await shortcut.click();
  await expect(shortcut).toHaveText("Press keys…");
  // a modifier alone is no shortcut; whether a bare key would take typing is the native side's to say
  await page.keyboard.press("Shift");
  await expect(shortcut).toHaveText("Press keys…");
  await page.keyboard.press("Alt+Shift+KeyK");
  await expect(shortcut).toHaveText("⌥⇧K");
  await shortcut.click();
  await page.keyboard.press("Escape");
  await expect(shortcut).toHaveText("⌥⇧K");
  expect(await bridgeState(page, (f) => f.callsOf("set_quick_add_shortcut").map((c) => c.args))).toEqual([
    { accelerator: "Alt+Shift+K" },
  ]);
});

test("Minimize to Menu Bar hides the window", async ({ openPage }) => {
  const page = await openPage({ signedIn: true });
  await page.getByRole("button", { name: "Minimize to Menu Bar" }).click();
  await expect.poll(() => bridgeState(page, (f) => f.visible.main)).toBe(false);
});

test("an update is offered and installed with its progress", async ({ openPage }) => {
  const page = await openPage({
    signedIn: true,
    results: {
      "updater.check": {
        rid: 3,
        currentVersion: "0.1.17",
        version: "0.1.18",
        date: null,
        body: "Fixes",
        rawJson: {},
        installer: "self",
        installNote: null,
      },
    },
    // the quick-add panel is in use, so the start-up update leaves the install to the user
    visible: { quickadd: true },
  });
  await expect(page.locator(".update-tag")).toHaveText("Update available");
  await expect(page.locator(".update-ver")).toHaveText("v0.1.18");
  await page.evaluate(() => {
    const fake = window.__VELBROOK_FAKE__!;
    fake.handlers["updater.download_and_install"] = (args) =>
      new Promise((resolve) => {
        fake.sendToChannel(args.onEvent as number, { event: "Started", data: { contentLength: 1000 } });
        fake.sendToChannel(args.onEvent as number, { event: "Progress", data: { chunkLength: 333 } });
        (window as unknown as { finishInstall: () => void }).finishInstall = () => resolve(null);
      });
  });
  await page.getByRole("button", { name: "Install & restart" }).click();
  await expect(page.locator(".update-box .update-notes")).toHaveText("Downloading… 33%");
  await expect(page.locator(".update-progress-bar")).toHaveAttribute("style", /width: 33%/);
  await page.evaluate(() => (window as unknown as { finishInstall: () => void }).finishInstall());
  await expect.poll(() => bridgeState(page, (f) => f.callsOf("process.restart").length)).toBe(1);
});

test("the sign-in and settings screens fit the window without scrolling", async ({ openPage }) => {
  const overflow = (page: import("@playwright/test").Page) =>
    page.evaluate(() => document.documentElement.scrollHeight - document.documentElement.clientHeight);
  const signIn = await openPage();
  await expect(signIn.getByLabel("Email")).toBeVisible();
  expect(await overflow(signIn)).toBeLessThanOrEqual(0);
  const settings = await openPage({ signedIn: true });
  await expect(settings.getByRole("button", { name: "Sign Out" })).toBeVisible();
  expect(await overflow(settings)).toBeLessThanOrEqual(0);
});
