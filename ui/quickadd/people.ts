// Avatar initials and the assignee pill's label.
import type { AssignableUser } from "../session/client";

export type { AssignableUser };

/** Two initials from a display name, else the e-mail, else "?". */
export function initials(displayName: string | null | undefined, email: string | null | undefined): string {
  const text = (displayName ?? "").trim() || (email ?? "").trim() || "?";
  const words = text.split(/\s+/);
  const chars = (s: string) => Array.from(s);
  const picked =
    words.length >= 2 ? chars(words[0]!)[0]! + chars(words[1]!)[0]! : chars(text).slice(0, 2).join("");
  return picked.toUpperCase();
}

/** The name shown for a user: the display name, or the e-mail when that is empty. */
export function userName(user: AssignableUser): string {
  return user.display_name || user.email;
}

/** "Assignee", one user's name ("1 assignee" when not among the loaded users), or "{n} assignees". */
export function assigneeLabel(chosen: readonly string[], users: readonly AssignableUser[]): string {
  if (chosen.length === 0) return "Assignee";
  if (chosen.length > 1) return `${chosen.length} assignees`;
  const user = users.find((u) => u.id === chosen[0]);
  if (!user) return "1 assignee";
  return user.display_name || user.email || "1 assignee";
}

/** The assignee pill as read aloud: its label, with "Assignee: " before a single person's name. */
export function assigneePillName(chosen: readonly string[], users: readonly AssignableUser[]): string {
  const label = assigneeLabel(chosen, users);
  return chosen.length === 1 && label !== "1 assignee" ? `Assignee: ${label}` : label;
}
