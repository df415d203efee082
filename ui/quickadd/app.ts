// Puts the quick-add page together: one of each store, wired to each other and
// to the page's session, the task service client and the native bridge.
import { createLiveRegions } from "../a11y/live";
import { invoke, listen } from "../bridge/bridge";
import { client as pageClient, type TaskClient } from "../session/client";
import { login as serviceLogin, session as pageSession, type SessionStore } from "../session/session";
import { storeOpener, type StoreHandle } from "../session/stores";
import { announceQuickAdd, sayAttachOutcome } from "./announce";
import {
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
  );
  const uploads = createUploads(deps.client, deps.put, attachments.releasePreview);
  const lists = createListDirectory(deps.client);
  const picker = createListPicker(lists);
  const recents = createRecents(deps.openRecents);
  form = createQuickAddForm({
    client: deps.client,
    session: deps.session,
    lists,
    picker,
    recents,
    attachments,
    uploads,
    hider,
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
  return { form, panel, attachments, uploads, lists, hider, live, chooser, files };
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
  });
}

/** Wakes the panel now, on every show and on every focus gain; hides it on focus loss. */
export function connectPanel(qa: QuickAdd): () => void {
  const stops = [
    listen("quickadd:show", () => void qa.panel.wakeUp()),
    listen("focus-changed", (payload) => {
      const focused = payload === true;
      if (qa.chooser.passes(focused)) qa.panel.focusChanged(focused);
    }),
  ];
  void qa.panel.wakeUp();
  return () => stops.forEach((stop) => stop());
}
