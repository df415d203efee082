// The compact sign-in view that replaces the form while nobody is signed in.
import { useEffect, useRef } from "preact/hooks";
import { platformWords } from "../bridge/platform";
import { CANNOT_CONNECT, STAY_WITHOUT_SAVING } from "../session/sign-in";
import type { Panel } from "./panel";

/** The same example address as the companion window's sign-in screen. */
export const EMAIL_PLACEHOLDER = "you@company.com";

export function SignInView({ panel }: { panel: Panel }) {
  const emailRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    emailRef.current?.focus();
  }, []);
  const error = panel.signInError.value;
  const keepable = panel.keepForRun.value !== null;
  /** The service refused these credentials (rather than not being reached or not kept). */
  const refused = error !== "" && error !== CANNOT_CONNECT && !keepable;
  return (
    <>
      <div class="qa-row">
        <span class="qa-icon" aria-hidden="true">
          ⚡
        </span>
        <h1 class="qa-signin-title">Sign in to Velbrook</h1>
      </div>
      <div class="qa-signin-sub">
        Use your Velbrook account — the same one as {platformWords().theApp} — to add tasks from here.
      </div>
      {error ? (
        <div class="qa-signin-sub qa-err" id="qa-signin-error">
          {error}
        </div>
      ) : null}
      {keepable ? (
        <button type="button" class="qa-add-btn" onClick={() => void panel.stayWithoutSaving()}>
          {STAY_WITHOUT_SAVING}
        </button>
      ) : null}
      <form
        class="qa-signin-form"
        onSubmit={(e) => {
          e.preventDefault();
          void panel.signIn();
        }}
      >
        <input
          ref={emailRef}
          class="qa-signin-input"
          type="email"
          required
          aria-label="Email"
          aria-invalid={refused || undefined}
          aria-describedby={error ? "qa-signin-error" : undefined}
          placeholder={EMAIL_PLACEHOLDER}
          value={panel.email.value}
          onInput={(e) => panel.setEmail(e.currentTarget.value)}
        />
        <input
          class="qa-signin-input"
          type="password"
          required
          aria-label="Password"
          aria-invalid={refused || undefined}
          aria-describedby={error ? "qa-signin-error" : undefined}
          placeholder="Enter your password"
          value={panel.password.value}
          onInput={(e) => panel.setPassword(e.currentTarget.value)}
        />
        {/* Unavailable rather than disabled, so that the keyboard stays on it while signing in. */}
        <button
          type="submit"
          class="qa-add-btn"
          aria-disabled={!panel.canSignIn.value}
          onClick={(e) => {
            if (!panel.canSignIn.value) e.preventDefault();
          }}
        >
          {panel.signingIn.value ? "Signing in…" : "Sign In"}
        </button>
      </form>
      <div class="qa-hint">Task title, labels and completion unlock after sign-in.</div>
    </>
  );
}
