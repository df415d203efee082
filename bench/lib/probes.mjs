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

/** The end of the page's load event on the page's clock (performance.now()), or null before it. */
export const LOAD_END =
  "(() => { const n = performance.getEntriesByType('navigation')[0]; return n && n.loadEventEnd > 0 ? n.loadEventEnd : null; })()";
