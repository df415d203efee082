import { describe, expect, it } from "vitest";
import type { DownloadEvent } from "../bridge/commands";
import { NO_PROGRESS, nextProgress, progressText, progressWidth } from "./progress";

function run(events: DownloadEvent[]) {
  const seen: (number | null)[] = [];
  let state = NO_PROGRESS;
  for (const e of events) {
    state = nextProgress(state, e);
    seen.push(state.progress);
  }
  return seen;
}

const chunk = (n: number): DownloadEvent => ({ event: "Progress", data: { chunkLength: n } });

describe("download progress", () => {
  it("1000 bytes in 333, 333, 334 gives 0, 33, 67, 100", () => {
    const seen = run([
      { event: "Started", data: { contentLength: 1000 } },
      chunk(333),
      chunk(333),
      chunk(334),
    ]);
    expect(seen).toEqual([0, 33, 67, 100]);
    expect(seen.map(progressText)).toEqual([
      "Downloading… 0%",
      "Downloading… 33%",
      "Downloading… 67%",
      "Installing… the app will restart.",
    ]);
  });

  it("rounds halves up and never passes 100", () => {
    expect(run([{ event: "Started", data: { contentLength: 200 } }, chunk(1), chunk(300)])).toEqual([
      0, 1, 100,
    ]);
    expect(run([{ event: "Started", data: { contentLength: 8 } }, chunk(1)])).toEqual([0, 13]);
  });

  it("an unannounced size keeps the bar full and the install text throughout", () => {
    const seen = run([
      { event: "Started", data: { contentLength: null } },
      chunk(500),
      { event: "Finished" },
    ]);
    expect(seen).toEqual([null, null, 100]);
    expect(seen.map(progressText)).toEqual(Array(3).fill("Installing… the app will restart."));
    expect(progressWidth(null)).toBe("100%");
    expect(progressWidth(33)).toBe("33%");
  });

  it("Finished gives 100 even when the chunks fell short", () => {
    expect(
      run([{ event: "Started", data: { contentLength: 1000 } }, chunk(10), { event: "Finished" }]),
    ).toEqual([0, 1, 100]);
  });
});
