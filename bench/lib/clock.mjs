// One clock for every figure: the machine's monotonic clock (CLOCK_MONOTONIC),
// never the wall clock, which this kind of machine slews (it has been seen
// gaining 5 ms a second).
//
// - This process reads it with process.hrtime (monoMs).
// - The fake desktop services (Python's time.monotonic) and the key probe
//   (clock_gettime) write it in their lines.
// - A page's performance.now() also runs on it (in WebKit and in Chromium),
//   from an origin this process cannot see; performance.timeOrigin is a wall
//   clock reading and is not used. Each page's origin is found by round trips:
//   this process notes its clock before and after asking the page for its
//   performance.now(), so the page read its clock somewhere in between. Every
//   round trip bounds the offset between the two clocks; the bounds of all
//   round trips must overlap (two clocks that drift apart, or a page that
//   reloaded, leave no overlap and fail loudly) and their overlap is the
//   anchor, with its width as the uncertainty.

/** Milliseconds on the monotonic clock (fractional). */
export const monoMs = () => Number(process.hrtime.bigint()) / 1e6;

/**
 * The anchor of a page's clock from round trips, each either asked from here,
 * { before, page, after } (this clock before asking, the page's
 * performance.now(), this clock after the answer), or asked from the page,
 * { pageBefore, here, pageAfter } (the page's clock around a request that read
 * this clock), given that the page's clock may be rounded by up to
 * `resolutionMs` either way. Returns { offset, uncertainty, lo, hi } with
 * page time + offset = time on this clock, or throws when the round trips do
 * not agree on one offset.
 */
export function anchorFrom(trips, resolutionMs) {
  if (!trips.length) throw new Error("no round trips to anchor the page's clock");
  let lo = -Infinity;
  let hi = Infinity;
  for (const t of trips) {
    const [a, b] = "here" in t ? [t.here - t.pageAfter, t.here - t.pageBefore] : [t.before - t.page, t.after - t.page];
    if (!(b >= a)) throw new Error(`a malformed round trip: ${JSON.stringify(t)}`);
    lo = Math.max(lo, a - resolutionMs);
    hi = Math.min(hi, b + resolutionMs);
  }
  if (lo > hi) {
    throw new Error(`the page's clock does not keep step with this one: ${trips.length} round trips disagree by ${(lo - hi).toFixed(2)} ms`);
  }
  return { offset: (lo + hi) / 2, uncertainty: (hi - lo) / 2, lo, hi };
}

/** Joins two anchors of the same page (taken at different moments): the clocks must still agree. */
export function joinAnchors(a, b) {
  const lo = Math.max(a.lo, b.lo);
  const hi = Math.min(a.hi, b.hi);
  if (lo > hi) throw new Error(`the page's clock drifted against this one by at least ${(lo - hi).toFixed(2)} ms between two anchors`);
  return { offset: (lo + hi) / 2, uncertainty: (hi - lo) / 2, lo, hi };
}

/**
 * Anchors a page's clock with `trips` round trips through `ask` (an async
 * function resolving with the page's performance.now()).
 */
export async function anchorPage(ask, { trips = 12, resolutionMs }) {
  const samples = [];
  for (let i = 0; i < trips; i++) {
    const before = monoMs();
    const page = await ask();
    samples.push({ before, page: Number(page), after: monoMs() });
  }
  return anchorFrom(samples, resolutionMs);
}
