// Work dates are local calendar dates written YYYY-MM-DD.

function pad(n: number, width: number): string {
  return String(n).padStart(width, "0");
}

/** The local calendar date of an instant as YYYY-MM-DD. */
export function dateText(d: Date): string {
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1, 2)}-${pad(d.getDate(), 2)}`;
}

export function todayText(now: Date): string {
  return dateText(now);
}

export function tomorrowText(now: Date): string {
  return dateText(new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1));
}

/** Local midnight of a YYYY-MM-DD text, or null when the text is not such a date. */
export function parseDateText(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return dateText(d) === text ? d : null;
}

/** The date pill's label: "Work date", "Today", "Tomorrow", or the short month and day ("Mar 7"). */
export function dateLabel(workDate: string | null, now: Date, locale?: string): string {
  if (workDate === null) return "Work date";
  if (workDate === todayText(now)) return "Today";
  if (workDate === tomorrowText(now)) return "Tomorrow";
  const d = parseDateText(workDate);
  if (!d) return workDate;
  return d.toLocaleDateString(locale, { month: "short", day: "numeric" });
}

/** The date pill as read aloud: "Work date", or "Work date: Today" (and so on). */
export function datePillName(workDate: string | null, now: Date, locale?: string): string {
  const label = dateLabel(workDate, now, locale);
  return workDate === null ? label : `Work date: ${label}`;
}
