// Every native command and event the page uses, declared once.
// The native side lists the same facility commands in native/core/acl.cpp.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

/**
 * Who can put the update in place on this machine: this application ("self",
 * then it restarts), the system's package manager, or nobody (a copy that
 * no installer of ours laid out); `installNote` says why when not "self".
 */
export type UpdateInstaller = "self" | "package-manager" | "none";

export interface UpdateRecord {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Json;
  installer: UpdateInstaller;
  installNote: string | null;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface HttpResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

/** Command name -> [arguments, result]. */
export interface Commands {
  // the application's own commands
  send_notification: [{ title: string; body: string; url: string }, null];
  set_quick_add_shortcut: [{ accelerator: string }, null];
  /** The tray menu's "Tasks waiting: N" line; 0 removes it. */
  set_tasks_waiting: [{ count: number }, null];
  quick_add_shortcut_status: [
    Record<string, never>,
    /**
     * `accelerator`: the shortcut in effect (null when none is registered); `trigger`: the desktop's own
     * words for the key it bound, where the desktop binds it; null otherwise.
     */
    { available: boolean; command: string; accelerator: string | null; trigger: string | null },
  ];

  // application information
  "app.version": [Record<string, never>, string];
  "app.name": [Record<string, never>, string];
  "app.identifier": [Record<string, never>, string];

  // events between pages
  "event.emit": [{ event: string; payload?: Json }, null];
  "event.emit_to": [{ target: string; event: string; payload?: Json }, null];

  // windows: the calling window unless `label` names another
  "window.show": [{ label?: string }, null];
  "window.hide": [{ label?: string }, null];
  "window.set_focus": [{ label?: string }, null];
  // the calling window's drawn content got smaller (see bridge/shrink.ts)
  "window.content_shrank": [Record<string, never>, null];
  "window.is_visible": [{ label?: string }, boolean];
  "window.is_focused": [{ label?: string }, boolean];

  "resources.close": [{ rid: number }, null];

  // key-value store; `rid` is the handle that store.load returns
  "store.load": [{ path: string }, number];
  "store.get_store": [{ path: string }, number | null];
  // a file's name in place of `rid` opens the file as store.load does
  "store.get": [({ rid: number } | { path: string }) & { key: string }, [Json, boolean]];
  "store.set": [{ rid: number; key: string; value: Json }, null];
  "store.has": [{ rid: number; key: string }, boolean];
  "store.delete": [{ rid: number; key: string }, boolean];
  "store.clear": [{ rid: number }, null];
  "store.reset": [{ rid: number }, null];
  "store.keys": [{ rid: number }, string[]];
  "store.values": [{ rid: number }, Json[]];
  "store.entries": [{ rid: number }, [string, Json][]];
  "store.length": [{ rid: number }, number];
  "store.reload": [{ rid: number }, null];
  "store.save": [{ rid: number }, null];

  // credential storage for the two session tokens
  "credentials.get": [{ key: CredentialKey }, string | null];
  "credentials.set": [{ key: CredentialKey; value: string }, null];
  "credentials.delete": [{ key: CredentialKey }, null];

  // copies of attachments waiting for upload, named by the id that keep gives; data in Base64
  "attachments.keep": [{ data: string }, { id: string; size: number }];
  "attachments.read": [{ id: string }, string];
  "attachments.discard": [{ id: string }, null];
  "attachments.list": [Record<string, never>, { id: string; size: number }[]];

  // launch at login
  "autostart.is_enabled": [Record<string, never>, boolean];
  "autostart.enable": [Record<string, never>, null];
  "autostart.disable": [Record<string, never>, null];

  // HTTP client (scoped to the object storage); bodies travel as Base64
  "http.fetch": [{ method: string; url: string; headers: [string, string][]; body?: string | null }, number];
  "http.fetch_send": [{ rid: number }, HttpResponseHead];
  "http.fetch_read_body": [{ rid: number }, string];
  "http.fetch_cancel": [{ rid: number }, null];

  // updater and process
  "updater.check": [Record<string, never>, UpdateRecord | null];
  "updater.download_and_install": [{ rid: number; onEvent: number }, null];
  "process.restart": [Record<string, never>, null];
  "process.exit": [{ code: number }, null];
}

export type CredentialKey = "access_token" | "refresh_token";

/** Event name -> payload, native to page. */
export interface Events {
  "quickadd:show": null;
  /** True while no compositing manager blends the panel's see-through parts: draw it opaque. */
  "quickadd:opaque": boolean;
  "focus-changed": boolean;
  /** From the companion page to the quick-add page: the real-time channel has (re)connected. */
  "service:reachable": null;
}

export type CommandName = keyof Commands;
export type ArgsOf<C extends CommandName> = Commands[C][0];
export type ResultOf<C extends CommandName> = Commands[C][1];
