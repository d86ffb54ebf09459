// Abbreviations that two snippets share: typed where both may expand, only
// the one listed first does, which the person is told of next to the field.
import type { ExpandIn } from "./library";

/** A trigger entry as get_triggers answers it: the file's keys, then its group's context. */
export interface TriggerEntry {
  key: string;
  superKey?: string;
  abbrPrefix: string;
  expandIn?: ExpandIn | null;
  snippetTitle?: string;
}

const EVERYWHERE: ExpandIn = { type: "*", value: [] };

/** Whether some application lets both scopes expand. */
export function scopesOverlap(a: ExpandIn, b: ExpandIn): boolean {
  if (a.type === "^" || b.type === "^") return false;
  if (a.type === "*" || b.type === "*") return true;
  if (a.type === "-" && b.type === "-") return true;
  if (a.type === "@" && b.type === "@") return a.value.some((app) => b.value.includes(app));
  const [only, except] = a.type === "@" ? [a, b] : [b, a];
  return only.value.some((app) => !except.value.includes(app));
}

/** The entries of other snippets that answer the same abbreviation as the file `fileKey` where it may expand. */
export function sharingAbbreviation(fileKey: string, entries: readonly TriggerEntry[]): TriggerEntry[] {
  const own = entries.find((e) => e.key === fileKey);
  if (!own || own.abbrPrefix.trim() === "") return [];
  const scope = own.expandIn ?? EVERYWHERE;
  return entries.filter(
    (e) =>
      e.key !== fileKey &&
      e.superKey !== own.superKey &&
      e.abbrPrefix === own.abbrPrefix &&
      scopesOverlap(scope, e.expandIn ?? EVERYWHERE),
  );
}
