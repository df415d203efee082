// Puts the quick-add page together: one of each store, wired to each other and
// to the page's session, the task service client and the native bridge.
import { effect } from "@preact/signals";
import { createLiveRegions } from "../a11y/live";
import { invoke, listen, pageConfig } from "../bridge/bridge";
import { client as pageClient, onServiceAnswer, type TaskClient } from "../session/client";
import { windowsLock, type Lock } from "../session/lock";
import { login as serviceLogin, session as pageSession, type SessionStore } from "../session/session";
import { storeOpener, type StoreHandle } from "../session/stores";
import { announceQuickAdd, sayAttachOutcome } from "./announce";
import {
  canRead,
  createAttachments,
  MSG_NOTHING_CHOSEN,
  objectUrlPreviews,
  type Candidate,
  type Previews,
} from "./attachments";
import { createFileChooser } from "./chooser";
import { createListDirectory } from "./directory";
import { createQuickAddForm, type QuickAddForm } from "./form";
import { createHider } from "./hider";
import { nativeKeptFiles, type KeptFiles } from "./kept";
import type { OutboxDeps } from "./outbox";
import { createLazyOutbox, OUTBOX_FILE } from "./outbox-loader";
import { createPanel, type PanelDeps } from "./panel";
import { createListPicker } from "./picker";
import { createRecents, RECENTS_FILE } from "./recents";
import { putToStorage } from "./storage";
import { createUploads, type StoragePut } from "./uploads";

export interface QuickAddDeps {
  session: SessionStore;
  client: TaskClient;
  login: PanelDeps["login"];
  openRecents: () => Promise<StoreHandle>;
  hideWindow: () => Promise<unknown>;
  put: StoragePut;
  previews: Previews;
  openOutbox: () => Promise<StoreHandle>;
  kept: KeptFiles;
  notify: OutboxDeps["notify"];
  showWaiting: OutboxDeps["showWaiting"];
  webOrigin: () => string;
  idempotencyKeys: () => boolean;
  lock: Lock;
}

export function createQuickAdd(deps: QuickAddDeps) {
  const hider = createHider(deps.hideWindow);
  let form: QuickAddForm | null = null;
  const attachments = createAttachments(
    {
      onFileDragEnter: () => hider.cancel(),
      onDropped: () => form?.requestTitleFocus(),
    },
    deps.previews,
    canRead,
    (id) => deps.kept.discard(id),
  );
  const uploads = createUploads(deps.client, deps.put, attachments.release);
  const lists = createListDirectory(deps.client);
  const picker = createListPicker(lists);
  const recents = createRecents(deps.openRecents);
  const outbox = createLazyOutbox({
    open: deps.openOutbox,
    client: deps.client,
    session: deps.session,
    resolvePersonal: () => lists.resolvePersonal(),
    personalListId: () => lists.personal.peek()?.id ?? null,
    recents,
    kept: deps.kept,
    put: deps.put,
    notify: deps.notify,
    showWaiting: deps.showWaiting,
    webOrigin: deps.webOrigin,
    idempotencyKeys: deps.idempotencyKeys,
    lock: deps.lock,
  });
  form = createQuickAddForm({
    client: deps.client,
    session: deps.session,
    lists,
    picker,
    recents,
    attachments,
    uploads,
    hider,
    outbox,
    kept: deps.kept,
    idempotencyKeys: deps.idempotencyKeys,
  });
  const panel = createPanel({ session: deps.session, login: deps.login, form, attachments, hider });
  const live = createLiveRegions();
  announceQuickAdd(form, panel, live);
  const chooser = createFileChooser();
  /** Files reach the form by a drop or from the desktop's file chooser, by one road. */
  const files = {
    async dropped(candidates: readonly Candidate[]) {
      sayAttachOutcome(live, await attachments.drop(candidates));
    },
    chooserOpened: () => chooser.opened(),
    async chosen(list: readonly File[]) {
      chooser.answered();
      if (list.length === 0) return live.say(MSG_NOTHING_CHOSEN);
      sayAttachOutcome(live, await attachments.attach(list.map((file) => ({ file }))));
    },
    chooserCancelled() {
      chooser.answered();
      live.say(MSG_NOTHING_CHOSEN);
    },
  };
  return {
    form,
    panel,
    attachments,
    uploads,
    lists,
    hider,
    outbox,
    session: deps.session,
    live,
    chooser,
    files,
  };
}

export type QuickAdd = ReturnType<typeof createQuickAdd>;

/** The page's quick-add, on its own session, client and window. */
export function createPageQuickAdd(): QuickAdd {
  return createQuickAdd({
    session: pageSession,
    client: pageClient,
    login: serviceLogin,
    openRecents: storeOpener(RECENTS_FILE),
    hideWindow: () => invoke("window.hide", {}),
    put: putToStorage,
    previews: objectUrlPreviews,
    openOutbox: storeOpener(OUTBOX_FILE),
    kept: nativeKeptFiles,
    notify: (notice) => invoke("send_notification", { ...notice }),
    showWaiting: (count) => invoke("set_tasks_waiting", { count }),
    webOrigin: () => pageConfig().webOrigin,
    idempotencyKeys: () => pageConfig().idempotencyKeys,
    lock: windowsLock(),
  });
}

/**
 * Wakes the panel now, on every show and on every focus gain; hides it on
 * focus loss. Sends the outbox once the session is read, and again whenever
 * the service is back: a sign-in, the companion's real-time channel
 * connecting, or any answer to this page while tasks wait.
 */
export function connectPanel(qa: QuickAdd): () => void {
  const { outbox } = qa;
  const sendIfWaiting = () => {
    if (outbox.waiting.peek() > 0) void outbox.send();
  };
  const stops = [
    listen("quickadd:show", () => void qa.panel.wakeUp()),
    listen("focus-changed", (payload) => {
      const focused = payload === true;
      if (qa.chooser.passes(focused)) qa.panel.focusChanged(focused);
    }),
    listen("service:reachable", sendIfWaiting),
    onServiceAnswer(sendIfWaiting),
    effect(() => {
      if (qa.session.isAuthenticated.value) sendIfWaiting();
    }),
    outbox.stop,
  ];
  void qa.panel.wakeUp().then(() => outbox.start());
  return () => stops.forEach((stop) => stop());
}
