// The pending suggestions the keyboard service made from repeated typing, as
// the main window keeps them.

export interface Suggestion {
  content: string;
  count: number;
  suggestedAbbr: string;
}

/** A suggestion read from the back end, or null when the payload is not one. */
export function readSuggestion(raw: unknown): Suggestion | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.content !== "string" || r.content === "") return null;
  return {
    content: r.content,
    count: typeof r.count === "number" ? r.count : 0,
    suggestedAbbr: typeof r.suggestedAbbr === "string" ? r.suggestedAbbr : "",
  };
}

/** Adds a suggestion unless one with the same content is already listed. */
export function addSuggestion(list: readonly Suggestion[], raw: unknown): readonly Suggestion[] {
  const suggestion = readSuggestion(raw);
  if (suggestion === null || list.some((s) => s.content === suggestion.content)) return list;
  return [...list, suggestion];
}

/** The list the back end answered, read one entry at a time (duplicates dropped). */
export function suggestionList(raw: unknown): readonly Suggestion[] {
  return Array.isArray(raw) ? raw.reduce<readonly Suggestion[]>(addSuggestion, []) : [];
}

/** The record `create_snippet` takes for an accepted suggestion. */
export function snippetOf(suggestion: Suggestion): Record<string, unknown> {
  return {
    description: "",
    public: false,
    files: [{ filename: "", content: suggestion.content, env: "plain", abbr: suggestion.suggestedAbbr }],
  };
}
