// The page's session: the signed-in user's tokens and identity, restored from
// the credential storage and auth.json, plus the two service calls that create
// and renew a session. Each page has its own store; they share what is stored.
import { computed, signal, type ReadonlySignal } from "@preact/signals";
import { pageConfig } from "../bridge/bridge";
import type { Json } from "../bridge/commands";
import { deleteCredential, getCredential, setCredential } from "./credentials";
import { windowsLock, type Lock } from "./lock";
import { readStoreKey, storeOpener, type StoreHandle } from "./stores";

export interface SessionRecord {
  accessToken: string | null;
  refreshToken: string | null;
  userEmail: string | null;
  displayName: string | null;
  /** The user's identifier exactly as the service gave it. */
  userId: Json;
}

export interface SessionState extends SessionRecord {
  isAuthenticated: boolean;
  /** The first restore has finished (successfully or not); never goes back to false. */
  hydrated: boolean;
  /**
   * The tokens in memory could not be stored (the credential storage failed
   * when a renewal replaced them): the session lasts for this run only.
   */
  unsaved: boolean;
}

/** Every JSON reply of the task service. */
export interface Envelope<T = unknown> {
  success?: boolean;
  data?: T | null;
  error?: string;
}

export interface TokenPair {
  access_token: string;
  refresh_token: string;
}

export interface LoginData extends TokenPair {
  user: { email: string | null; display_name: string | null; id: Json };
}

export interface SessionStore {
  readonly state: ReadonlySignal<SessionState>;
  readonly isAuthenticated: ReadonlySignal<boolean>;
  readonly hydrated: ReadonlySignal<boolean>;
  /** The whole state at this moment. */
  snapshot(): SessionState;
  /** Restores the stored session; never fails. */
  hydrate(): Promise<void>;
  /**
   * Stores the session and takes it. When the credential storage refuses the
   * tokens, the failure goes to the caller, nothing of the session stays
   * stored and the page's state is unchanged.
   */
  setAuth(record: SessionRecord): Promise<void>;
  /**
   * Takes a session for this run although the credential storage refused it:
   * the tokens are offered to the storage once more (the native side keeps
   * what it cannot store for the run, so the other window finds them), and
   * the session is marked `unsaved` unless they are stored after all.
   */
  keepForRun(record: SessionRecord): Promise<void>;
  /**
   * Takes a renewed pair at once (the refresh token that obtained it is spent)
   * and stores it; a pair that cannot be stored is kept for the run and
   * marked `unsaved`.
   */
  updateTokens(accessToken: string, refreshToken: string): Promise<void>;
  logout(): Promise<void>;
  /**
   * Replaces the access token that the service refused. One renewal at a time
   * across both windows: a newer pair already in memory or stored by the other
   * window is taken as it is; otherwise the session is refreshed once. Resolves
   * true when the page holds another token to try, false when the session could
   * not be renewed and the page has signed out. Fails when the refresh call
   * cannot be made (no connection, a reply that is not JSON) or the sign-out fails.
   */
  renew(refusedAccessToken: string | null): Promise<boolean>;
}

export interface SessionDeps {
  /** The lock that makes renewals take turns (shared by both windows by default). */
  lock?: Lock;
  refresh?: (refreshToken: string) => Promise<Envelope<TokenPair>>;
}

const AUTH_FILE = "auth.json";
const RENEWAL_LOCK = "velbrook-session-renewal";
const USER_KEYS = ["userEmail", "displayName", "userId"] as const;
const LEGACY_ACCESS = "accessToken";
const LEGACY_REFRESH = "refreshToken";

const EMPTY: SessionRecord = {
  accessToken: null,
  refreshToken: null,
  userEmail: null,
  displayName: null,
  userId: null,
};

function nonEmpty(value: unknown): value is string {
  return typeof value === "string" && value.length > 0;
}

function textOrNull(value: Json | undefined): string | null {
  return typeof value === "string" ? value : null;
}

/** Both stored tokens, or null when either is missing, empty or cannot be read. */
async function readStoredPair(): Promise<{ accessToken: string; refreshToken: string } | null> {
  try {
    const [accessToken, refreshToken] = await Promise.all([
      getCredential("access_token"),
      getCredential("refresh_token"),
    ]);
    return nonEmpty(accessToken) && nonEmpty(refreshToken) ? { accessToken, refreshToken } : null;
  } catch {
    return null;
  }
}

