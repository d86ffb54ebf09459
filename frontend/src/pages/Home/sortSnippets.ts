// The order of the snippet list, kept in "snippet-sort-config".
import { readOptional, writeLocal } from "../../storage/local";
import type { SnippetRecord } from "./library";

export type SortBy = "manual" | "description" | "createdat" | "updatedat";
export interface SortConfig {
  by: SortBy;
  order: "asc" | "desc";
}

export const SORT_KEY = "snippet-sort-config";
const BY: readonly SortBy[] = ["manual", "description", "createdat", "updatedat"];
export const DEFAULT_SORT: SortConfig = { by: "manual", order: "asc" };

/** The stored order; nothing stored, or a damaged value, is the group's own order. */
export function readSort(): SortConfig {
  const stored = readOptional<Partial<SortConfig>>(SORT_KEY);
  if (stored === null || typeof stored !== "object") return DEFAULT_SORT;
  const by = BY.includes(stored.by as SortBy) ? (stored.by as SortBy) : "manual";
  return { by, order: stored.order === "desc" ? "desc" : "asc" };
}

export function writeSort(config: SortConfig): void {
  writeLocal(SORT_KEY, config);
}

const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });

/** A sorted copy; equal entries keep the group's order. */
export function sortSnippets(list: readonly SnippetRecord[], config: SortConfig): SnippetRecord[] {
  const sign = config.order === "desc" ? -1 : 1;
  if (config.by === "manual") return config.order === "desc" ? [...list].reverse() : [...list];
  const field = config.by;
  const indexed = list.map((s, i) => ({ s, i }));
  indexed.sort((a, b) => {
    const x = String(a.s[field] ?? "");
    const y = String(b.s[field] ?? "");
    const c = field === "description" ? collator.compare(x, y) : x < y ? -1 : x > y ? 1 : 0;
    return c !== 0 ? c * sign : a.i - b.i;
  });
  return indexed.map(({ s }) => s);
}
