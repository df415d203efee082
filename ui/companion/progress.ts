// Download progress of an update install, in whole per cent.
import type { DownloadEvent } from "../bridge/commands";

export interface DownloadProgress {
  downloaded: number;
  /** The announced total; 0 when none was announced. */
  expected: number;
  /** 0 to 100, or null while the size is not known. */
  progress: number | null;
}

export const NO_PROGRESS: DownloadProgress = { downloaded: 0, expected: 0, progress: null };

export function nextProgress(state: DownloadProgress, event: DownloadEvent): DownloadProgress {
  switch (event.event) {
    case "Started": {
      const expected = event.data.contentLength ?? 0;
      return { ...state, expected, progress: expected !== 0 ? 0 : null };
    }
    case "Progress": {
      const downloaded = state.downloaded + event.data.chunkLength;
      if (state.expected === 0) return { ...state, downloaded };
      // Math.round rounds halves up for these non-negative values
      const progress = Math.min(100, Math.round((downloaded / state.expected) * 100));
      return { ...state, downloaded, progress };
    }
    case "Finished":
      return { ...state, progress: 100 };
  }
}

/** The line under the progress bar. */
export function progressText(progress: number | null): string {
  return progress === null || progress >= 100
    ? "Installing… the app will restart."
    : `Downloading… ${progress}%`;
}

/** Width of the progress bar: the per cent, or full while the size is unknown. */
export function progressWidth(progress: number | null): string {
  return `${progress ?? 100}%`;
}
