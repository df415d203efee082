import { useEffect, useRef, useState } from "preact/hooks";
import type { SessionStore } from "../session/session";
import { signIn } from "../session/sign-in";

export function SignInScreen({ session }: { session: SessionStore }) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const emailField = useRef<HTMLInputElement>(null);

  useEffect(() => emailField.current?.focus(), []);

  const submit = async (e: Event) => {
    e.preventDefault();
    if (submitting) return;
    setError("");
    setSubmitting(true);
    const message = await signIn(session, email, password);
    // on success the root replaces this screen
    if (message !== null) setError(message);
    setSubmitting(false);
  };

  return (
    <div class="app">
      <div class="card">
        <div class="logo">⚡</div>
        <h1>Velbrook</h1>
        <p>Sign in to receive desktop notifications</p>
        {error && <div class="error">{error}</div>}
        <form onSubmit={submit}>
          <div class="form-group">
            <label for="signin-email">Email</label>
            <input
              id="signin-email"
              ref={emailField}
              type="email"
              required
              autocomplete="username"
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
              placeholder="Enter your password"
              value={password}
              onInput={(e) => setPassword(e.currentTarget.value)}
            />
          </div>
          <div class="spacer" />
          <button type="submit" class="btn btn-primary" disabled={submitting}>
            {submitting ? "Signing in..." : "Sign In"}
          </button>
        </form>
      </div>
    </div>
  );
}
