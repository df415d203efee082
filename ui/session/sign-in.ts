// Signing in, from the companion window's sign-in screen and from the
// quick-add panel's inline form: the service call, then the session.
import { platformWords } from "../bridge/platform";
import { credentialProblem, type CredentialProblem } from "./credentials";
import {
  isSuccess,
  login as serviceLogin,
  type Envelope,
  type LoginData,
  type SessionRecord,
  type SessionStore,
} from "./session";

export const LOGIN_FAILED = "Login failed";
export const CANNOT_CONNECT = "Could not connect to server";

/** The button that takes a session the keyring refused, for this run only. */
export const STAY_WITHOUT_SAVING = "Stay signed in without saving";

const UNTIL_QUIT = "or stay signed in until Velbrook quits, without saving.";

/** What the sign-in says when the credential storage refuses the session, with what to do. */
function unsavedSignInMessage(problem: CredentialProblem, nativeError: string): string {
  switch (problem) {
    case "no-keyring":
      return `No keyring is running, so Velbrook cannot save your session. Start one (such as GNOME Keyring or KeePassXC) and sign in again, ${UNTIL_QUIT}`;
    case "locked":
      return `Your keyring is locked, so Velbrook cannot save your session. Unlock it and sign in again, ${UNTIL_QUIT}`;
    case "other":
      return `Velbrook cannot save your session in the ${platformWords().secretStore} (${nativeError}). Sign in again, ${UNTIL_QUIT}`;
  }
}

export interface SignInFailure {
  message: string;
  /**
   * Present when the service accepted the sign-in but the credential storage
   * refused the session: takes it for this run only.
   */
  keepForRun?: () => Promise<void>;
}

/**
 * Signs in with the texts exactly as the caller passes them. Resolves with
 * null once the session is stored, otherwise with what to show.
 */
export async function signIn(
  session: Pick<SessionStore, "setAuth" | "keepForRun">,
  email: string,
  password: string,
  login: (email: string, password: string) => Promise<Envelope<LoginData>> = serviceLogin,
): Promise<SignInFailure | null> {
  let record: SessionRecord;
  try {
    const reply = await login(email, password);
    if (!isSuccess(reply)) {
      return { message: typeof reply.error === "string" && reply.error !== "" ? reply.error : LOGIN_FAILED };
    }
    const data: LoginData = reply.data;
    const user = data.user;
    if (user === null || typeof user !== "object") throw new Error("reply without a user");
    record = {
      accessToken: data.access_token,
      refreshToken: data.refresh_token,
      userEmail: user.email ?? null,
      displayName: user.display_name ?? null,
      userId: user.id ?? null,
    };
  } catch {
    return { message: CANNOT_CONNECT };
  }
  try {
    await session.setAuth(record);
    return null;
  } catch (err) {
    const problem = credentialProblem(err);
    if (problem === null) return { message: CANNOT_CONNECT };
    return {
      message: unsavedSignInMessage(problem, String(err)),
      keepForRun: () => session.keepForRun(record),
    };
  }
}
