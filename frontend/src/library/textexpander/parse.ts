// Reading the other expander's exports: CSV rows, property lists and JSON,
// each down to the same raw entries (abbreviation, texts, label, mode, group).
import { isObject } from "../sharePack";

export interface RawEntry {
  abbreviation: string;
  plainText: string;
  richText?: string;
  label?: string;
  mode?: string;
  groupTitle?: string;
}

/** Comma-separated fields, double-quoted where needed; rows end at CR LF, LF or CR. */
export function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = "";
  let quoted = false;
  let i = 0;
  const endRow = () => {
    row.push(field);
    if (row.some((cell) => cell.trim() !== "")) rows.push(row);
    row = [];
    field = "";
  };
  while (i < text.length) {
    const c = text[i]!;
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i += 2;
        continue;
      }
      if (c === '"') quoted = false;
      else field += c;
      i++;
      continue;
    }
    if (c === '"' && field === "") quoted = true;
    else if (c === ",") {
      row.push(field);
      field = "";
    } else if (c === "\r" || c === "\n") {
      if (c === "\r" && text[i + 1] === "\n") i++;
      endRow();
    } else field += c;
    i++;
  }
  if (field !== "" || row.length > 0) endRow();
  return rows;
}

const ABBR_HEADERS = ["abbreviation", "abbrev", "abbr", "shortcut"];
const CONTENT_HEADERS = ["content", "plaintext", "plain_text", "expansion", "snippet"];
const LABEL_HEADERS = ["label", "name", "title", "description"];

/** The snippet rows of a CSV text, or null when it does not look like the other expander's CSV. */
export function csvEntries(text: string): RawEntry[] | null {
  const rows = parseCsv(text);
  if (rows.length === 0) return null;
  const header = rows[0]!.map((cell) => cell.trim().toLowerCase());
  const column = (names: string[]) => header.findIndex((cell) => names.includes(cell));
  const abbr = column(ABBR_HEADERS);
  const content = column(CONTENT_HEADERS);
  if (abbr >= 0 && content >= 0) {
    const label = column(LABEL_HEADERS);
    const data = rows.slice(1);
    if (data.length === 0) return null;
    return data.map((row) => ({
      abbreviation: row[abbr] ?? "",
      plainText: row[content] ?? "",
      label: label >= 0 ? row[label] : undefined,
    }));
  }
  const widths = rows.map((row) => row.length);
  if (Math.max(...widths) > 3 || Math.min(...widths) < 2) return null;
  if (rows.some((row) => row[0]!.length > 80 || /[\r\n]/.test(row[0]!))) return null;
  return rows.map((row) => ({ abbreviation: row[0]!, plainText: row[1]!, label: row[2] }));
}

const first = (record: Record<string, unknown>, keys: readonly string[]): string | undefined => {
  for (const key of keys) {
    const value = record[key];
    if (typeof value === "string") return value;
  }
  return undefined;
};

/** Every dict of a property list that names an abbreviation. */
export function plistEntries(text: string): RawEntry[] {
  const doc = new DOMParser().parseFromString(text, "application/xml");
  if (doc.getElementsByTagName("parsererror").length > 0) return [];
  const entries: RawEntry[] = [];
  for (const dict of Array.from(doc.getElementsByTagName("dict"))) {
    const strings: Record<string, string> = {};
    const children = Array.from(dict.children);
    for (let i = 0; i + 1 < children.length; i++) {
      const key = children[i]!;
      const value = children[i + 1]!;
      if (key.tagName === "key" && value.tagName === "string") strings[key.textContent ?? ""] = value.textContent ?? "";
    }
    const abbreviation = first(strings, ["abbreviation", "abbrev"]);
    if (abbreviation === undefined) continue;
    entries.push({
      abbreviation,
      plainText: first(strings, ["plainText", "plaintext", "content"]) ?? "",
      richText: first(strings, ["htmlText", "richText"]),
      label: first(strings, ["label", "name"]),
      mode: first(strings, ["mode", "snippetType"]),
    });
  }
  return entries;
}


function jsonEntry(raw: unknown, groupTitle?: string): RawEntry[] {
  if (!isObject(raw)) return [];
  const abbreviation = first(raw, ["abbreviation", "abbrev", "abbr"]);
  if (abbreviation === undefined) return [];
  const mode = ["mode", "snippetType", "expandAfter"].map((k) => raw[k]).find((v) => v !== undefined && v !== null);
  return [
    {
      abbreviation,
      plainText: first(raw, ["plainText", "plaintext", "content", "expansion"]) ?? "",
      richText: first(raw, ["htmlText", "richText"]),
      label: first(raw, ["label", "name", "title"]),
      mode: typeof mode === "string" || typeof mode === "number" ? String(mode) : undefined,
      groupTitle,
    },
  ];
}

const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

/** A list of snippet objects, or an object with snippet lists and groups. */
export function jsonEntries(doc: unknown): RawEntry[] {
  if (Array.isArray(doc)) return doc.flatMap((s) => jsonEntry(s));
  if (!isObject(doc)) return [];
  const loose = [...list(doc.snippets), ...list(doc.snipItems)].flatMap((s) => jsonEntry(s));
  const grouped = list(doc.groups).flatMap((group) => {
    if (!isObject(group)) return [];
    const title = first(group, ["name", "title", "label"]);
    return list(group.snippets).flatMap((s) => jsonEntry(s, title));
  });
  return [...loose, ...grouped];
}
