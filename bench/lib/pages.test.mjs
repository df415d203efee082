import assert from "node:assert/strict";
import { test } from "node:test";
import { countPages, frameOf, residentMappings } from "./pages.mjs";

test("a pagemap entry gives its frame only when the page is present", () => {
  const present = 1n << 63n;
  assert.equal(frameOf(present | 0x1234n), 0x1234);
  // bits 55-62 (soft-dirty, exclusive, file/shared, swapped) are not part of the frame
  assert.equal(frameOf(present | (1n << 61n) | (1n << 55n) | 7n), 7);
  assert.equal(frameOf(0x1234n), null);
  assert.equal(frameOf((1n << 62n) | 0x55n), null); // swapped out: not resident
});

test("a page is counted once however many processes and mappings share it", () => {
  const r = countPages([
    { process: "shell", mapping: "libwebkit", frames: [1, 2, 3] },
    { process: "web", mapping: "libwebkit", frames: [2, 3, 4] },
    { process: "web", mapping: "[anon]", frames: [5, 5] },
    { process: "network", mapping: "libc", frames: [6] },
  ]);
  assert.equal(r.pages, 6);
  assert.deepEqual(r.byMapping, { libwebkit: 4, "[anon]": 1, libc: 1 });
  // 2 and 3 are in two processes; 5 twice in one process is still that process's own
  assert.deepEqual(r.byProcess, { shell: 1, web: 2, network: 1 });
  assert.equal(r.shared, 2);
  assert.deepEqual(r.byProcessMapping, { "shell: libwebkit": 1, "shared: libwebkit": 2, "web: libwebkit": 1, "web: [anon]": 1, "network: libc": 1 });
  assert.equal(r.outside, null);
});

test("the zero page is not counted; pages mapped beyond the set count as shared outside", () => {
  const mapCount = { 1: 1, 2: 3, 3: 2, 9: 500 };
  const r = countPages(
    [
      { process: "a", mapping: "x", frames: [1, 2, 9] },
      { process: "b", mapping: "x", frames: [2, 3, 9] },
    ],
    { isZeroPage: (f) => f === 9, mapCount: (f) => mapCount[f] },
  );
  assert.equal(r.pages, 3);
  // frame 2: mapped 3 times, twice by the set; frame 3: twice, once by the set
  assert.equal(r.outside, 2);
  assert.deepEqual(r.outsideByMapping, { x: 2 });
});

test("a page the set mapped once more after it was read is not outside; one mapped by others still is", () => {
  // frames 1 and 2 each have one mapping more machine-wide than the first reading shows
  const mapCount = { 1: 2, 2: 2, 3: 1 };
  const asked = [];
  const r = countPages(
    [
      { process: "shell", mapping: "libwebkit", frames: [1, 2] },
      { process: "web", mapping: "[anon]", frames: [3] },
    ],
    {
      mapCount: (f) => mapCount[f],
      // by the second reading the web process has faulted frame 1 in too
      mapsAfter: (frames) => {
        asked.push([...frames]);
        return new Map([[1, 2], [2, 1]]);
      },
    },
  );
  assert.deepEqual(asked, [[1, 2]]);
  assert.equal(r.outside, 1);
  assert.deepEqual(r.outsideByMapping, { libwebkit: 1 });
  // nothing looks outside: no second reading
  const quiet = countPages([{ process: "a", mapping: "x", frames: [3] }], { mapCount: (f) => mapCount[f], mapsAfter: () => assert.fail("read again") });
  assert.equal(quiet.outside, 0);
});

test("only mappings with resident pages are read, named by file", () => {
  const smaps = [
    "55d0c0000000-55d0c0002000 r--p 00000000 08:01 123   /usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0",
    "Size:                  8 kB",
    "Rss:                   8 kB",
    "7f0000000000-7f0800000000 ---p 00000000 00:00 0 ",
    "Size:           33554432 kB",
    "Rss:                   0 kB",
    "7f1000000000-7f1000001000 rw-p 00000000 00:00 0 ",
    "Rss:                   4 kB",
    "7ffc00000000-7ffc00021000 rw-p 00000000 00:00 0                          [stack]",
    "Rss:                 132 kB",
  ].join("\n");
  assert.deepEqual(residentMappings(smaps), [
    { start: 0x55d0c0000000n, end: 0x55d0c0002000n, name: "libwebkit2gtk-4.1.so.0" },
    { start: 0x7f1000000000n, end: 0x7f1000001000n, name: "[anon]" },
    { start: 0x7ffc00000000n, end: 0x7ffc00021000n, name: "[stack]" },
  ]);
});
