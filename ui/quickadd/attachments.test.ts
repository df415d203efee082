import { describe, expect, it } from "vitest";
import { attachNotices, MSG_NOTHING_CHOSEN, type AttachOutcome } from "./attachments";
import { harness } from "./test-fakes";

const file = (name: string, type = "text/plain") => new File([name], name, { type });

/** A file whose contents cannot be read, as one without read access. */
class Unreadable extends File {
  override slice(): Blob {
    return { arrayBuffer: () => Promise.reject(new DOMException("denied", "NotReadableError")) } as Blob;
  }
}

describe("attaching files", () => {
  it("adds the readable files in order and refuses a folder and an unreadable file, saying which", async () => {
    const h = harness();
    await h.qa.files.dropped([
      { file: file("a.png", "image/png") },
      { file: file("Photos", ""), directory: true },
      { file: new Unreadable(["x"], "secret.txt") },
      { file: file("b.txt") },
    ]);
    expect(h.qa.attachments.pending.value.map((a) => [a.id, a.file.name])).toEqual([
      ["att-0", "a.png"],
      ["att-1", "b.txt"],
    ]);
    expect(h.qa.live.polite.value.text).toBe("Attached 2 files.");
    expect(h.qa.live.assertive.value.text).toBe(
      "“Photos” is a folder: only files can be attached. Could not read “secret.txt”: it was not attached.",
    );
  });

  it("a chooser cancelled, or answered with nothing, adds nothing and says so", async () => {
    const h = harness();
    h.qa.files.chooserOpened();
    h.qa.files.chooserCancelled();
    expect(h.qa.live.polite.value).toEqual({ text: MSG_NOTHING_CHOSEN, seq: 1 });
    await h.qa.files.chosen([]);
    expect(h.qa.live.polite.value).toEqual({ text: MSG_NOTHING_CHOSEN, seq: 2 }); // said again
    expect(h.qa.attachments.pending.value).toEqual([]);
  });

  it("files chosen in the chooser join the same list as dropped ones, and only unreadable ones are refused", async () => {
    const h = harness();
    await h.qa.files.dropped([{ file: file("first.txt") }]);
    h.qa.files.chooserOpened();
    await h.qa.files.chosen([new Unreadable(["x"], "locked.pdf")]);
    expect(h.qa.attachments.pending.value.map((a) => a.file.name)).toEqual(["first.txt"]);
    expect(h.qa.live.assertive.value.text).toBe("Could not read “locked.pdf”: it was not attached.");
    await h.qa.files.chosen([file("second.txt")]);
    expect(h.qa.attachments.pending.value.map((a) => a.file.name)).toEqual(["first.txt", "second.txt"]);
    expect(h.qa.live.polite.value.text).toBe("Attached “second.txt”.");
  });
});

describe("what an attach says", () => {
  const outcome = (added: string[], refused: AttachOutcome["refused"] = []): AttachOutcome => ({
    added: added.map((name, i) => ({ id: `att-${i}`, file: file(name), previewUrl: null })),
    refused,
  });
  it.each([
    [outcome(["a.txt"]), "Attached “a.txt”.", ""],
    [outcome(["a", "b", "c"]), "Attached 3 files.", ""],
    [
      outcome([], [{ name: "Docs", reason: "folder" }]),
      "",
      "“Docs” is a folder: only files can be attached.",
    ],
    [outcome([], [{ name: "x", reason: "unreadable" }]), "", "Could not read “x”: it was not attached."],
  ])("%#", (given, added, refused) => {
    expect(attachNotices(given)).toEqual({ added, refused });
  });
});
