// The panel's one pending hide: a new one replaces the old, a wake-up cancels it.

export interface Hider {
  /** Hides the panel now (any pending hide is dropped). */
  hideNow(): void;
  /** Hides the panel after `ms`; with `unless`, only when it is false at that moment. */
  hideLater(ms: number, unless?: () => boolean): void;
  cancel(): void;
  /** A hide is scheduled and has not fired yet. */
  pending(): boolean;
}

/** `hideWindow` asks the shell to hide this window; its failure is of no consequence to the form. */
export function createHider(hideWindow: () => Promise<unknown>): Hider {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const hide = () => {
    hideWindow().catch(() => {});
  };
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    hideNow() {
      cancel();
      hide();
    },
    hideLater(ms, unless) {
      cancel();
      timer = setTimeout(() => {
        timer = null;
        if (!unless?.()) hide();
      }, ms);
    },
    cancel,
    pending: () => timer !== null,
  };
}
