// Signing in, from the companion window's sign-in screen and from the
// quick-add panel's inline form: the service call, then the session.
import {
  isSuccess,
  login as serviceLogin,
  type Envelope,
  type LoginData,
  type SessionStore,
} from "./session";

export const LOGIN_FAILED = "Login failed";
export const CANNOT_CONNECT = "Could not connect to server";

/**
 * Signs in with the texts exactly as the caller passes them. Resolves with
 * null once the session is stored, otherwise with the message to show.
 */
export async function signIn(
  session: Pick<SessionStore, "setAuth">,
  email: string,
  password: string,
  login: (email: string, password: string) => Promise<Envelope<LoginData>> = serviceLogin,
): Promise<string | null> {
  try {
    const reply = await login(email, password);
    if (!isSuccess(reply)) {
      return typeof reply.error === "string" && reply.error !== "" ? reply.error : LOGIN_FAILED;
    }
    const data: LoginData = reply.data;
    const user = data.user;
    if (user === null || typeof user !== "object") throw new Error("reply without a user");
    await session.setAuth({
      accessToken: data.access_token,
      refreshToken: data.refresh_token,
      userEmail: user.email ?? null,
      displayName: user.display_name ?? null,
      userId: user.id ?? null,
    });
    return null;
  } catch {
    return CANNOT_CONNECT;
  }
}
