// The two session tokens live in the operating system's credential storage,
// reached through the native credentials.* commands.
import { invoke } from "../bridge/bridge";
import type { CredentialKey } from "../bridge/commands";

export type { CredentialKey };

/** The stored secret, or null when there is none. */
export function getCredential(key: CredentialKey): Promise<string | null> {
  return invoke("credentials.get", { key });
}

export async function setCredential(key: CredentialKey, value: string): Promise<void> {
  await invoke("credentials.set", { key, value });
}

export async function deleteCredential(key: CredentialKey): Promise<void> {
  await invoke("credentials.delete", { key });
}

/** Why the credential storage failed, as far as the user can act on it. */
export type CredentialProblem = "no-keyring" | "locked" | "other";

// The native side answers a failure of the storage with a text of its own that
// begins in one of these ways, whatever the keyring's own wording.
const PROBLEMS: readonly (readonly [string, CredentialProblem])[] = [
  ["credential storage unavailable: no Secret Service is running", "no-keyring"],
  ["credential storage unavailable: the keyring is locked", "locked"],
  ["credential storage", "other"],
];

/** The problem a rejected credentials.* call reports, or null when the failure came from elsewhere. */
export function credentialProblem(reason: unknown): CredentialProblem | null {
  if (typeof reason !== "string") return null;
  return PROBLEMS.find(([start]) => reason.startsWith(start))?.[1] ?? null;
}