// One lock for every store of this page, so that a page without Web Locks
// still renews one request at a time.
const sharedLock: Lock = windowsLock();

export function createSessionStore(deps: SessionDeps = {}): SessionStore {
  const lock = deps.lock ?? sharedLock;
  const refresh = deps.refresh ?? refreshSession;
  const state = signal<SessionState>({ ...EMPTY, isAuthenticated: false, hydrated: false, unsaved: false });
  const openAuth: () => Promise<StoreHandle> = storeOpener(AUTH_FILE);

  const merge = (patch: Partial<SessionState>) => {
    state.value = { ...state.value, ...patch };
  };

  // Tokens that an earlier version kept in auth.json move to the credential storage.
  async function migrateTokens(auth: StoreHandle): Promise<[string | null, string | null]> {
    const access = await auth.get(LEGACY_ACCESS);
    const refresh = await auth.get(LEGACY_REFRESH);
    if (typeof access !== "string" || typeof refresh !== "string") return [null, null];
    await setCredential("access_token", access);
    await setCredential("refresh_token", refresh);
    await auth.delete(LEGACY_ACCESS);
    await auth.delete(LEGACY_REFRESH);
    return [access, refresh];
  }

  async function hydrate(): Promise<void> {
    try {
      // Each read is a round trip to the shell while the window shows its
      // loading view: they are all sent before the first answer (reads only,
      // so nothing depends on their order; the user fields are read by the
      // file's name, which opens it, rather than waiting for a handle).
      const [storedAccess, storedRefresh, userEmail, displayName, userId] = await Promise.all([
        getCredential("access_token"),
        getCredential("refresh_token"),
        ...USER_KEYS.map((key) => readStoreKey(AUTH_FILE, key)),
      ]);
      let [access, refresh] = [storedAccess, storedRefresh];
      if (!access && !refresh) [access, refresh] = await migrateTokens(await openAuth());
      if (nonEmpty(access) && nonEmpty(refresh)) {
        merge({
          accessToken: access,
          refreshToken: refresh,
          userEmail: textOrNull(userEmail),
          displayName: textOrNull(displayName),
          userId: userId === undefined ? null : userId,
          isAuthenticated: true,
          hydrated: true,
          unsaved: false,
        });
        return;
      }
    } catch {
      // an unavailable store or keyring leaves the page signed out (or as it was)
    }
    merge({ hydrated: true });
  }

  function requireTokens(record: SessionRecord): { accessToken: string; refreshToken: string } {
    if (!nonEmpty(record.accessToken) || !nonEmpty(record.refreshToken)) {
      throw new Error("A session needs both tokens");
    }
    return { accessToken: record.accessToken, refreshToken: record.refreshToken };
  }

  async function setAuth(record: SessionRecord): Promise<void> {
    const { accessToken, refreshToken } = requireTokens(record);
    try {
      await setCredential("access_token", accessToken);
      await setCredential("refresh_token", refreshToken);
    } catch (err) {
      // Nothing of a sign-in that failed stays stored, nor held for the run.
      await Promise.allSettled([deleteCredential("access_token"), deleteCredential("refresh_token")]);
      throw err;
    }
    const auth = await openAuth();
    for (const key of USER_KEYS) await auth.set(key, record[key] ?? null);
    merge({
      accessToken: record.accessToken,
      refreshToken: record.refreshToken,
      userEmail: record.userEmail ?? null,
      displayName: record.displayName ?? null,
      userId: record.userId ?? null,
      isAuthenticated: true,
      unsaved: false,
    });
  }

  /**
   * Offers both tokens to the credential storage; true when both are stored.
   * Both writes are attempted: the native side keeps a value it could not
   * store for the run, so the other window still finds the whole pair.
   */
  async function offerTokens(accessToken: string, refreshToken: string): Promise<boolean> {
    const writes = await Promise.allSettled([
      setCredential("access_token", accessToken),
      setCredential("refresh_token", refreshToken),
    ]);
    const failed = writes.find((w) => w.status === "rejected");
    if (failed) console.warn("[session] could not store the session:", failed.reason);
    return failed === undefined;
  }

  async function updateTokens(accessToken: string, refreshToken: string): Promise<void> {
    // The service has already spent the old refresh token: the new pair is
    // the session now, whether or not it can be stored.
    merge({ accessToken, refreshToken });
    merge({ unsaved: !(await offerTokens(accessToken, refreshToken)) });
  }

  async function keepForRun(record: SessionRecord): Promise<void> {
    const { accessToken, refreshToken } = requireTokens(record);
    const saved = await offerTokens(accessToken, refreshToken);
    merge({
      accessToken,
      refreshToken,
      userEmail: record.userEmail ?? null,
      displayName: record.displayName ?? null,
      userId: record.userId ?? null,
      isAuthenticated: true,
      unsaved: !saved,
    });
  }

  /** Takes a pair that the other window stored. */
  function adopt(pair: { accessToken: string; refreshToken: string }): true {
    merge({ ...pair, unsaved: false });
    return true;
  }

  async function renewNow(refused: string | null): Promise<boolean> {
    const held = state.peek();
    if (!held.refreshToken) {
      await logout();
      return false;
    }
    // An overlapping request of this page has renewed the session meanwhile.
    if (held.accessToken !== refused) return true;
    // The other window may have renewed it, spending the refresh token held here.
    const stored = await readStoredPair();
    if (stored && stored.accessToken !== refused) return adopt(stored);
    const refreshToken = stored?.refreshToken ?? held.refreshToken;
    const pair = tokensOf(await refresh(refreshToken));
    if (pair) {
      await updateTokens(pair.access_token, pair.refresh_token);
      return true;
    }
    // Refused: a window without the shared lock may have renewed it just now.
    const latest = await readStoredPair();
    if (latest && latest.refreshToken !== refreshToken) return adopt(latest);
    await logout();
    return false;
  }

  async function logout(): Promise<void> {
    // Every step is attempted so that as little as possible of the session
    // stays stored; the first failure is then reported and memory kept.
    const steps = [
      () => deleteCredential("access_token"),
      () => deleteCredential("refresh_token"),
      async () => (await openAuth()).clear(),
    ];
    let failure: unknown = null;
    for (const step of steps) {
      try {
        await step();
      } catch (err) {
        failure ??= err;
      }
    }
    if (failure !== null) throw failure;
    merge({ ...EMPTY, isAuthenticated: false, unsaved: false });
  }

  return {
    state,
    isAuthenticated: computed(() => state.value.isAuthenticated),
    hydrated: computed(() => state.value.hydrated),
    snapshot: () => state.peek(),
    hydrate,
    setAuth,
    keepForRun,
    updateTokens,
    logout,
    renew: (refused) => lock(RENEWAL_LOCK, () => renewNow(refused)),
  };
}

