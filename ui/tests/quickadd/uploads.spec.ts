// Files dropped on the panel, uploaded after the task exists: presign, PUT to
// the storage server through the native HTTP client, confirm.
import { bridgeState, expect, test } from "../support/fixtures";
import { calls, dropFiles, openPanel, statusLine } from "./helpers";
import { installStorage } from "./storage";

test.skip(!process.env.VELBROOK_TEST_CERTS, "the storage server needs the test certificates");

const jobLines = (page: import("@playwright/test").Page) => page.locator(".qa-bgjob");

test("three files with the second failing leave one line; Retry sends only that file with a new presign", async ({
  openPage,
  service,
}) => {
  const page = await openPanel(openPage);
  const storage = await installStorage(page);
  let refused = 0;
  storage.simulate = (req) => (req.url.includes("/b.txt?") && refused++ === 0 ? 500 : null);

  await dropFiles(page, [
    { name: "a.png", type: "image/png", text: "png bytes" },
    { name: "b.txt", type: "text/plain", text: "second" },
    { name: "c.pdf", type: "application/pdf", text: "%PDF-1.4" },
  ]);
  await expect(page.locator(".qa-att")).toHaveCount(3);
  await expect(page.locator(".qa-att img.qa-att-thumb")).toHaveCount(1);
  await expect(page.locator(".qa-att .qa-att-file")).toHaveText(["📎", "📎"]);
  await expect(page.getByPlaceholder("Add a task…")).toBeFocused();

  await page.getByPlaceholder("Add a task…").fill("Three files");
  await page.keyboard.press("Enter");
  await expect(statusLine(page)).toHaveText("Added ✓");
  await expect(page.locator(".qa-att")).toHaveCount(0);
  await expect(jobLines(page)).toHaveText("“Three files” — 1 file failed to upload" + "Retry" + "×");

  expect(calls(service.control, /task-attachments/)).toEqual([
    "POST /pm/task-attachments/presign",
    "POST /pm/task-attachments/confirm",
    "POST /pm/task-attachments/presign",
    "POST /pm/task-attachments/presign",
    "POST /pm/task-attachments/confirm",
  ]);
  expect(storage.sent.map((r) => [r.method, r.headers, r.body.toString()])).toEqual([
    ["PUT", [["Content-Type", "image/png"]], "png bytes"],
    ["PUT", [["Content-Type", "text/plain"]], "second"],
    ["PUT", [["Content-Type", "application/pdf"]], "%PDF-1.4"],
  ]);

  // hidden and shown again: the job is still listed, the form is empty
  await bridgeState(page, (f) => f.emit("quickadd:show", null));
  await expect(page.getByPlaceholder("Add a task…")).toHaveValue("");
  await expect(jobLines(page)).toHaveCount(1);

  await page.getByRole("button", { name: "Retry" }).click();
  await expect(jobLines(page)).toHaveCount(0);
  const presigns = service.control.requests().filter((r) => r.path === "/pm/task-attachments/presign");
  expect(presigns.map((r) => (r.body as { filename: string }).filename)).toEqual([
    "a.png",
    "b.txt",
    "c.pdf",
    "b.txt",
  ]);
  expect(storage.sent).toHaveLength(4);
  const [task] = service.control.tasks() as Array<{
    attachments: Array<{ file_name: string; mime_type: string }>;
  }>;
  expect(task!.attachments.map((a) => [a.file_name, a.mime_type])).toEqual([
    ["a.png", "image/png"],
    ["c.pdf", "application/pdf"],
    ["b.txt", "text/plain"],
  ]);
});

test("a 403 from storage fails the file without a confirm; a file without a type goes as octet-stream", async ({
  openPage,
  service,
}) => {
  const page = await openPanel(openPage);
  const storage = await installStorage(page);
  service.control.failNext({ server: "storage", path: "/*", status: 403 });
  await dropFiles(page, [{ name: "blob", type: "", text: "raw" }]);
  await page.getByPlaceholder("Add a task…").fill("Refused");
  await page.keyboard.press("Enter");

  await expect(jobLines(page)).toContainText("“Refused” — 1 file failed to upload");
  expect(calls(service.control, /task-attachments/)).toEqual(["POST /pm/task-attachments/presign"]);
  expect(storage.sent[0]!.headers).toEqual([["Content-Type", "application/octet-stream"]]);
  expect(service.control.requests().find((r) => r.server === "storage")!.status).toBe(403);

  await page.getByRole("button", { name: "Dismiss failed uploads" }).click();
  await expect(jobLines(page)).toHaveCount(0);
});

test("a drag of files shows the overlay until it leaves; a pending file can be removed", async ({
  openPage,
}) => {
  const page = await openPanel(openPage);
  const drag = (type: string, files: boolean) =>
    page.evaluate(
      ([t, withFiles]) => {
        const data = new DataTransfer();
        if (withFiles) data.items.add(new File(["x"], "x.png", { type: "image/png" }));
        else data.setData("text/plain", "just text");
        document
          .querySelector(".qa-input")!
          .dispatchEvent(new DragEvent(t as string, { bubbles: true, cancelable: true, dataTransfer: data }));
      },
      [type, files] as const,
    );
  await drag("dragenter", false);
  await expect(page.locator(".qa-drop-overlay")).toHaveCount(0);
  await drag("dragenter", true);
  await expect(page.locator(".qa.qa-drop-active .qa-drop-overlay")).toHaveText("Drop image to attach");
  await drag("dragleave", true);
  await expect(page.locator(".qa-drop-overlay")).toHaveCount(0);

  await dropFiles(page, [{ name: "keep.txt", type: "text/plain", text: "k" }]);
  await page.getByRole("button", { name: "Remove keep.txt" }).click();
  await expect(page.locator(".qa-attachments")).toHaveCount(0);
});
