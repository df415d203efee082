// The desktop's file chooser, opened from the panel. While it is open it has
// the keyboard: the panel's loss of focus to it must not hide the panel, and
// getting the focus back when it closes must not start the panel afresh (a
// wake-up would empty the form the files are meant for).

export interface FileChooser {
  /** The panel has asked the desktop for files. */
  opened(): void;
  /** The chooser has answered: files chosen, or cancelled. */
  answered(): void;
  /** Whether a focus change of the panel counts as one (false: it went to the chooser and back). */
  passes(focused: boolean): boolean;
}

export function createFileChooser(): FileChooser {
  let open = false;
  /** The panel lost the keyboard to the open chooser and has not had it back yet. */
  let away = false;
  return {
    opened() {
      open = true;
    },
    answered() {
      open = false;
    },
    passes(focused) {
      if (!focused) {
        if (open) away = true;
        return !open;
      }
      if (!away) return true;
      away = false;
      return false;
    },
  };
}
