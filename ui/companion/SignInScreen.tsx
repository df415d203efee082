import { useEffect, useRef, useState } from "preact/hooks";
import type { LiveRegions } from "../a11y/live";
import type { SessionStore } from "../session/session";
import { CANNOT_CONNECT, STAY_WITHOUT_SAVING, signIn } from "../session/sign-in";

export function SignInScreen({ session, live }: { session: SessionStore; live: LiveRegions }) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [submitting, setSubmitting] = useState(false);
  /** The service signed the user in but the keyring refused the session. */
  const [keepForRun, setKeepForRun] = useState<(() => Promise<void>) | null>(null);
  const emailField = useRef<HTMLInputElement>(null);

  useEffect(() => emailField.current?.focus(), []);

  const submit = async (e: Event) => {
    e.preventDefault();
    if (submitting) return;
    setError("");
    setKeepForRun(null);
    setSubmitting(true);
    live.say("Signing in…");
    const failure = await signIn(session, email, password);
    // on success the root replaces this screen
    if (failure !== null) {
      setError(failure.message);
      // a function held in state is set through an updater
      setKeepForRun(() => failure.keepForRun ?? null);
      live.say(failure.message, "assertive");
    }
    setSubmitting(false);
  };
  /** The service refused these credentials (rather than not being reached or not kept). */
  const refused = error !== "" && error !== CANNOT_CONNECT && keepForRun === null;
  const fieldState = {
    "aria-invalid": refused || undefined,
    "aria-describedby": error ? "signin-error" : undefined,
  };

  return (
    <main class="app">
      <div class="card">
        <div class="logo" aria-hidden="true">
          ⚡
        </div>
        <h1>Velbrook</h1>
        <p>Sign in to receive desktop notifications</p>
        {error && (
          <div class="error" id="signin-error">
            {error}
          </div>
        )}
        {keepForRun && (
          <button type="button" class="btn btn-secondary" onClick={() => void keepForRun()}>
            {STAY_WITHOUT_SAVING}
          </button>
        )}
        <form onSubmit={submit}>
          <div class="form-group">
            <label for="signin-email">Email</label>
            <input
              id="signin-email"
              ref={emailField}
              type="email"
              required
              autocomplete="username"
              {...fieldState}
              placeholder="you@company.com"
              value={email}
              onInput={(e) => setEmail(e.currentTarget.value)}
            />
          </div>
          <div class="form-group">
            <label for="signin-password">Password</label>
            <input
              id="signin-password"
              type="password"
              required
              autocomplete="current-password"
              {...fieldState}
              placeholder="Enter your password"
              value={password}
              onInput={(e) => setPassword(e.currentTarget.value)}
            />
          </div>
          <div class="spacer" />
          {/* Unavailable rather than disabled while signing in, so that the keyboard stays on it. */}
          <button
            type="submit"
            class="btn btn-primary"
            aria-disabled={submitting}
            onClick={(e) => {
              if (submitting) e.preventDefault();
            }}
          >
            {submitting ? "Signing in..." : "Sign In"}
          </button>
        </form>
      </div>
    </main>
  );
}
