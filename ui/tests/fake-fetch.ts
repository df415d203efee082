// A stand-in for window.fetch in Vitest: records every request and answers
// from a list of scripted replies (in order) or a routing function.
import { vi } from "vitest";

export interface SeenRequest {
  url: string;
  method: string;
  /** Header names in lower case. */
  headers: Record<string, string>;
  body: string | undefined;
}

export type Reply = { status: number; body: unknown } | Error;

/** A JSON reply; a string body is sent as raw text. */
export function reply(status: number, body: unknown): Reply {
  return { status, body };
}

export interface FakeFetch {
  requests: SeenRequest[];
  /** Queues replies, consumed one per request. */
  queue(...replies: Reply[]): void;
  /** Answers requests that find the queue empty. */
  route(fn: (req: SeenRequest) => Reply): void;
}

/** Replaces globalThis.fetch until vi.unstubAllGlobals(). */
export function stubFetch(): FakeFetch {
  const queued: Reply[] = [];
  let router: ((req: SeenRequest) => Reply) | null = null;
  const requests: SeenRequest[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: string | URL, init: RequestInit = {}) => {
      const headers: Record<string, string> = {};
      new Headers(init.headers).forEach((v, k) => (headers[k.toLowerCase()] = v));
      const req: SeenRequest = {
        url: String(input),
        method: init.method ?? "GET",
        headers,
        body: typeof init.body === "string" ? init.body : undefined,
      };
      requests.push(req);
      const r = queued.shift() ?? router?.(req);
      if (!r) throw new Error(`no scripted reply for ${req.method} ${req.url}`);
      if (r instanceof Error) throw r;
      const text = typeof r.body === "string" ? r.body : JSON.stringify(r.body);
      return new Response(text, { status: r.status, headers: { "Content-Type": "application/json" } });
    }),
  );
  return {
    requests,
    queue: (...replies) => queued.push(...replies),
    route: (fn) => {
      router = fn;
    },
  };
}
