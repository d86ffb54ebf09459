// The search panel's rules without its markup: tabs and the events that
// switch them, the snippet search with its filter, and the start list.

export type SearchMode = "search" | "ai" | "plugin";
export const MODES: readonly SearchMode[] = ["search", "ai", "plugin"];

/** The document class while a tab other than the search is open. */
export const MODE_CLASS: Record<SearchMode, string | null> = {
  search: null,
  ai: "search-window-ai-mode",
  plugin: "search-window-plugin-tab-mode",
};

/** The tab a "search:switch-mode" payload asks for: "ai" without a mode; null for an unknown one. */
export function requestedMode(payload: unknown): SearchMode | null {
  const raw = typeof payload === "string" ? payload : payload && typeof payload === "object" ? (payload as { mode?: unknown }).mode : undefined;
  if (raw === undefined || raw === null || raw === "") return "ai";
  return typeof raw === "string" && (MODES as readonly string[]).includes(raw) ? (raw as SearchMode) : null;
}

/** The filter every search of the panel sends. */
export const SEARCH_FILTER = {
  scope: ["filename", "description", "abbr", "content", "groupName"],
  includeFiles: "",
  excludeFiles: "",
  ignoreCase: false,
  useRegex: false,
  regexPattern: "",
};

export interface SnippetFile {
  key: string;
  filename: string;
  content: string;
  abbr?: string;
  env?: string;
}

export interface SnippetWithFiles {
  snippet: { key: string; description: string; superKey?: string; pluginMode?: boolean | null };
  files: SnippetFile[];
}

/** One row of the results: a file of a snippet, run by its key. */
export interface Result {
  fileKey: string;
  snippetKey: string;
  title: string;
  filename: string;
  abbr: string;
  content: string;
  /** The snippet is a plug-in: choosing any of its files opens its page. */
  plugin: boolean;
}

export function resultsOf(hits: unknown): Result[] {
  if (!Array.isArray(hits)) return [];
  const rows: Result[] = [];
  for (const hit of hits as SnippetWithFiles[]) {
    if (!hit?.snippet || !Array.isArray(hit.files)) continue;
    for (const file of hit.files) {
      rows.push({
        fileKey: file.key,
        snippetKey: hit.snippet.key,
        title: hit.snippet.description,
        filename: file.filename,
        abbr: file.abbr?.trim() ?? "",
        content: file.content ?? "",
        plugin: hit.snippet.pluginMode === true,
      });
    }
  }
  return rows;
}

/** Hits asked at a time for the start list: a few hundred kilobytes, which cross to the page between two frames. */
export const START_WINDOW = 500;

/**
 * How the start list of a window nobody sees yet is taken in. Each window of
 * hits is handed to the page on the program's main loop, between the frames
 * of every other window: taking in a whole library while the window is
 * hidden would land on the frames of the window the user is looking at
 * (the main window scrolling its list just after start-up). So once the
 * hits so far give what the window would show, the rest waits until the
 * window is shown.
 */
export interface StartPace {
  /** Whether `hits`, the first of the list, already give every view of the start list. */
  served: (hits: readonly unknown[]) => boolean | Promise<boolean>;
  /** Settles once the rest may come: at once when the window is shown. */
  later: () => Promise<void>;
  /** The hits so far, handed over before the rest waits. */
  early: (hits: unknown[]) => void;
}

/**
 * Every hit of the empty search (the start list's), asked `START_WINDOW` at
 * a time. The program hands an answer to the page in one piece on its main
 * loop, where a whole library's hits (megabytes) would hold the frames of
 * every window; a window at a time leaves room for them. A snippet added
 * meanwhile (a sync) moves the later hits on by one: a hit met again is
 * left out. With `pace`, the windows after those that serve the start list
 * wait for `pace.later`. Null once `wanted` turns false: no more windows
 * are asked for.
 */
export async function startHits(
  ask: (window: { offset: number; limit: number }) => Promise<unknown>,
  wanted: () => boolean,
  pace?: StartPace,
): Promise<unknown[] | null> {
  const hits: unknown[] = [];
  const seen = new Set<string>();
  let waited = pace === undefined;
  for (let offset = 0; ; offset += START_WINDOW) {
    const piece = await ask({ offset, limit: START_WINDOW });
    if (!wanted()) return null;
    if (!Array.isArray(piece)) return hits;
    // More than asked for: a back end that answers the whole search.
    if (piece.length > START_WINDOW) return offset === 0 ? piece : hits;
    for (const hit of piece as (SnippetWithFiles | null)[]) {
      const key = hit?.snippet?.key;
      if (typeof key === "string" && seen.has(key)) continue;
      if (typeof key === "string") seen.add(key);
      hits.push(hit);
    }
    if (piece.length < START_WINDOW) return hits;
    if (!waited) {
      const served = await pace!.served(hits);
      if (!wanted()) return null;
      if (!served) continue;
      waited = true;
      pace!.early(hits.slice());
      await pace!.later();
      if (!wanted()) return null;
    }
  }
}

/**
 * Whether `hits` give the start list's views as the whole list would: ten
 * common entries besides the hidden ones, and every pinned snippet. A pinned
 * key whose snippet is gone is never met: the whole list is needed to say so.
 */
export function servesStart(hits: readonly unknown[], hidden: readonly string[], pinned: readonly string[]): boolean {
  if (commonView(resultsOf(hits), hidden).length < COMMON_LIMIT) return false;
  const keys = new Set((hits as (SnippetWithFiles | null)[]).map((hit) => hit?.snippet?.key));
  return pinned.every((key) => keys.has(key));
}

export const COMMON_LIMIT = 5 * 2;

/** The start list's "common" view: at most ten entries, without those the user hid. */
export function commonView(rows: readonly Result[], hidden: readonly string[]): Result[] {
  return rows.filter((r) => !hidden.includes(r.fileKey)).slice(0, COMMON_LIMIT);
}

/** The "pinned" view: the pinned snippets in pinned order; keys whose snippet is gone are left out. */
export function pinnedView(rows: readonly Result[], pinned: readonly string[]): Result[] {
  return pinned.flatMap((key) => rows.filter((r) => r.snippetKey === key));
}
