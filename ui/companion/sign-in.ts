// Signing in from the companion window: the service call, then the session.
import { isSuccess, login, type LoginData, type SessionStore } from "../session/session";

export const LOGIN_FAILED = "Login failed";
export const CANNOT_CONNECT = "Could not connect to server";

/**
 * Signs in with the texts exactly as typed. Resolves with null on success,
 * otherwise with the message the screen shows.
 */
export async function signIn(session: SessionStore, email: string, password: string): Promise<string | null> {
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
