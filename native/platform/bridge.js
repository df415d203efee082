// Page side of the bridge, installed before any page script runs.
// window.__VELBROOK_INIT__ = { label, config } is set just before this script.
(() => {
  "use strict";
  const init = window.__VELBROOK_INIT__ || {};
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velbrook;
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;

  const api = {
    label: init.label,
    config: init.config,
    // Resolves with the command's result; rejects with the error text (a string).
    invoke(cmd, args) {
      if (!port) return Promise.reject("native bridge unavailable");
      return port.postMessage({ cmd: String(cmd), args: args === undefined ? {} : args }).then(
        (value) => (value === undefined ? null : value),
        (err) => {
          throw err && typeof err === "object" && "message" in err ? String(err.message) : String(err);
        },
      );
    },
    listen(event, callback) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(callback);
      return () => set.delete(callback);
    },
    channel(callback) {
      const id = nextChannel++;
      channels.set(id, callback);
      return id;
    },
    closeChannel(id) {
      channels.delete(id);
    },
    __emit(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const cb of Array.from(set)) {
        try {
          cb({ event, payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
    __channel(id, message) {
      const cb = channels.get(id);
      if (cb) cb(message);
    },
  };
  Object.defineProperty(window, "__VELBROOK__", { value: Object.freeze(api), enumerable: false });

  // Links that would open a new browsing context go to the system opener,
  // which refuses page calls: such a click does nothing.
  document.addEventListener(
    "click",
    (e) => {
      const a = e.target && e.target.closest ? e.target.closest("a[target='_blank']") : null;
      if (!a) return;
      const href = a.href || "";
      if (/^(https?:\/\/|mailto:|tel:)/i.test(href)) {
        e.preventDefault();
        api.invoke("opener.open_url", { url: href }).catch(() => {});
      }
    },
    true,
  );
})();
