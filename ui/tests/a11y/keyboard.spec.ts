// The quick-add panel with the keyboard alone, in Chromium: every part of a
// task reached and chosen without a pointer, the keyboard never left on the
// page itself, Escape giving it back to the pill that opened a menu, menus in
// view at 200 % zoom, and the file chooser's bad answers.
// (Each key press is a round trip to the browser: these take their time.)
import type { Locator, Page } from "@playwright/test";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { expect, test } from "../support/fixtures";
import { bodies, calls, hides, openPanel, statusLine } from "../quickadd/helpers";

declare global {
  interface Window {
    __keyboardOnly?: { pointer: string[]; bodyFocus: number; said: Array<{ text: string; hides: number }> };
  }
}

/**
 * Watches the page: any pointer event, any moment the page itself holds the
 * keyboard, and every text of the live regions with the number of hides asked
 * for at the moment it was said.
 */
async function watchKeyboardOnly(page: Page) {
  await page.evaluate(() => {
    const watch = {
      pointer: [] as string[],
      bodyFocus: 0,
      said: [] as Array<{ text: string; hides: number }>,
    };
    window.__keyboardOnly = watch;
    for (const type of ["pointerdown", "mousedown", "pointerup", "mouseup", "wheel"]) {
      addEventListener(type, (e) => e.isTrusted && watch.pointer.push(type), true);
    }
    document.addEventListener(
      "focusout",
      () =>
        setTimeout(() => {
          if (document.hasFocus() && document.activeElement === document.body) watch.bodyFocus++;
        }),
      true,
    );
    const fake = window.__VELBROOK_FAKE__!;
    new MutationObserver(() => {
      for (const region of document.querySelectorAll("[aria-live]")) {
        const text = region.textContent ?? "";
        if (text && watch.said.at(-1)?.text !== text)
          watch.said.push({ text, hides: fake.callsOf("window.hide").length });
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

const focused = (target: Locator) => target.evaluate((el) => el === document.activeElement);

/** Presses Tab until `target` has the keyboard. */
async function tabTo(page: Page, target: Locator) {
  for (let i = 0; i < 40; i++) {
    if (await focused(target)) return;
    await page.keyboard.press("Tab");
  }
  throw new Error(`Tab never reached ${target.toString()}`);
}

const button = (page: Page, name: string | RegExp) => page.getByRole("button", { name, exact: true });

function tomorrow(): string {
  const d = new Date();
  d.setDate(d.getDate() + 1);
  return [d.getFullYear(), d.getMonth() + 1, d.getDate()]
    .map((n, i) => String(n).padStart(i ? 2 : 4, "0"))
    .join("-");
}

test.describe.configure({ timeout: 60_000 });

test("a fully specified task with a file is added with the keyboard alone", async ({ openPage, service }) => {
  const page = await openPanel(openPage);
  await watchKeyboardOnly(page);
  const title = page.getByRole("textbox", { name: "Task title" });
  await expect(title).toBeFocused();
  await page.keyboard.type("Plan the launch");

  // a list from the picker: the search field has the keyboard, arrows and Enter choose
  const more = button(page, "More lists");
  await tabTo(page, more);
  await page.keyboard.press("Enter");
  await expect(page.getByRole("combobox", { name: "Search lists" })).toBeFocused();
  await page.keyboard.type("sprint");
  await expect(page.getByRole("option", { name: /Sprint 12/ })).toHaveAttribute("aria-selected", "true");
  await page.keyboard.press("Enter");
  await expect(more).toBeFocused();
  await expect(page.getByRole("button", { name: "Sprint 12", pressed: true })).toBeVisible();

  // two people: type-ahead and Space in the people menu
  const people = button(page, "Assignee: Demo User");
  await tabTo(page, people);
  await page.keyboard.press("Enter");
  await expect(page.getByRole("menuitemcheckbox", { name: "Demo User" })).toBeFocused();
  await page.keyboard.type("a");
  await expect(page.getByRole("menuitemcheckbox", { name: "Ana Lima" })).toBeFocused();
  await page.keyboard.press("Space");
  await expect(page.getByRole("menuitemcheckbox", { name: "Ana Lima" })).toHaveAttribute(
    "aria-checked",
    "true",
  );
  await page.keyboard.press("Escape");
  await expect(button(page, "2 assignees")).toBeFocused();

  // a priority: the menu opens on the checked item; type-ahead, Enter
  await tabTo(page, button(page, "Priority"));
  await page.keyboard.press("Enter");
  await expect(page.getByRole("menuitemradio", { name: "No priority" })).toBeFocused();
  await page.keyboard.press("Home");
  await page.keyboard.press("ArrowDown");
  await expect(page.getByRole("menuitemradio", { name: "Urgent" })).toBeFocused();
  await page.keyboard.press("Enter");
  await expect(button(page, "Priority: Urgent")).toBeFocused();

  // a date: the quick choices move with the arrows
  await tabTo(page, button(page, "Work date"));
  await page.keyboard.press("Enter");
  await expect(button(page, "No date")).toBeFocused();
  await page.keyboard.press("ArrowLeft");
  await expect(button(page, "Tomorrow")).toBeFocused();
  await page.keyboard.press("Enter");
  await expect(button(page, "Work date: Tomorrow")).toBeFocused();

  await tabTo(page, button(page, "Focus star"));
  await page.keyboard.press("Space");
  await expect(button(page, "Focus star")).toHaveAttribute("aria-pressed", "true");

  // a label: typing filters, Enter chooses, the menu stays open
  await tabTo(page, button(page, "Labels"));
  await page.keyboard.press("Enter");
  await expect(page.getByRole("combobox", { name: "Search labels" })).toBeFocused();
  await page.keyboard.type("bu");
  await page.keyboard.press("Enter");
  await expect(page.getByRole("option", { name: "Bug" })).toHaveAttribute("aria-selected", "true");
  await page.keyboard.press("Escape");
  await expect(button(page, "Label: Bug")).toBeFocused();

  await tabTo(page, button(page, "Mark complete"));
  await page.keyboard.press("Enter");
  await expect(button(page, "Complete on add")).toHaveAttribute("aria-pressed", "true");

  // the durations: Enter closes the menu and gives the keyboard back to the pill
  for (const [pill, text, after] of [
    ["Time logged", "45m", "Logged 45m"],
    ["Estimate", "2h", "Estimate 2h"],
  ]) {
    await tabTo(page, button(page, pill!));
    await page.keyboard.press("Enter");
    await page.keyboard.type(text!);
    await page.keyboard.press("Enter");
    await expect(button(page, after!)).toBeFocused();
  }

  // a file, from the desktop's file chooser
  const dir = mkdtempSync(path.join(tmpdir(), "velbrook-attach-"));
  writeFileSync(path.join(dir, "brief.txt"), "the launch brief");
  await tabTo(page, button(page, "Attach files"));
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.keyboard.press("Enter")]);
  expect(chooser.isMultiple()).toBe(true);
  await chooser.setFiles(path.join(dir, "brief.txt"));
  await expect(page.locator(".qa-att")).toHaveText("📎brief.txt×");
  await expect(button(page, "Attach files")).toBeFocused();

  await tabTo(page, button(page, "Add a Task"));
  await page.keyboard.press("Enter");
  await expect(statusLine(page)).toHaveText("Added ✓");
  await expect.poll(() => hides(page)).toBe(1);

  const [created] = bodies(service.control, /^POST \/pm\/tasks$/);
  expect(created).toEqual({
    list_id: "L-s12",
    title: "Plan the launch",
    priority: "urgent",
    work_date: tomorrow(),
    assignee_ids: ["u-demo", "u-ana"],
    time_estimate: 120,
    start_timer: false,
  });
  expect(service.control.tasks()[0]).toMatchObject({
    focused: true,
    label_ids: ["lb-bug"],
    status: "done",
    time_entries: [{ duration_seconds: 2700 }],
  });
  await expect.poll(() => bodies(service.control, /presign$/).map((b) => b.filename)).toEqual(["brief.txt"]);

  const watched = await page.evaluate(() => window.__keyboardOnly!);
  expect(watched.pointer).toEqual([]);
  expect(watched.bodyFocus).toBe(0);
  // the result was said before the panel was asked to hide
  expect(watched.said).toContainEqual({ text: "Added “Plan the launch”", hides: 0 });
  expect(watched.said).toContainEqual({ text: "Attached “brief.txt”.", hides: 0 });
});

test("Escape from each menu gives the keyboard back to the pill that opened it", async ({ openPage }) => {
  const page = await openPanel(openPage);
  await watchKeyboardOnly(page);
  for (const [opener, menu] of [
    ["More lists", "list"],
    ["Assignee: Demo User", "assignee"],
    ["Priority", "priority"],
    ["Work date", "date"],
    ["Labels", "labels"],
    ["Time logged", "logged"],
    ["Estimate", "estimate"],
  ]) {
    const pill = button(page, opener!);
    await tabTo(page, pill);
    await page.keyboard.press("Enter");
    await expect(pill).toHaveAttribute("aria-expanded", "true");
    const box = page.locator(`#qa-menu-${menu}`);
    await expect
      .poll(() => box.evaluate((el) => el.contains(document.activeElement)), { message: menu })
      .toBe(true);
    await page.keyboard.press("Escape");
    await expect(box).toHaveCount(0);
    await expect(pill).toBeFocused();
    await expect(pill).toHaveAttribute("aria-expanded", "false");
  }
  expect(await hides(page)).toBe(0);
  expect(await page.evaluate(() => window.__keyboardOnly!.bodyFocus)).toBe(0);
});

test("at 200 % zoom a menu opened from the keyboard is scrolled into view", async ({
  openPage,
  page: _page,
}) => {
  // the panel's 560 × 560 window at 200 %: 280 × 280 CSS pixels
  await _page.setViewportSize({ width: 280, height: 280 });
  const page = await openPanel(openPage);
  const inView = (target: Locator) =>
    target.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= innerHeight;
    });
  for (const [opener, menu, item] of [
    ["Priority", "priority", "menuitemradio"],
    ["Labels", "labels", "combobox"],
    ["Estimate", "estimate", "textbox"],
  ] as const) {
    await tabTo(page, button(page, opener));
    await page.keyboard.press("Enter");
    const box = page.locator(`#qa-menu-${menu}`);
    await expect(box.getByRole(item).and(page.locator(":focus"))).toHaveCount(1);
    expect(await inView(page.locator(":focus")), opener).toBe(true);
    expect(await inView(box), `the whole ${menu} menu`).toBe(true);
    await page.keyboard.press("Escape");
  }
});

test("the file chooser cancelled, or answered with a folder, attaches nothing and says why", async ({
  openPage,
  service,
}) => {
  const page = await openPanel(openPage);
  const polite = page.locator("[aria-live=polite]");
  const assertive = page.locator("[aria-live=assertive]");
  const attach = button(page, "Attach files");
  await tabTo(page, attach);

  // Headless Chromium has no file chooser to show: it answers at once, cancelled.
  await page.keyboard.press("Enter");
  await expect(polite).toHaveText("No file chosen: nothing was attached.");
  await expect(attach).toBeFocused();

  // A folder handed to the page as a chosen file (as some desktop choosers can).
  const dir = mkdtempSync(path.join(tmpdir(), "velbrook-folder-"));
  const cdp = await page.context().newCDPSession(page);
  const { root } = await cdp.send("DOM.getDocument");
  const { nodeId } = await cdp.send("DOM.querySelector", {
    nodeId: root.nodeId,
    selector: "input[type=file]",
  });
  await cdp.send("DOM.setFileInputFiles", { nodeId, files: [dir] });
  await expect(assertive).toHaveText(`Could not read “${path.basename(dir)}”: it was not attached.`);
  await expect(page.locator(".qa-att")).toHaveCount(0);

  // A folder dropped on the panel is known for one.
  await cdp.send("Input.dispatchDragEvent", {
    type: "dragEnter",
    x: 100,
    y: 60,
    data: { items: [], files: [dir], dragOperationsMask: 1 },
  });
  await cdp.send("Input.dispatchDragEvent", {
    type: "drop",
    x: 100,
    y: 60,
    data: { items: [], files: [dir], dragOperationsMask: 1 },
  });
  await expect(assertive).toHaveText(`“${path.basename(dir)}” is a folder: only files can be attached.`);
  await expect(page.locator(".qa-att")).toHaveCount(0);

  // the panel goes on working
  await page.getByRole("textbox", { name: "Task title" }).fill("Still here");
  await page.keyboard.press("Enter");
  await expect(statusLine(page)).toHaveText("Added ✓");
  expect(calls(service.control, /task-attachments/)).toEqual([]);
});

test("reduced motion stops the transitions", async ({ openPage, page: _page }) => {
  const durations = (page: Page, selector: string) =>
    page
      .locator(selector)
      .first()
      .evaluate((el) => getComputedStyle(el).transitionDuration);
  let page = await openPanel(openPage);
  expect(await durations(page, ".qa")).toBe("0.12s");
  await _page.emulateMedia({ reducedMotion: "reduce" });
  expect(await durations(page, ".qa")).toBe("0s");
  page = await openPage({ signedIn: true });
  await expect(page.locator(".toggle")).toBeVisible();
  expect(await durations(page, ".toggle")).toBe("0s");
});
