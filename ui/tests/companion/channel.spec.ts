import { bridgeState, expect, test } from "../support/fixtures";

test("relays a pushed notification to a native notification", async ({ openPage, service }) => {
  const page = await openPage({ signedIn: true });
  await expect(page.locator(".status-badge")).toHaveText("Connected");
  service.control.push({
    id: "n-17",
    type: "task_assigned",
    title: "Fix the login page",
    body: "",
    metadata: { workspace_id: "ws-1" },
  });
  service.control.push({
    id: "n-18",
    type: "mention",
    title: "Ana mentioned you",
    body: "See the notes",
    metadata: {},
  });
  service.control.push({ id: "n-19", body: "no title" });
  await expect.poll(() => bridgeState(page, (f) => f.notifications.length)).toBe(2);
  expect(await bridgeState(page, (f) => f.notifications)).toEqual([
    {
      title: "Fix the login page",
      body: "Task Assigned",
      url: `${service.urls.web}/app/workspace/ws-1?open_inbox=n-17`,
    },
    { title: "Ana mentioned you", body: "See the notes", url: `${service.urls.web}/app?open_inbox=n-18` },
  ]);
});

test("renews an expired token and reconnects", async ({ openPage, service, consoleLines }) => {
  const page = await openPage({ signedIn: true });
  await expect(page.locator(".status-badge")).toHaveText("Connected");
  const before = await bridgeState(page, (f) => f.credentials.access_token);

  expect(service.control.expireTokens({ drop: true }).dropped).toBe(1);
  await expect.poll(() => bridgeState(page, (f) => f.credentials.access_token)).not.toBe(before);
  await expect(page.locator(".status-badge")).toHaveText("Connected");
  expect(consoleLines).toContain("[socket] connect error: Invalid token");
  expect(consoleLines.filter((l) => l === "[socket] connected")).toHaveLength(2);

  service.control.push({ id: "n-2", type: "dm_received", title: "Bo" });
  await expect
    .poll(() => bridgeState(page, (f) => f.notifications.map((n) => n.body)))
    .toEqual(["Direct Message"]);
  expect(service.control.sockets()).toHaveLength(1);
});

test("a refused refresh signs out and shows the sign-in screen", async ({ openPage, service }) => {
  const page = await openPage({ signedIn: true });
  await expect(page.locator(".status-badge")).toHaveText("Connected");
  service.control.refuseRefresh();
  service.control.expireTokens({ drop: true });
  await expect(page.getByText("Sign in to receive desktop notifications")).toBeVisible();
  expect(await bridgeState(page, (f) => [f.credentials, f.stores["auth.json"]])).toEqual([{}, {}]);
  await expect.poll(() => service.control.sockets()).toEqual([]);
});

test("Sign Out shows Disconnected before the sign-in screen", async ({ openPage, service }) => {
  const page = await openPage({ signedIn: true });
  await expect(page.locator(".status-badge")).toHaveText("Connected");
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { seen: string[] }).seen = seen;
    new MutationObserver(() => {
      const badge = document.querySelector(".status-badge")?.textContent ?? "";
      const view = document.querySelector("form") ? "sign-in" : badge;
      if (seen.at(-1) !== view) seen.push(view);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await page.getByRole("button", { name: "Sign Out" }).click();
  await expect(page.getByText("Sign in to receive desktop notifications")).toBeVisible();
  expect(await page.evaluate(() => (window as unknown as { seen: string[] }).seen)).toEqual([
    "Disconnected",
    "sign-in",
  ]);
  await expect.poll(() => service.control.sockets()).toEqual([]);
});

test("the quick-add window neither connects nor updates", async ({ openPage, service }) => {
  const page = await openPage({ signedIn: true, label: "quickadd" });
  await expect(page.locator("body")).toHaveClass(/qa-window/);
  await page.waitForTimeout(300);
  expect(service.control.sockets()).toEqual([]);
  expect(await bridgeState(page, (f) => f.callsOf("updater.check").length)).toBe(0);
});
