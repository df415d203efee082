import assert from "node:assert/strict";
import { test } from "node:test";
import { anchorFrom, joinAnchors } from "./clock.mjs";

// A page whose clock reads `here - offset`, rounded down to whole milliseconds
// as WebKit does, asked at `here` with a round trip of `rtt` ms.
const trip = (here, offset, rtt = 2) => ({ before: here - rtt / 2, page: Math.floor(here - offset), after: here + rtt / 2 });

test("round trips from here anchor the page's clock within their overlap", () => {
  const trips = [1000.2, 1010.7, 1020.5, 1031.9].map((h) => trip(h, 400.3));
  const a = anchorFrom(trips, 1);
  assert.ok(a.lo <= 400.3 && 400.3 <= a.hi, JSON.stringify(a));
  assert.ok(a.uncertainty <= 2, `uncertainty ${a.uncertainty}`);
  assert.equal(a.offset, (a.lo + a.hi) / 2);
});

test("round trips asked by the page anchor it the same way", () => {
  // The page's clock (exact) around requests that read this clock at `here`,
  // early in one round trip and late in another.
  const offset = -52.25;
  const trips = [0.1, 0.5, 0.8].map((x, i) => ({ pageBefore: 10 * i, here: 10 * i + x + offset, pageAfter: 10 * i + 0.9 }));
  const a = anchorFrom(trips, 0.1);
  assert.ok(a.lo <= offset && offset <= a.hi);
  assert.ok(a.uncertainty < 0.5);
});

test("a page clock that drifts against this one is refused, not averaged", () => {
  // 5 ms a second faster: after 10 s the round trips no longer overlap.
  const trips = [0, 5000, 10000].map((h) => trip(1000 + h, 400 - h * 0.005));
  assert.throws(() => anchorFrom(trips, 1), /does not keep step/);
  // Two anchors taken 10 s apart catch the same drift.
  const early = anchorFrom([trip(1000, 400)], 1);
  const late = anchorFrom([trip(11000, 350)], 1);
  assert.throws(() => joinAnchors(early, late), /drifted/);
  assert.ok(joinAnchors(early, anchorFrom([trip(11000, 400)], 1)).uncertainty <= early.uncertainty);
});

test("malformed or missing round trips are errors", () => {
  assert.throws(() => anchorFrom([], 1), /no round trips/);
  assert.throws(() => anchorFrom([{ before: 5, page: NaN, after: 6 }], 1), /malformed/);
  assert.throws(() => anchorFrom([{ before: 6, page: 1, after: 5 }], 1), /malformed/);
});
