// Turning the other expander's snippets into ours and storing them: one group
// per group title under the root, one file per snippet.
import { invoke } from "../../bridge/bridge";
import { safeFileName } from "../sharePack";
import { convertMacros } from "./macros";
import { csvEntries, jsonEntries, plistEntries, type RawEntry } from "./parse";

export const FALLBACK_GROUP_TITLE = "TextExpander";

export interface ConvertedSnippet {
  abbr: string;
  content: string;
  description: string;
  env: "plain" | "rich";
  groupTitle?: string;
  script: boolean;
  unconverted: string[];
}

const SCRIPT_OPENINGS = ["//", "/*", "function ", "const ", "let ", "var "];

function isScript(mode: string, text: string): boolean {
  if (mode.includes("javascript") || mode === "js" || mode === "script") return true;
  const opening = text.trimStart().slice(0, 80);
  return SCRIPT_OPENINGS.some((o) => opening.startsWith(o)) && (text.includes("TextExpander") || text.includes("te.snippets"));
}

/** One raw entry as our snippet; null when it has no abbreviation. */
export function convertEntry(entry: RawEntry): ConvertedSnippet | null {
  const abbr = entry.abbreviation.trim();
  if (abbr === "") return null;
  const mode = (entry.mode ?? "").toLowerCase();
  const rich = entry.richText !== undefined && entry.richText !== "" ? entry.richText : undefined;
  const script = isScript(mode, entry.plainText);
  const env = !script && (mode === "rich" || mode === "html" || (rich !== undefined && mode !== "plain")) ? "rich" : "plain";
  const converted = convertMacros(env === "rich" && rich !== undefined ? rich : entry.plainText);
  const label = (entry.label ?? "").trim();
  return {
    abbr,
    content: converted.content,
    description: label !== "" ? label : abbr,
    env,
    groupTitle: entry.groupTitle !== undefined && entry.groupTitle.trim() !== "" ? entry.groupTitle.trim() : undefined,
    script,
    unconverted: converted.unconverted,
  };
}

/** The file's name without folder and extension. */
export function baseName(fileName: string): string {
  const name = fileName.split(/[/\\]/).pop() ?? "";
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

const looksLikePlist = (text: string) => text.includes("<plist") && text.includes("abbreviation");

/** Reads an export of any of the three forms; an empty list when nothing was recognised. */
export function readExport(fileName: string, text: string): ConvertedSnippet[] {
  let entries: RawEntry[];
  if (looksLikePlist(text)) entries = plistEntries(text);
  else {
    let json: unknown;
    let isJson = true;
    try {
      json = JSON.parse(text);
    } catch {
      isJson = false;
    }
    entries = isJson ? jsonEntries(json) : (csvEntries(text) ?? []);
  }
  const fallbackTitle = baseName(fileName);
  return entries
    .map((e) => convertEntry({ ...e, groupTitle: e.groupTitle ?? (fallbackTitle !== "" ? fallbackTitle : undefined) }))
    .filter((s): s is ConvertedSnippet => s !== null);
}

export interface TextExpanderResult {
  created: number;
  failed: number;
  scripts: number;
  /** At most 8 macros that were left as they were, joined by ", ". */
  unconverted: string;
  /** "js:" + count when script snippets were among them. */
  warning?: string;
}

const PROGRESS_EVERY = 8;

/**
 * Stores converted snippets under the root. A group or snippet that cannot
 * be stored is counted and the import goes on; a group that cannot be made
 * sends its snippets to the fallback group.
 */
export async function storeConverted(
  snippets: readonly ConvertedSnippet[],
  rootKey: string,
  onProgress: (done: number, total: number) => void = () => {},
): Promise<TextExpanderResult> {
  let fallback = rootKey;
  if (snippets.some((s) => s.groupTitle === undefined)) {
    try {
      fallback = (await invoke("create_group", { title: FALLBACK_GROUP_TITLE, superKey: rootKey })).key;
    } catch {
      fallback = rootKey;
    }
  }
  const groups = new Map<string, string>();
  for (const title of new Set(snippets.map((s) => s.groupTitle).filter((t): t is string => t !== undefined))) {
    try {
      groups.set(title, (await invoke("create_group", { title, superKey: rootKey })).key);
    } catch {
      groups.set(title, fallback);
    }
  }
  const result: TextExpanderResult = { created: 0, failed: 0, scripts: 0, unconverted: "" };
  const unconverted = new Set<string>();
  for (const [index, snippet] of snippets.entries()) {
    if (snippet.script) result.scripts++;
    snippet.unconverted.forEach((m) => unconverted.add(m));
    const rawSnippet = {
      description: snippet.description || snippet.abbr,
      public: false,
      files: [{ filename: safeFileName(snippet.abbr), content: snippet.content, env: snippet.env, abbr: snippet.abbr }],
    };
    const groupId = snippet.groupTitle !== undefined ? (groups.get(snippet.groupTitle) ?? fallback) : fallback;
    try {
      await invoke("create_snippet", { rawSnippet: JSON.stringify(rawSnippet), groupId });
      result.created++;
    } catch {
      result.failed++;
    }
    if ((index + 1) % PROGRESS_EVERY === 0) onProgress(index + 1, snippets.length);
  }
  onProgress(snippets.length, snippets.length);
  result.unconverted = [...unconverted].slice(0, 8).join(", ");
  if (result.scripts > 0) result.warning = `js:${result.scripts}`;
  return result;
}
