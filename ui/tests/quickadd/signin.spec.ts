// The panel for a user who is not signed in: the compact sign-in view.
import { bridgeState, expect, test } from "../support/fixtures";
import { hides, pill } from "./helpers";

test("a signed-out panel signs in inline and shows the form", async ({ openPage, service }) => {
  const page = await openPage({ label: "quickadd" });
  await expect(page.locator(".qa-signin-title")).toHaveText("Sign in to Velbrook");
  await expect(page.getByLabel("Email")).toBeFocused();
  await expect(page.getByRole("button", { name: "Sign In" })).toBeDisabled();

  await page.getByLabel("Email").fill("demo@velbrook.test");
  await page.getByLabel("Password").fill("not the password");
  await page.getByLabel("Password").press("Enter");
  await expect(page.locator(".qa-err")).toHaveText("Invalid email or password");
  await expect(page.getByLabel("Password")).toHaveValue("not the password");

  await page.getByLabel("Password").fill("velbrook-demo");
  await page.getByRole("button", { name: "Sign In" }).click();

  await expect(page.getByPlaceholder("Add a task…")).toBeFocused();
  await expect(page.locator(".qa-chip.active")).toHaveText("★ My Tasks");
  await expect(pill(page, "Demo User")).toHaveClass(/active/);
  expect(await bridgeState(page, (f) => f.stores["auth.json"])).toEqual({
    userEmail: "demo@velbrook.test",
    displayName: "Demo User",
    userId: "u-demo",
  });
  const logins = service.control.requests().filter((r) => r.path === "/auth/login");
  expect(logins.map((r) => (r.body as { email: string }).email)).toEqual([
    "demo@velbrook.test",
    "demo@velbrook.test",
  ]);

  // the password field is empty when the view comes back after a sign-out
  service.control.expireTokens();
  service.control.refuseRefresh();
  await page.getByPlaceholder("Add a task…").fill("Needs a session");
  await page.keyboard.press("Enter");
  await expect(page.locator(".qa-signin-title")).toBeVisible();
  await expect(page.getByLabel("Email")).toHaveValue("demo@velbrook.test");
  await expect(page.getByLabel("Password")).toHaveValue("");
});

test("Escape and the close button hide the sign-in view's panel", async ({ openPage }) => {
  const page = await openPage({ label: "quickadd" });
  await expect(page.locator(".qa-signin-title")).toBeVisible();
  await page.keyboard.press("Escape");
  await expect.poll(() => hides(page)).toBe(1);
  await page.getByRole("button", { name: "Close" }).click();
  await expect.poll(() => hides(page)).toBe(2);
});

test("a sign-in made in the other window is picked up at the next show", async ({ openPage, service }) => {
  const page = await openPage({ label: "quickadd" });
  await expect(page.locator(".qa-signin-title")).toBeVisible();
  const pair = await service.login();
  await page.evaluate(
    ({ access, refresh }) => {
      const f = window.__VELBROOK_FAKE__!;
      f.credentials.access_token = access;
      f.credentials.refresh_token = refresh;
      f.stores["auth.json"] = { userEmail: "demo@velbrook.test", displayName: "Demo User", userId: "u-demo" };
      f.emit("quickadd:show", null);
    },
    { access: pair.access_token, refresh: pair.refresh_token },
  );
  await expect(page.getByPlaceholder("Add a task…")).toBeFocused();
  await expect(page.locator(".qa-chip.active")).toHaveText("★ My Tasks");
});
