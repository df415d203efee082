// The real-time channel of the companion page: one Socket.IO connection to the
// task service while a user is signed in, relaying pushed notifications to
// native desktop notifications and announcing its state with `socket-status`.
import { effect } from "@preact/signals";
import { io, type ManagerOptions, type Socket, type SocketOptions } from "socket.io-client";
import { invoke, pageConfig } from "../bridge/bridge";
import { session as pageSession, type SessionStore } from "../session/session";
import { notificationRequest, type NotificationRequest } from "./relay";

export type ChannelStatus = "connected" | "disconnected";

export const SOCKET_STATUS_EVENT = "socket-status";

/** Messages with which the service refuses the token of a connect request. */
const TOKEN_REFUSED = new Set(["Invalid token", "Authentication required"]);

/** Connection errors after which a renewal that cannot be performed signs out. */
const ERRORS_BEFORE_SIGN_OUT = 3;

export type Connect = (url: string, options: Partial<ManagerOptions & SocketOptions>) => Socket;

export interface ChannelDeps {
  session: SessionStore;
  connect?: Connect;
  notify?: (request: NotificationRequest) => Promise<unknown>;
  apiOrigin?: () => string;
  webOrigin?: () => string;
}

export interface Channel {
  /** Opens the connection, or returns the connected one. Fails with "No access token". */
  start(): Socket;
  /** Closes and forgets the connection; safe without one. */
  stop(): void;
  /** Keeps the channel running while the session is signed in; returns the disposer. */
  follow(): () => void;
  /** Connection errors since the last successful connection. */
  errorCount(): number;
  current(): Socket | null;
  /** "connected" while the current connection is up. */
  status(): ChannelStatus;
}

function announce(status: ChannelStatus): void {
  window.dispatchEvent(new CustomEvent(SOCKET_STATUS_EVENT, { detail: status }));
}

export function createChannel(deps: ChannelDeps): Channel {
  const { session } = deps;
  const connect: Connect = deps.connect ?? io;
  const notify = deps.notify ?? ((request) => invoke("send_notification", { ...request }));
  const apiOrigin = deps.apiOrigin ?? (() => pageConfig().apiOrigin);
  const webOrigin = deps.webOrigin ?? (() => pageConfig().webOrigin);

  let socket: Socket | null = null;
  let errors = 0;

  const signOut = () => {
    session.logout().catch(() => {
      // the settings screen stays; nothing more to do here
    });
  };

  async function renew(sock: Socket): Promise<void> {
    const refused = (sock.auth as { token?: string }).token ?? null;
    let renewed: boolean;
    try {
      renewed = await session.renew(refused);
    } catch {
      if (errors > ERRORS_BEFORE_SIGN_OUT) signOut();
      return;
    }
    // Not renewed: the session has signed out, and the channel stops with it.
    // A connection stopped or replaced meanwhile stays closed.
    if (!renewed || sock !== socket) return;
    sock.auth = { token: session.snapshot().accessToken };
    sock.connect();
  }

  function relay(record: unknown): void {
    const request = notificationRequest(webOrigin(), record);
    if (!request) return;
    notify(request).catch(() => {
      // the notification is simply not shown
    });
  }

  function open(token: string): Socket {
    const sock = connect(apiOrigin(), {
      path: "/socket.io/",
      auth: { token },
      transports: ["websocket", "polling"],
      reconnection: true,
      reconnectionAttempts: Infinity,
      reconnectionDelay: 1000,
      reconnectionDelayMax: 30000,
      randomizationFactor: 0.5,
      timeout: 20000,
      forceNew: true,
    });
    sock.on("connect", () => {
      console.log("[socket] connected");
      errors = 0;
      announce("connected");
    });
    sock.on("disconnect", (reason) => {
      console.log("[socket] disconnected:", reason);
      announce("disconnected");
    });
    sock.on("connect_error", (err: Error) => {
      console.warn("[socket] connect error:", err.message);
      errors += 1;
      if (TOKEN_REFUSED.has(err.message)) void renew(sock);
    });
    sock.on("new_notification", relay);
    return sock;
  }

  function start(): Socket {
    const token = session.snapshot().accessToken;
    if (!token) throw new Error("No access token");
    if (socket?.connected) return socket;
    socket?.disconnect();
    socket = open(token);
    return socket;
  }

  function stop(): void {
    const sock = socket;
    socket = null;
    sock?.disconnect();
    announce("disconnected");
  }

  function follow(): () => void {
    return effect(() => {
      if (!session.isAuthenticated.value) {
        stop();
        return;
      }
      try {
        start();
      } catch (err) {
        console.warn("[socket] not started:", err instanceof Error ? err.message : err);
      }
      return stop;
    });
  }

  return {
    start,
    stop,
    follow,
    errorCount: () => errors,
    current: () => socket,
    status: () => (socket?.connected ? "connected" : "disconnected"),
  };
}

/**
 * Tells the quick-add page each time the channel connects: the service is
 * back, and the tasks waiting in its outbox can go. Returns the disposer.
 */
export function forwardConnects(
  tell: () => Promise<unknown> = () =>
    invoke("event.emit_to", { target: "quickadd", event: "service:reachable", payload: null }),
): () => void {
  const onStatus = (e: Event) => {
    if ((e as CustomEvent<ChannelStatus>).detail === "connected") tell().catch(() => {});
  };
  window.addEventListener(SOCKET_STATUS_EVENT, onStatus);
  return () => window.removeEventListener(SOCKET_STATUS_EVENT, onStatus);
}

/** The companion page's channel. */
export const channel: Channel = createChannel({ session: pageSession });
