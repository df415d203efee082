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
