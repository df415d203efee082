// The compact sign-in view that replaces the form while nobody is signed in.
import { useEffect, useRef } from "preact/hooks";
import type { Panel } from "./panel";

/** The same example address as the companion window's sign-in screen. */
export const EMAIL_PLACEHOLDER = "you@company.com";

export function SignInView({ panel }: { panel: Panel }) {
  const emailRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    emailRef.current?.focus();
  }, []);
  const error = panel.signInError.value;
  return (
    <>
      <div class="qa-row">
        <span class="qa-icon" aria-hidden="true">
          ⚡
        </span>
        <div class="qa-signin-title">Sign in to Velbrook</div>
      </div>
      <div class="qa-signin-sub">
        Use your Velbrook account — the same one as the menu-bar app — to add tasks from here.
      </div>
      {error ? <div class="qa-signin-sub qa-err">{error}</div> : null}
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
          placeholder={EMAIL_PLACEHOLDER}
          value={panel.email.value}
          onInput={(e) => panel.setEmail(e.currentTarget.value)}
        />
        <input
          class="qa-signin-input"
          type="password"
          required
          aria-label="Password"
          placeholder="Enter your password"
          value={panel.password.value}
          onInput={(e) => panel.setPassword(e.currentTarget.value)}
        />
        <button type="submit" class="qa-add-btn" disabled={!panel.canSignIn.value}>
          {panel.signingIn.value ? "Signing in…" : "Sign In"}
        </button>
      </form>
      <div class="qa-hint">Task title, labels and completion unlock after sign-in.</div>
    </>
  );
}
