// The panel's life: every show or focus gain starts from a fresh form aimed at
// the personal list; a focus loss hides it 200 ms later unless a file is being
// dragged over it; a signed-out user gets the compact sign-in view.
import { computed, signal, type ReadonlySignal } from "@preact/signals";
import type { Envelope, LoginData, SessionStore } from "../session/session";
import { signIn as signInAs } from "../session/sign-in";
import type { Attachments } from "./attachments";
import type { QuickAddForm } from "./form";
import type { Hider } from "./hider";

export const HIDE_ON_BLUR_MS = 200;

export type PanelView = "form" | "signin";

export interface PanelDeps {
  session: Pick<
    SessionStore,
    "hydrate" | "setAuth" | "keepForRun" | "snapshot" | "hydrated" | "isAuthenticated"
  >;
  login(email: string, password: string): Promise<Envelope<LoginData>>;
  form: QuickAddForm;
  attachments: Attachments;
  hider: Hider;
}

export function createPanel(deps: PanelDeps) {
  const { session, form, attachments, hider } = deps;

  const email = signal("");
  const password = signal("");
  const signingIn = signal(false);
  const signInError = signal("");
  /** Set when the service signed the user in but the keyring refused the session. */
  const keepForRun = signal<(() => Promise<void>) | null>(null);

  /** The sign-in view once the stored session has been read and nobody is signed in; the form otherwise. */
  const view: ReadonlySignal<PanelView> = computed(() =>
    session.hydrated.value && !session.isAuthenticated.value ? "signin" : "form",
  );

  /** The reset of every show; a draft the form keeps keeps its files too. */
  function reset(): void {
    const draftKept = form.resetForShow();
    if (draftKept) attachments.endDrag();
    else attachments.reset();
    signInError.value = "";
    keepForRun.value = null;
    form.aimAfterReset(draftKept);
  }

  /** Woken up and not left since: the form is as a wake-up leaves it. */
  let fresh = false;

  /** Page start, every show and every focus gain. Running it twice gives the same result. */
  async function wakeUp(): Promise<void> {
    hider.cancel();
    reset();
    fresh = true;
    await session.hydrate();
    // Signed out, the request could only meet a 401, whose sign-out would wipe a
    // session the companion window may be storing at this very moment.
    if (session.isAuthenticated.peek()) await form.resolvePersonalList();
  }

  function focusChanged(focused: boolean): void {
    if (focused) {
      // The focus a show brings finds the form that show made: waking up
      // again would change nothing, and its script would only stand between
      // the window's focus and the title field's caret.
      if (!fresh) void wakeUp();
      return;
    }
    fresh = false;
    hider.hideLater(HIDE_ON_BLUR_MS, () => attachments.fileDrag());
  }

  /** The close button, or Escape with no menu open. */
  function close(): void {
    hider.hideNow();
  }

  /** Escape: closes the open menu of the form, else hides the panel. */
  function escape(): void {
    if (view.peek() === "form" && form.openMenu.peek() !== null) form.closeMenu();
    else close();
  }

  const canSignIn = computed(() => !signingIn.value && email.value.trim() !== "" && password.value !== "");

  async function signIn(): Promise<void> {
    const address = email.peek().trim();
    const secret = password.peek();
    if (address === "" || secret === "" || signingIn.peek()) return;
    signingIn.value = true;
    signInError.value = "";
    keepForRun.value = null;
    try {
      const failure = await signInAs(session, address, secret, deps.login);
      if (failure !== null) {
        signInError.value = failure.message;
        keepForRun.value = failure.keepForRun ?? null;
        return;
      }
      await signedIn();
    } finally {
      signingIn.value = false;
    }
  }

  async function signedIn(): Promise<void> {
    password.value = "";
    await form.resolvePersonalList();
    reset();
  }

  /** Takes the session the keyring refused, for this run only. */
  async function stayWithoutSaving(): Promise<void> {
    const keep = keepForRun.peek();
    if (keep === null) return;
    await keep();
    await signedIn();
  }

  return {
    view,
    email,
    password,
    signingIn,
    signInError,
    keepForRun,
    canSignIn,
    setEmail(text: string) {
      email.value = text;
    },
    setPassword(text: string) {
      password.value = text;
    },
    signIn,
    stayWithoutSaving,
    reset,
    wakeUp,
    focusChanged,
    close,
    escape,
  };
}

export type Panel = ReturnType<typeof createPanel>;
