// Page conditions the benchmarks wait for, as expressions evaluated in a page.
// The same expressions are used for the application and for the Chromium
// baseline, so both are timed to the same visible state.

/** The companion window shows the settings screen of a signed-in user. */
export const MAIN_INTERACTIVE =
  "document.readyState === 'complete' && !!document.querySelector('.user-info') && !!document.querySelector('button')";

/** The companion window's real-time channel is connected. */
export const MAIN_CONNECTED = "document.querySelector('.status-badge')?.textContent.trim() === 'Connected'";

/** The quick-add page has drawn its content. */
export const QUICKADD_DRAWN = "document.readyState === 'complete' && document.getElementById('root')?.childElementCount > 0";

/** Epoch milliseconds (fractional) of the page's load event end, or null before it. */
export const LOAD_END_EPOCH =
  "(() => { const n = performance.getEntriesByType('navigation')[0]; return n && n.loadEventEnd > 0 ? performance.timeOrigin + n.loadEventEnd : null; })()";

/** Epoch milliseconds (fractional) now, on the page's clock. */
export const NOW_EPOCH = "performance.timeOrigin + performance.now()";

/** The same clock on this side: wall-clock milliseconds, fractional. */
export const epochMs = () => performance.timeOrigin + performance.now();
