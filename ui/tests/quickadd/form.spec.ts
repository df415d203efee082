// The quick-add form against the local task service, in Chromium.
import { bridgeState, expect, test } from "../support/fixtures";
import { bodies, calls, hides, openPanel, pill, statusLine } from "./helpers";

test("a minimal task carries only list, title and the timer flag; the panel hides after Added ✓", async ({
  openPage,
  service,
}) => {
  const page = await openPanel(openPage);
  await expect(page.getByPlaceholder("Add a task…")).toBeFocused();
  // the signed-in user is the default assignee: take them off
  await pill(page, "Demo User").click();
  await page.locator(".qa-menu .qa-opt-row", { hasText: "Demo User" }).click();
  await expect(pill(page, "Assignee")).toHaveClass(/muted/);
  await page.keyboard.press("Escape");

  await page.getByPlaceholder("Add a task…").fill("  Water the plants ");
  await page.keyboard.press("Enter");

  await expect(statusLine(page)).toHaveText("Added ✓");
  expect(bodies(service.control, /^POST \/pm\/tasks$/)).toEqual([
    { list_id: "L-personal", title: "Water the plants", start_timer: false },
  ]);
  await expect.poll(() => hides(page)).toBe(1);
  expect(await bridgeState(page, (f) => f.visible.quickadd)).toBe(false);
});

test("an estimate of 2h is sent as 120 minutes and 1:20 logged as one entry of 4800 s, 80 minutes back", async ({
  openPage,
  service,
  page: _page,
}) => {
  const now = new Date("2026-03-06T15:30:00.000Z");
  await _page.clock.setFixedTime(now);
  const page = await openPanel(openPage);
  await page.getByPlaceholder("Add a task…").fill("Write the report");
  await pill(page, "Estimate").click();
  await page.keyboard.type("2h");
  await expect(page.locator(".qa-duration-readback")).toHaveText("2h");
  await page.keyboard.press("Enter");
  await pill(page, "Time logged").click();
  await page.keyboard.type("1:20");
  await page.keyboard.press("Control+Enter");

  await expect(statusLine(page)).toHaveText("Added ✓");
  expect(bodies(service.control, /^POST \/pm\/tasks$/)[0]).toMatchObject({ time_estimate: 120 });
  expect(bodies(service.control, /time-entries$/)).toEqual([
    {
      started_at: new Date(now.getTime() - 80 * 60_000).toISOString(),
      duration_seconds: 4800,
      source: "manual",
    },
  ]);
});

test("a bad duration is refused before anything is sent, and editing it clears the message", async ({
  openPage,
  service,
}) => {
  const page = await openPanel(openPage);
  await page.getByPlaceholder("Add a task…").fill("Nothing yet");
  await pill(page, "Time logged").click();
  await page.keyboard.type("0m");
  await expect(page.getByPlaceholder("1 hour 20 minutes")).toHaveAttribute("aria-invalid", "true");
  await page.getByRole("button", { name: "Add a Task" }).click();
  await expect(statusLine(page)).toHaveText(
    "Enter a positive duration, such as 1h 20m or 1 hour 20 minutes.",
  );
  expect(calls(service.control, /^POST \/pm/)).toEqual([]);
  await page.getByPlaceholder("1 hour 20 minutes").fill("1h");
  await expect(statusLine(page)).toHaveText("Enter to add · Esc to dismiss");
});

test("after a failed time entry, Enter again sends only the time entry and ends Added ✓", async ({
  openPage,
  service,
}) => {
  const page = await openPanel(openPage);
  await page.getByPlaceholder("Add a task…").fill("Review the budget");
  await pill(page, "Time logged").click();
  await page.keyboard.type("45m");
  await page.keyboard.press("Enter");
  service.control.failNext({
    method: "POST",
    path: "/pm/tasks/*",
    status: 503,
    body: { success: false, error: "Time tracking is unavailable" },
  });
  await page.getByPlaceholder("Add a task…").press("Enter");
  await expect(statusLine(page)).toHaveText("Time tracking is unavailable");
  await expect(page.getByPlaceholder("Add a task…")).toBeFocused();
  expect(await hides(page)).toBe(0);

  await page.keyboard.press("Enter");
  await expect(statusLine(page)).toHaveText("Added ✓");
  expect(calls(service.control, /^POST \/pm/)).toEqual([
    "POST /pm/tasks",
    "POST /pm/tasks/t-1/time-entries",
    "POST /pm/tasks/t-1/time-entries",
  ]);
  const [created] = service.control.tasks();
  expect(created).toMatchObject({ id: "t-1", time_entries: [{ duration_seconds: 2700 }] });
  expect(service.control.tasks()).toHaveLength(1);
});

