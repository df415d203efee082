// Types of server.mjs for the TypeScript tests that start it.

export interface ServiceRequest {
  server: "api" | "web" | "storage";
  method: string;
  /** Path with its query. */
  path: string;
  /** authorization, content-type, x-client-source and origin, when sent. */
  headers: Record<string, string>;
  /** Parsed JSON (passwords redacted), text, or {bytes} for storage uploads. */
  body: unknown;
  status: number | null;
}

export interface FailRule {
  /** Exact path, or a prefix when it ends in "*"; the query is not compared. */
  path: string;
  status: number;
  method?: string;
  /** The reply body: JSON, or a string sent as it is. Default: a refusal envelope. */
  body?: unknown;
  /** How many matching calls fail (default 1). */
  count?: number;
  server?: "api" | "storage";
}

export interface HoldRule {
  /** Exact path, or a prefix when it ends in "*". */
  path: string;
  method?: string;
  count?: number;
  /** "after" (default): the call is handled and its answer withheld; "before": it waits unhandled. */
  stage?: "before" | "after";
}

export interface ServiceControl {
  push(notification: unknown, to?: string): { delivered: number };
  expireTokens(options?: { user?: string; drop?: boolean }): {
    expired: number;
    dropped: number;
  };
  dropSockets(options?: { user?: string }): { dropped: number };
  failNext(rule: FailRule): { pending: number };
  refuseRefresh(refuse?: boolean): { refuse: boolean };
  hold(rule: HoldRule): { pending: number };
  held(): ServiceRequest[];
  release(): Promise<{ released: number }>;
  /** Closes the API port (calls refused) keeping tokens and tasks; goOnline opens it again. */
  goOffline(): Promise<Record<string, never>>;
  goOnline(): Promise<Record<string, never>>;
  requests(): ServiceRequest[];
  tasks(): Record<string, unknown>[];
  sockets(): { id: string; userId: string }[];
  reset(): Record<string, never>;
}

export interface TaskServiceOptions {
  apiPort?: number;
  webPort?: number;
  storagePort?: number;
  /** Seconds before an access token expires. */
  tokenTtl?: number;
  updateDir?: string | null;
  storageCert?: string | null;
  storageKey?: string | null;
  storageHost?: string;
}

export interface RunningTaskService {
  urls: { api: string; web: string; storage: string | null };
  ports: { api: number; web: number; storage: number | null };
  control: ServiceControl;
  close(): Promise<void>;
}

export const DEMO_ACCOUNT: { email: string; password: string };

export function startTaskService(
  options?: TaskServiceOptions,
): Promise<RunningTaskService>;