/** This page's session. */
export const session: SessionStore = createSessionStore();

/** A sign-in or refresh reply counts only with `success` true and a non-null `data`. */
export function isSuccess<T>(reply: Envelope<T>): reply is Envelope<T> & { success: true; data: T } {
  return reply.success === true && reply.data !== undefined && reply.data !== null;
}

/** What the page says when a request cannot reach the service at all. */
export const CANNOT_REACH_SERVICE = "Cannot reach the task service. Check your connection and try again.";

/**
 * A request to the task service. A request that never reaches it fails with
 * the application's own message, not the engine's ("Load failed").
 */
export async function serviceFetch(path: string, init: RequestInit): Promise<Response> {
  try {
    return await fetch(pageConfig().apiOrigin + path, init);
  } catch {
    throw new Error(CANNOT_REACH_SERVICE);
  }
}

async function postAuth<T>(path: string, body: Record<string, string>): Promise<Envelope<T>> {
  const res = await serviceFetch(path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  const parsed: unknown = await res.json();
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) {
    throw new Error("The service sent an unexpected reply");
  }
  return parsed as Envelope<T>;
}

/** Signs in; the envelope is returned whatever the HTTP status. */
export function login(email: string, password: string): Promise<Envelope<LoginData>> {
  return postAuth("/auth/login", { email, password });
}

/** Obtains a new token pair; the envelope is returned whatever the HTTP status. */
export function refreshSession(refreshToken: string): Promise<Envelope<TokenPair>> {
  return postAuth("/auth/refresh", { refresh_token: refreshToken });
}

/** The new pair of a successful refresh reply, or null when it does not carry two tokens. */
export function tokensOf(reply: Envelope<TokenPair>): TokenPair | null {
  if (!isSuccess(reply)) return null;
  const { access_token, refresh_token } = reply.data;
  return nonEmpty(access_token) && nonEmpty(refresh_token) ? { access_token, refresh_token } : null;
}