test("the third of four labels failing still sends the fourth; the task is kept as a draft naming it", async ({
  openPage,
  service,
  page: _page,
}) => {
  // a fourth label the service does not know: attaching it is refused (404)
  await _page.route("**/pm/labels?*", async (route) => {
    const reply = await route.fetch();
    const envelope = await reply.json();
    envelope.data?.groups?.[1]?.labels.unshift({ id: "lb-gone", name: "Retired" });
    await route.fulfill({ response: reply, json: envelope });
  });
  const page = await openPanel(openPage);
  await page.getByText("More…").click();
  await page.getByPlaceholder("Search lists…").fill("sprint");
  await page.locator(".qa-opt", { hasText: "Sprint 12" }).click();
  await pill(page, "Labels").click();
  for (const name of ["Bug", "Feature", "Retired", "UI"]) {
    await page.locator(".qa-menu .qa-opt-row", { hasText: name }).click();
  }
  await expect(pill(page, "4 labels")).toBeVisible();
  await expect(page.locator(".qa-labelsel .qa-labelchip")).toHaveText([
    "Bug×",
    "Feature×",
    "Retired×",
    "UI×",
  ]);
  await page.getByPlaceholder("Add a task…").fill("Label me");
  await page.getByPlaceholder("Add a task…").press("Enter");

  await expect(statusLine(page)).toHaveText("Label “Retired” not added (Label not found)");
  expect(bodies(service.control, /\/labels$/).map((b) => b.tag_id)).toEqual([
    "lb-bug",
    "lb-feature",
    "lb-gone",
    "lb-ui",
  ]);
  expect(service.control.tasks()[0]).toMatchObject({
    list_id: "L-s12",
    label_ids: ["lb-bug", "lb-feature", "lb-ui"],
  });
  expect(await bridgeState(page, (f) => f.stores["recents.json"])).toEqual({
    recentLists: [{ id: "L-s12", name: "Sprint 12" }],
  });
});

test("choosing another list empties the labels and sets the assignees back to the user", async ({
  openPage,
}) => {
  const page = await openPanel(openPage);
  await page.getByText("More…").click();
  await page.locator(".qa-opt", { hasText: "Backlog" }).click();
  await expect(page.locator(".qa-chips .qa-chip")).toHaveText(["★ My Tasks", "Backlog", "More…"]);
  await pill(page, "Labels").click();
  await page.locator(".qa-menu .qa-opt-row", { hasText: "Bug" }).click();
  await pill(page, "Bug").click(); // closes the labels menu
  await pill(page, "Demo User").click();
  await page.locator(".qa-menu .qa-opt-row", { hasText: "Ana Lima" }).click();
  await expect(pill(page, "2 assignees")).toBeVisible();

  await page.locator(".qa-chips .qa-chip", { hasText: "My Tasks" }).click();
  await expect(page.locator(".qa-menu")).toHaveCount(0);
  await expect(pill(page, "Labels")).toHaveClass(/muted/);
  await expect(page.locator(".qa-labelsel")).toHaveCount(0);
  await expect(pill(page, "Demo User")).toHaveClass(/active/);
});

test("the list picker asks the service once within 30 s, and again after a failed submission", async ({
  openPage,
  service,
}) => {
  const page = await openPanel(openPage);
  const more = page.getByText("More…");
  await more.click();
  await expect(page.locator(".qa-opt")).toHaveText([
    "BacklogEngineering",
    "Sprint 12Engineering / Sprints",
    "SupportOperations",
  ]);
  await more.click();
  await more.click();
  await expect(page.locator(".qa-opt")).toHaveCount(3);
  expect(calls(service.control, /^GET \/workspaces/)).toHaveLength(1);
  await page.keyboard.press("Escape");

  service.control.failNext({ method: "POST", path: "/pm/tasks", status: 500 });
  await page.getByPlaceholder("Add a task…").fill("Will fail");
  await page.getByPlaceholder("Add a task…").press("Enter");
  await expect(statusLine(page)).toHaveText("Simulated failure (500)");
  await more.click();
  await expect(page.locator(".qa-opt")).toHaveCount(3);
  expect(calls(service.control, /^GET \/workspaces/)).toHaveLength(2);
});

test("Escape closes the open menu first, then hides the panel", async ({ openPage }) => {
  const page = await openPanel(openPage);
  await pill(page, "Priority").click();
  await page.locator(".qa-menu .qa-opt-row", { hasText: "Urgent" }).click();
  await expect(pill(page, "Urgent")).toHaveClass(/active/);
  await pill(page, "Urgent").click();
  await page.keyboard.press("Escape");
  await expect(page.locator(".qa-menu")).toHaveCount(0);
  expect(await hides(page)).toBe(0);
  await page.keyboard.press("Escape");
  await expect.poll(() => hides(page)).toBe(1);
});

test("a show starts from an empty form aimed at the personal list; a focus loss hides after 200 ms", async ({
  openPage,
}) => {
  const page = await openPanel(openPage);
  await page.getByText("More…").click();
  await page.locator(".qa-opt", { hasText: "Support" }).click();
  await page.getByPlaceholder("Add a task…").fill("half typed");
  await bridgeState(page, (f) => f.emit("focus-changed", false));
  await expect.poll(() => hides(page)).toBe(1);

  await bridgeState(page, (f) => f.emit("quickadd:show", null));
  await expect(page.getByPlaceholder("Add a task…")).toHaveValue("");
  await expect(page.getByPlaceholder("Add a task…")).toBeFocused();
  await expect(page.locator(".qa-chip.active")).toHaveText("★ My Tasks");
  await expect(pill(page, "Demo User")).toHaveClass(/active/);
});
