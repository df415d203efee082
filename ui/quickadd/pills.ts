// Fixed choices and the texts of the attribute pills.
import type { Priority } from "../session/client";
import { formatDuration, positiveMinutes } from "./durations";

export type PriorityValue = Priority | "none";

export interface PriorityOption {
  value: PriorityValue;
  label: string;
  color: string;
}

/** In menu order. "none" is never sent to the service. */
export const PRIORITIES: readonly PriorityOption[] = [
  { value: "emergency", label: "Emergency", color: "#dc2626" },
  { value: "urgent", label: "Urgent", color: "#f97316" },
  { value: "high", label: "High", color: "#eab308" },
  { value: "normal", label: "Normal", color: "#3b82f6" },
  { value: "low", label: "Low", color: "#9ca3af" },
  { value: "none", label: "No priority", color: "#6b7280" },
];

export function priorityOption(value: PriorityValue): PriorityOption {
  return PRIORITIES.find((p) => p.value === value) ?? PRIORITIES[PRIORITIES.length - 1]!;
}

export function priorityPillLabel(value: PriorityValue): string {
  return value === "none" ? "Priority" : priorityOption(value).label;
}

export function loggedPillLabel(text: string): string {
  const minutes = positiveMinutes(text);
  return minutes !== null ? `Logged ${formatDuration(minutes)}` : "Time logged";
}

export function estimatePillLabel(text: string): string {
  const minutes = positiveMinutes(text);
  return minutes !== null ? `Estimate ${formatDuration(minutes)}` : "Estimate";
}

/** The priority pill as read aloud: "Priority", or "Priority: Urgent". */
export function priorityPillName(value: PriorityValue): string {
  return value === "none" ? "Priority" : `Priority: ${priorityOption(value).label}`;
}
