// An exclusive lock by name across every window of the page's origin. The
// web view's Web Locks are shared by both windows; without them (an older web
// view) the lock still queues this page's own callers.

/** Runs `task` once it holds the lock `name`, and releases the lock when the task settles. */
export type Lock = <T>(name: string, task: () => Promise<T>) => Promise<T>;

/** A lock that queues callers within this page only. */
export function pageQueueLock(): Lock {
  const tails = new Map<string, Promise<unknown>>();
  return <T>(name: string, task: () => Promise<T>): Promise<T> => {
    const run = (tails.get(name) ?? Promise.resolve()).then(task);
    const tail = run.catch(() => {});
    tails.set(name, tail);
    void tail.then(() => {
      if (tails.get(name) === tail) tails.delete(name);
    });
    return run;
  };
}

/** Web Locks when the web view offers them, else a queue for this page. */
export function windowsLock(): Lock {
  const locks = typeof navigator !== "undefined" ? navigator.locks : undefined;
  if (locks && typeof locks.request === "function") {
    return <T>(name: string, task: () => Promise<T>) => locks.request(name, task) as Promise<T>;
  }
  return pageQueueLock();
}
