import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { jobLine } from "./uploads";
import { harness, settle, type Harness } from "./test-fakes";

const file = (name: string, type: string, body = name) => new File([body], name, { type });

let h: Harness;

/** Drops files on a woken panel and adds a task, leaving its upload job running or done. */
async function addWithFiles(files: File[], title = "With files") {
  await h.qa.panel.wakeUp();
  await h.qa.attachments.drop(files);
  h.qa.form.setTitle(title);
  await h.qa.form.submit();
  await settle(40);
}

beforeEach(() => {
  vi.useFakeTimers();
  h = harness();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("upload jobs", () => {
  it("uploads each file: presign, PUT of the bytes with its type, confirm; then the job is gone", async () => {
    await addWithFiles([file("a.png", "image/png", "PNGDATA"), file("notes.pdf", "application/pdf")]);
    expect(h.client.ops().filter((op) => op.endsWith("Attachment"))).toEqual([
      "presignAttachment",
      "confirmAttachment",
      "presignAttachment",
      "confirmAttachment",
    ]);
    expect(h.puts.map((p) => [p.url, p.contentType, new TextDecoder().decode(p.bytes)])).toEqual([
      ["https://bucket.localhost/a.png", "image/png", "PNGDATA"],
      ["https://bucket.localhost/notes.pdf", "application/pdf", "notes.pdf"],
    ]);
    expect(h.client.callsOf("confirmAttachment")[0]!.slice(0, 2)).toEqual(["task-1", "key/a.png"]);
    expect(h.qa.uploads.jobs.value).toEqual([]);
    expect(h.qa.attachments.pending.value).toEqual([]);
    expect(h.previews.size).toBe(0); // the image's preview was released after its upload
  });

  it("three files with the second failing leave one line; Retry sends only that file with a new presign", async () => {
    h.storageStatus.set("https://bucket.localhost/b.png", 500);
    await addWithFiles([file("a.png", "image/png"), file("b.png", "image/png"), file("c.txt", "text/plain")]);
    expect(h.qa.uploads.jobs.value).toHaveLength(1);
    const job = h.qa.uploads.jobs.value[0]!;
    expect(jobLine(job)).toBe("“With files” — 1 file failed to upload");
    expect(job.files.map((a) => a.file.name)).toEqual(["b.png"]);
    expect(h.previews.size).toBe(1); // the failed image keeps its preview

    h.storageStatus.delete("https://bucket.localhost/b.png");
    h.client.calls.length = 0;
    h.puts.length = 0;
    await h.qa.uploads.retry(job.key);
    expect(h.client.ops()).toEqual(["presignAttachment", "confirmAttachment"]);
    expect(h.puts.map((p) => p.url)).toEqual(["https://bucket.localhost/b.png"]);
    expect(h.qa.uploads.jobs.value).toEqual([]);
    expect(h.previews.size).toBe(0);
  });

  it("a 403 from storage fails the file without a confirm", async () => {
    h.storageStatus.set("https://bucket.localhost/x.bin", 403);
    await addWithFiles([file("x.bin", "")]);
    expect(h.client.ops()).toContain("presignAttachment");
    expect(h.client.ops()).not.toContain("confirmAttachment");
    expect(h.puts[0]!.contentType).toBe("application/octet-stream");
    expect(jobLine(h.qa.uploads.jobs.value[0]!)).toBe("“With files” — 1 file failed to upload");
  });

  it.each([
    [
      "presign",
      (h: Harness) => h.client.on("presignAttachment", async () => Promise.reject(new Error("no"))),
    ],
    [
      "confirm",
      (h: Harness) => h.client.on("confirmAttachment", async () => Promise.reject(new Error("no"))),
    ],
    [
      "a refused URL",
      (h: Harness) => h.storageStatus.set("https://bucket.localhost/a.txt", new Error("url not allowed")),
    ],
  ])("a failing %s keeps the file", async (_what, arrange) => {
    arrange(h);
    await addWithFiles([file("a.txt", "text/plain")]);
    expect(h.qa.uploads.jobs.value[0]!.files.map((a) => a.file.name)).toEqual(["a.txt"]);
    expect(h.qa.form.status.value).toBe("done"); // uploads never change the submission's outcome
  });

  it("shows the running line, refuses Retry while running, and survives a reset", async () => {
    let release: () => void = () => {};
    h.client.on("presignAttachment", (_t, f) => {
      if (f.name === "slow.txt")
        return new Promise((resolve) => (release = () => resolve({ upload_url: "u", key: "k" })));
      return Promise.reject(new Error("no"));
    });
    await addWithFiles([file("bad.txt", "text/plain"), file("slow.txt", "text/plain")], "Slow");
    const running = h.qa.uploads.jobs.value[0]!;
    expect(jobLine(running)).toBe("Uploading 2 attachments · “Slow”");
    await h.qa.uploads.retry(running.key); // refused: no second run
    expect(h.client.callsOf("presignAttachment")).toHaveLength(2);
    h.qa.uploads.dismiss(running.key); // refused while running
    expect(h.qa.uploads.jobs.value).toHaveLength(1);

    release();
    await settle(40);
    await h.qa.panel.wakeUp();
    expect(h.qa.uploads.jobs.value.map(jobLine)).toEqual(["“Slow” — 1 file failed to upload"]);

    h.qa.uploads.dismiss(running.key);
    expect(h.qa.uploads.jobs.value).toEqual([]);
  });

  it("a retried submission after a failed time entry starts the job once", async () => {
    h.client.on("createTimeEntry", async () => Promise.reject(new Error("down")));
    await h.qa.panel.wakeUp();
    await h.qa.attachments.drop([file("a.txt", "text/plain")]);
    h.qa.form.setTitle("T");
    h.qa.form.setDuration("logged", "5m");
    await h.qa.form.submit();
    expect(h.qa.attachments.pending.value).toHaveLength(1); // still with the form
    h.client.on("createTimeEntry", async () => {});
    await h.qa.form.submit();
    await settle(40);
    expect(h.client.callsOf("presignAttachment")).toHaveLength(1);
  });
});

describe("pending attachments and the drag", () => {
  const files = { types: ["Files"] };

  it("counts nested drag enters, shows the overlay, and ignores drags without files", () => {
    const a = h.qa.attachments;
    expect(a.dragEnter({ types: ["text/plain"] })).toBe(false);
    expect(a.overlay.value).toBe(false);
    a.dragEnter(files);
    a.dragEnter(files);
    a.dragLeave(files);
    expect(a.overlay.value).toBe(true);
    a.dragLeave(files);
    a.dragLeave(files); // never below zero
    expect([a.overlay.value, a.fileDrag()]).toEqual([false, false]);
    a.dragEnter(files);
    expect(a.overlay.value).toBe(true);
  });

  it("numbers attachments, previews only images, and releases previews on remove and reset", async () => {
    const a = h.qa.attachments;
    await a.drop([file("a.png", "image/png"), file("b.pdf", "application/pdf"), file("c.jpg", "image/jpeg")]);
    expect(a.pending.value.map((p) => [p.id, p.previewUrl !== null])).toEqual([
      ["att-0", true],
      ["att-1", false],
      ["att-2", true],
    ]);
    a.remove("att-0");
    expect(h.previews.size).toBe(1);
    h.qa.panel.reset();
    expect(a.pending.value).toEqual([]);
    expect(h.previews.size).toBe(0);
    await a.drop([file("d.txt", "text/plain")]);
    expect(a.pending.value[0]!.id).toBe("att-3");
  });
});
