// An in-memory stand-in for the native bridge (window.__VELBROOK__), shared by
// the Vitest suites and the Playwright specs.
//
// `installFakeBridge` is self-contained on purpose: Playwright ships it into
// the browser with `page.addInitScript(installFakeBridge, options)`, so it may
// not refer to anything outside its own body. In Vitest call it directly in
// beforeEach, reach the control object with `fakeBridge()` and remove it with
// `removeFakeBridge()` in afterEach.
//
// What it implements:
// - store.load/get/set/has/delete/clear/save/keys over `stores` (file name -> object);
//   store.load hands out one handle per file name; store.get also takes a file name;
// - credentials.get/set/delete over `credentials`;
// - send_notification (validates title/body/url like the native command and
//   records the call in `notifications`), set_quick_add_shortcut (writes
//   settings.json like the native command), autostart.*, window.* (visibility
//   per label), app.version/name/identifier, updater.check (null unless a
//   result is set), updater.download_and_install (plays `downloadEvents` into
//   the onEvent channel), process.restart/exit (recorded only);
// - any command can be answered by a fixed result (`results`), refused with a
//   text (`failures`, rejecting with the string like the native side), or
//   handled by a function (`handlers`, in the page's own realm).
// Every call is recorded in `calls`, in order. The control object is
// window.__VELBROOK_FAKE__ (type FakeBridgeControl).
import type { DownloadEvent, Json } from "../bridge/commands";
import type { PageConfig } from "../bridge/bridge";

export interface FakeBridgeOptions {
  label?: string;
  config?: Partial<PageConfig>;
  /** Initial contents of the store files, by file name ("auth.json"). */
  stores?: Record<string, Record<string, Json>>;
  credentials?: { access_token?: string; refresh_token?: string };
  /** Fixed results by command name (e.g. "updater.check": {...}). */
  results?: Record<string, Json>;
  /** Rejection texts by command name. */
  failures?: Record<string, string>;
  /** Visibility of windows by label; the page's own window starts visible. */
  visible?: Record<string, boolean>;
  /** Events sent to the onEvent channel of updater.download_and_install. */
  downloadEvents?: DownloadEvent[];
}

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeBridgeControl {
  calls: FakeCall[];
  notifications: { title: string; body: string; url: string }[];
  stores: Record<string, Record<string, Json>>;
  credentials: Record<string, string>;
  results: Record<string, Json>;
  failures: Record<string, string>;
  handlers: Record<string, (args: Record<string, unknown>) => unknown>;
  visible: Record<string, boolean>;
  autostart: boolean;
  downloadEvents: DownloadEvent[];
  /** Calls of one command, in order. */
  callsOf(cmd: string): FakeCall[];
  /** Delivers a native event to the page's listeners. */
  emit(event: string, payload: unknown): void;
  /** Sends a message to an open channel. */
  sendToChannel(id: number, message: unknown): void;
}

declare global {
  interface Window {
    __VELBROOK_FAKE__?: FakeBridgeControl;
  }
}

