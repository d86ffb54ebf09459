// Dates and times as the desktop's time locale writes them. The engine's
// own default follows the interface's languages, so a person with an
// American interface and British dates would read "12/30/2026".

/** `when` (milliseconds since the epoch, an ISO text or a date) with its date and time, in the desktop's way. */
export function dateTimeText(when: number | string | Date): string {
  const date = when instanceof Date ? when : new Date(when);
  const locale = window.__TAVREL__?.timeLocale;
  try {
    return date.toLocaleString(locale);
  } catch {
    // A tag this engine does not know.
    return date.toLocaleString();
  }
}
