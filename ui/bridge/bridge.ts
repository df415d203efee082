// The only door to the native side: typed invoke/listen/channel over the
// object the shell installs before any page script runs.
import type { ArgsOf, CommandName, Events, ResultOf } from "./commands";
import type { Platform } from "./platform";

export interface PageConfig {
  productName: string;
  version: string;
  identifier: string;
  apiOrigin: string;
  webOrigin: string;
  storageDomain: string;
  /** Writes go out under an "Idempotency-Key" header (the service allows and honours it). */
  idempotencyKeys: boolean;
  /** The operating system the native side was built for. */
  platform: Platform;
}

interface NativeBridge {
  label: string;
  config: PageConfig;
  invoke(cmd: string, args: unknown): Promise<unknown>;
  listen(event: string, cb: (e: { event: string; payload: unknown }) => void): () => void;
  channel(cb: (message: unknown) => void): number;
  closeChannel(id: number): void;
}

declare global {
  interface Window {
    __VELBROOK__?: NativeBridge;
  }
}

function native(): NativeBridge {
  const b = window.__VELBROOK__;
  if (!b) throw new Error("native bridge unavailable");
  return b;
}

/** The label of the window this page runs in ("main" or "quickadd"). */
export function windowLabel(): string {
  return window.__VELBROOK__?.label ?? "main";
}

export function pageConfig(): PageConfig {
  return native().config;
}

/** Calls a native command. Native failures reject with the error text (a string). */
export function invoke<C extends CommandName>(cmd: C, args: ArgsOf<C>): Promise<ResultOf<C>> {
  return native().invoke(cmd, args) as Promise<ResultOf<C>>;
}

export function listen<E extends keyof Events>(event: E, cb: (payload: Events[E]) => void): () => void {
  return native().listen(event, (e) => cb(e.payload as Events[E]));
}

/** A channel for a stream of messages from one native call; close it when done. */
export function openChannel<T>(cb: (message: T) => void): { id: number; close(): void } {
  const b = native();
  const id = b.channel((m) => cb(m as T));
  return { id, close: () => b.closeChannel(id) };
}
