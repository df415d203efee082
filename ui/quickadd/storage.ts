// The PUT of an attachment's bytes to its presigned storage URL, sent by the
// native HTTP client (the page's own fetch would carry the page's origin rules
// and cannot reach the storage host).
import { invoke } from "../bridge/bridge";

/** Base64 of some bytes, built in slices so that large files do not overflow the argument list. */
export function toBase64(bytes: Uint8Array): string {
  const SLICE = 0x8000;
  let binary = "";
  for (let i = 0; i < bytes.length; i += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(i, i + SLICE));
  }
  return btoa(binary);
}

/** Sends the bytes and yields the reply's status; the reply's body is not read. */
export async function putToStorage(url: string, contentType: string, bytes: Uint8Array): Promise<number> {
  const rid = await invoke("http.fetch", {
    method: "PUT",
    url,
    headers: [["Content-Type", contentType]],
    body: toBase64(bytes),
  });
  const head = await invoke("http.fetch_send", { rid });
  // The unread body stays a native resource until closed.
  invoke("resources.close", { rid: head.rid }).catch(() => {});
  return head.status;
}
