// Both windows in every state a person meets, checked by axe-core in the
// system's light and dark schemes: no violation of impact serious or critical.
import type { Page } from "@playwright/test";
import { expect, test } from "../support/fixtures";
import { dropFiles, openPanel, pill, statusLine } from "../quickadd/helpers";
import { seriousViolations } from "./axe";

/** Collects each state's violations, so that one run reports every state that fails. */
function checker(page: Page) {
  const found: Record<string, string[]> = {};
  return {
    async check(state: string) {
      const violations = await seriousViolations(page);
      if (violations.length > 0) found[state] = violations;
    },
    found,
  };
}

const UPDATE = {
  rid: 3,
  currentVersion: "0.1.17",
  version: "0.1.18",
  date: null,
  body: "Fixes",
  rawJson: {},
};

for (const colorScheme of ["light", "dark"] as const) {
  test.describe(`in the ${colorScheme} scheme`, () => {
    // axe-core takes a second or two per state on these machines
    test.describe.configure({ timeout: 90_000 });
    test.beforeEach(async ({ page }) => {
      await page.emulateMedia({ colorScheme });
    });

    test("the companion window: sign-in, its error, settings, recording, an update and its error", async ({
      openPage,
    }) => {
      let page = await openPage({});
      const { check, found } = checker(page);
      await expect(page.getByText("Sign in to receive desktop notifications")).toBeVisible();
      await check("sign-in");
      await page.getByLabel("Email").fill("demo@velbrook.test");
      await page.getByLabel("Password").fill("wrong");
      await page.getByLabel("Password").press("Enter");
      await expect(page.locator(".error")).toHaveText("Invalid email or password");
      await check("sign-in error");

      await page.getByLabel("Password").fill("velbrook-demo");
      await page.getByLabel("Password").press("Enter");
      await expect(page.locator(".status-badge")).toBeVisible();
      await check("settings");
      await page.getByRole("button", { name: /Quick-add shortcut/ }).press("Enter");
      await expect(page.locator(".shortcut-btn.recording")).toHaveText("Press keys…");
      await check("settings, recording a shortcut");
      await page.keyboard.press("Escape");

      page = await openPage({
        signedIn: true,
        results: { "updater.check": UPDATE },
        visible: { quickadd: true },
      });
      await expect(page.locator(".update-tag")).toHaveText("Update available");
      const update = checker(page);
      await update.check("settings, update available");
      page = await openPage({ signedIn: true, failures: { "updater.check": "offline" } });
      const failed = checker(page);
      await page.getByRole("button", { name: "Check" }).press("Enter");
      await expect(page.locator(".update-box-error")).toBeVisible();
      await failed.check("settings, update error");
      expect({ ...found, ...update.found, ...failed.found }).toEqual({});
    });

    test("the quick-add panel: the form, each menu open, attachments and an error status", async ({
      openPage,
      service,
    }) => {
      const page = await openPanel(openPage);
      const { check, found } = checker(page);
      await page.getByPlaceholder("Add a task…").fill("Check every state");
      await check("form");

      await page.getByText("More…").click();
      await expect(page.locator(".qa-opt")).toHaveCount(3);
      await page.keyboard.press("ArrowDown");
      await check("list picker");
      await page.keyboard.press("Enter"); // Sprint 12: a list with labels
      for (const [opener, ready] of [
        ["Demo User", ".qa-menu [role=menuitemcheckbox]"],
        ["Priority", ".qa-menu [role=menuitemradio]"],
        ["Work date", ".qa-menu .qa-date-input"],
        ["Labels", ".qa-menu [role=option]"],
        ["Time logged", ".qa-menu .qa-duration-input"],
        ["Estimate", ".qa-menu .qa-duration-input"],
      ] as const) {
        await pill(page, opener).click();
        await expect(page.locator(ready).first()).toBeVisible();
        if (opener === "Labels") await page.keyboard.press("ArrowDown");
        if (opener === "Time logged") await page.keyboard.type("0m"); // marked invalid
        await check(`${opener} menu`);
        await page.keyboard.press("Escape");
      }
      await pill(page, "Time logged").click();
      await page.getByPlaceholder("1 hour 20 minutes").fill("");
      await page.keyboard.press("Enter");

      await dropFiles(page, [
        { name: "shot.png", type: "image/png", text: "png" },
        { name: "notes.pdf", type: "application/pdf", text: "%PDF" },
      ]);
      await expect(page.locator(".qa-att")).toHaveCount(2);
      await check("attachments");

      service.control.failNext({ method: "POST", path: "/pm/tasks", status: 503 });
      await page.getByPlaceholder("Add a task…").press("Enter");
      await expect(statusLine(page)).toHaveText("Simulated failure (503)");
      await check("error status");

      // no storage here: the upload fails and its line stays with Retry
      await page.getByPlaceholder("Add a task…").press("Enter");
      await expect(page.locator(".qa-bgjob")).toContainText("2 files failed to upload");
      await check("failed uploads");
      expect(found).toEqual({});
    });

    test("the quick-add panel signed out: the sign-in view and its error", async ({ openPage }) => {
      const page = await openPage({ label: "quickadd" });
      const { check, found } = checker(page);
      await expect(page.locator(".qa-signin-title")).toHaveText("Sign in to Velbrook");
      await check("sign-in view");
      await page.getByLabel("Email").fill("demo@velbrook.test");
      await page.getByLabel("Password").fill("wrong");
      await page.getByLabel("Password").press("Enter");
      await expect(page.locator(".qa-err")).toHaveText("Invalid email or password");
      await check("sign-in view, error");
      expect(found).toEqual({});
    });
  });
}