export function installFakeBridge(options: FakeBridgeOptions = {}): void {
  const label = options.label ?? "main";
  const config = {
    productName: "Velbrook Companion",
    version: "0.1.17",
    identifier: "dev.velbrook.companion",
    apiOrigin: "http://127.0.0.1:4310",
    webOrigin: "http://127.0.0.1:4311",
    storageDomain: "localhost",
    idempotencyKeys: true,
    platform: "macos" as const,
    ...options.config,
  };
  const clone = <T>(v: T): T => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  const channels = new Map<number, (m: unknown) => void>();
  let nextChannel = 1;
  const rids = new Map<number, string>();
  const ridOf = new Map<string, number>();

  const fake: FakeBridgeControl = {
    calls: [],
    notifications: [],
    stores: clone(options.stores) ?? {},
    credentials: { ...(options.credentials ?? {}) } as Record<string, string>,
    results: clone(options.results) ?? {},
    failures: { ...(options.failures ?? {}) },
    handlers: {},
    visible: { [label]: true, ...(options.visible ?? {}) },
    autostart: false,
    downloadEvents: clone(options.downloadEvents) ?? [],
    callsOf: (cmd) => fake.calls.filter((c) => c.cmd === cmd),
    emit(event, payload) {
      for (const cb of Array.from(listeners.get(event) ?? [])) cb({ event, payload });
    },
    sendToChannel(id, message) {
      channels.get(id)?.(message);
    },
  };

  const store = (args: Record<string, unknown>) => {
    const path = rids.get(args.rid as number);
    if (path === undefined) throw "resource id " + String(args.rid) + " is invalid";
    fake.stores[path] ??= {};
    return fake.stores[path];
  };
  const text = (cmd: string, args: Record<string, unknown>, key: string): string => {
    const v = args[key];
    if (v === undefined) throw "command " + cmd + " missing required key " + key;
    if (typeof v !== "string") {
      throw (
        "invalid args `" +
        key +
        "` for command `" +
        cmd +
        "`: invalid type: " +
        typeof v +
        ", expected a string"
      );
    }
    return v;
  };

  const builtin: Record<string, (args: Record<string, unknown>, cmd: string) => unknown> = {
    "app.version": () => config.version,
    "app.name": () => config.productName,
    "app.identifier": () => config.identifier,
    "store.load": (args) => {
      const path = String(args.path);
      let rid = ridOf.get(path);
      if (rid === undefined) {
        rid = ridOf.size + 1;
        ridOf.set(path, rid);
        rids.set(rid, path);
      }
      fake.stores[path] ??= {};
      return rid;
    },
    "store.get": (args) => {
      // by handle, or by file name (which opens the file, as store.load does)
      const s = typeof args.path === "string" ? (fake.stores[args.path] ??= {}) : store(args);
      const key = String(args.key);
      return key in s ? [s[key], true] : [null, false];
    },
    "store.has": (args) => String(args.key) in store(args),
    "store.set": (args) => {
      store(args)[String(args.key)] = clone(args.value as Json);
      return null;
    },
    "store.delete": (args) => {
      const s = store(args);
      const key = String(args.key);
      const had = key in s;
      delete s[key];
      return had;
    },
    "store.clear": (args) => {
      const path = rids.get(args.rid as number);
      store(args);
      fake.stores[path as string] = {};
      return null;
    },
    "store.keys": (args) => Object.keys(store(args)),
    "store.save": (args) => (store(args), null),
    "credentials.get": (args) => fake.credentials[String(args.key)] ?? null,
    "credentials.set": (args, cmd) => {
      fake.credentials[String(args.key)] = text(cmd, args, "value");
      return null;
    },
    "credentials.delete": (args) => {
      delete fake.credentials[String(args.key)];
      return null;
    },
    send_notification: (args, cmd) => {
      const n = {
        title: text(cmd, args, "title"),
        body: text(cmd, args, "body"),
        url: text(cmd, args, "url"),
      };
      fake.notifications.push(n);
      return null;
    },
    set_quick_add_shortcut: (args, cmd) => {
      const accelerator = text(cmd, args, "accelerator");
      (fake.stores["settings.json"] ??= {}).quick_add_shortcut = accelerator;
      return null;
    },
    // No shortcut registered by the fake: the screen shows the saved one.
    quick_add_shortcut_status: () => ({
      available: true,
      command: "velbrook-desktop --quick-add",
      accelerator: null,
      trigger: null,
    }),
    "autostart.is_enabled": () => fake.autostart,
    "autostart.enable": () => ((fake.autostart = true), null),
    "autostart.disable": () => ((fake.autostart = false), null),
    "window.is_visible": (args) => fake.visible[String(args.label ?? label)] ?? false,
    "window.show": (args) => ((fake.visible[String(args.label ?? label)] = true), null),
    "window.hide": (args) => ((fake.visible[String(args.label ?? label)] = false), null),
    "window.set_focus": () => null,
    "window.content_shrank": () => null,
    "updater.check": () => null,
    "updater.download_and_install": async (args) => {
      const id = args.onEvent as number;
      for (const e of fake.downloadEvents) {
        await Promise.resolve();
        fake.sendToChannel(id, e);
      }
      return null;
    },
    "process.restart": () => null,
    "process.exit": () => null,
  };

  const api = {
    label,
    config,
    async invoke(cmd: string, rawArgs: unknown) {
      const args = (rawArgs ?? {}) as Record<string, unknown>;
      fake.calls.push({ cmd, args: clone(args) });
      await Promise.resolve();
      if (cmd in fake.failures) throw fake.failures[cmd];
      const handler = fake.handlers[cmd];
      if (handler) return (await handler(args)) ?? null;
      if (cmd in fake.results) return clone(fake.results[cmd]);
      const impl = builtin[cmd];
      if (!impl) throw "Command " + cmd + " not found";
      return (await impl(args, cmd)) ?? null;
    },
    listen(event: string, cb: (e: { event: string; payload: unknown }) => void) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(cb);
      return () => set.delete(cb);
    },
    channel(cb: (m: unknown) => void) {
      const id = nextChannel++;
      channels.set(id, cb);
      return id;
    },
    closeChannel(id: number) {
      channels.delete(id);
    },
  };
  Object.defineProperty(window, "__VELBROOK__", { value: api, configurable: true, writable: true });
  Object.defineProperty(window, "__VELBROOK_FAKE__", { value: fake, configurable: true, writable: true });
}

/** Removes the stand-in (Vitest afterEach). */
export function removeFakeBridge(): void {
  delete window.__VELBROOK__;
  delete window.__VELBROOK_FAKE__;
}

/** The control object of the installed stand-in (Vitest). */
export function fakeBridge(): FakeBridgeControl {
  const fake = window.__VELBROOK_FAKE__;
  if (!fake) throw new Error("installFakeBridge() has not run");
  return fake;
}
