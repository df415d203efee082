// Shared steps of the quick-add panel specs.
import type { Page } from "@playwright/test";
import { bridgeState, expect, type OpenPageOptions, type ServiceControl } from "../support/fixtures";

type OpenPage = (options?: OpenPageOptions) => Promise<Page>;

/** Opens the panel signed in and waits until it is aimed at the personal list. */
export async function openPanel(openPage: OpenPage, options: OpenPageOptions = {}): Promise<Page> {
  const page = await openPage({ label: "quickadd", signedIn: true, ...options });
  await expect(page.locator(".qa-chip.active")).toHaveText("★ My Tasks");
  await expect(page.getByTitle("Demo User")).toBeVisible(); // the people of the list have arrived
  return page;
}

/** The API calls the service received, as "METHOD /path", optionally only those matching. */
export function calls(control: ServiceControl, match?: RegExp): string[] {
  return control
    .requests()
    .filter((r) => r.server === "api")
    .map((r) => `${r.method} ${r.path}`)
    .filter((line) => !match || match.test(line));
}

/** The JSON bodies of the calls to one method and path (a regular expression over "METHOD /path"). */
export function bodies(control: ServiceControl, match: RegExp): Record<string, unknown>[] {
  return control
    .requests()
    .filter((r) => match.test(`${r.method} ${r.path}`))
    .map((r) => r.body as Record<string, unknown>);
}

export function pill(page: Page, label: string) {
  return page.locator(".qa-attrs .qa-pill", { has: page.getByText(label, { exact: true }) });
}

export function statusLine(page: Page) {
  return page.locator(".qa-footer .qa-hint");
}

/** How often the page asked the shell to hide its window. */
export function hides(page: Page): Promise<number> {
  return bridgeState(page, (f) => f.callsOf("window.hide").length);
}

/** Drops files (name, type, text contents) on the panel as a file drag from the desktop would. */
export async function dropFiles(page: Page, files: Array<{ name: string; type: string; text: string }>) {
  await page.evaluate((list) => {
    const data = new DataTransfer();
    for (const f of list) data.items.add(new File([f.text], f.name, { type: f.type }));
    const target = document.querySelector(".qa-input") ?? document.body;
    for (const type of ["dragenter", "dragover", "drop"]) {
      target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
    }
  }, files);
}
