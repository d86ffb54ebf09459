// Share packs: a few snippets or one group tree as a small JSON document that
// travels as a file or inside a "tavrel://import" link. Decoding is strict
// because any web page can open such a link: sizes are bounded, file names
// cannot climb out of a folder, and unknown keys are dropped.

export const SHARE_PACK_TYPE = "tavrel-share-pack";
export const SHARE_LINK_PREFIX = "tavrel://import?d=";
/** Longer links are not offered for copying; the pack can still be saved. */
export const MAX_COPYABLE_LINK = 7_000;
export const MAX_ENCODED_CHARS = 65_536;
export const MAX_PACK_BYTES = 2_097_152;
export const MAX_PACK_SNIPPETS = 200;
export const MAX_PACK_GROUPS = 100;
/** The pack's top group is level 1. */
export const MAX_GROUP_DEPTH = 10;
export const MAX_FILE_CONTENT = 524_288;
export const DEFAULT_GROUP_TITLE = "Shared Group";

export interface ShareExpandIn {
  type: string;
  value: string[];
}

export interface ShareFile {
  filename: string;
  content: string;
  env?: string;
  abbr?: string;
  abbrMatch?: string;
  language?: string;
  type?: string;
  expandIn?: ShareExpandIn;
}

export interface ShareSnippet {
  description: string;
  public?: true;
  rawurl?: string;
  pluginMode?: true;
  files: ShareFile[];
}

export interface ShareGroup {
  title: string;
  snippets: ShareSnippet[];
  groups?: ShareGroup[];
}

export type SharePack =
  | { type: typeof SHARE_PACK_TYPE; version: 1; exportedAt: string; kind: "snippet"; snippets: ShareSnippet[] }
  | { type: typeof SHARE_PACK_TYPE; version: 1; exportedAt: string; kind: "group"; group: ShareGroup };

/** A pack that cannot be read; `message` is what the user is shown. */
export class SharePackError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "SharePackError";
  }
}

const fail = (message: string): never => {
  throw new SharePackError(message);
};

type Json = Record<string, unknown>;

/** A JSON object: not null, not a list. */
export const isObject = (value: unknown): value is Json =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const OPTIONAL_TEXT_KEYS = ["env", "abbr", "abbrMatch", "language", "type"] as const;

/** Counts characters as the user sees them (code points), not UTF-16 units. */
function longerThan(text: string, limit: number): boolean {
  if (text.length <= limit) return false;
  let count = 0;
  for (let i = 0; i < text.length; i++) {
    if (text.codePointAt(i)! > 0xffff) i++;
    if (++count > limit) return true;
  }
  return false;
}

export function validFilename(name: string): boolean {
  return name !== "" && !name.includes("/") && !name.includes("\\") && !name.includes("..");
}

/** A name for a file made from outside text: no separators, no "..", never empty. */
export function safeFileName(name: string, fallback = "snippet"): string {
  return name.replace(/[/\\]/g, "_").replace(/\.\./g, "__") || fallback;
}

function readExpandIn(value: unknown): ShareExpandIn | undefined {
  if (!isObject(value) || typeof value.type !== "string" || value.type === "") return undefined;
  const list = Array.isArray(value.value) ? value.value.filter((v): v is string => typeof v === "string") : [];
  return { type: value.type, value: list };
}

function readFile(raw: unknown): ShareFile {
  if (!isObject(raw)) return fail("invalid file entry");
  const name = raw.filename;
  if (typeof name !== "string") return fail("invalid file entry");
  if (!validFilename(name)) fail(`invalid filename: ${name}`);
  if (typeof raw.content !== "string" || longerThan(raw.content, MAX_FILE_CONTENT)) fail("invalid file content");
  return withOptionalFields({ filename: name, content: raw.content as string }, raw);
}

/** Copies the optional file fields that are set (non-empty) from `raw` to `file`. */
export function withOptionalFields(file: ShareFile, raw: Record<string, unknown>): ShareFile {
  for (const key of OPTIONAL_TEXT_KEYS) {
    const value = raw[key];
    if (typeof value === "string" && value !== "") file[key] = value;
  }
  const expandIn = readExpandIn(raw.expandIn);
  if (expandIn) file.expandIn = expandIn;
  return file;
}

function readSnippet(raw: unknown): ShareSnippet {
  if (!isObject(raw)) return fail("invalid snippet entry");
  if (raw.description !== undefined && raw.description !== null && typeof raw.description !== "string") {
    fail("invalid snippet entry");
  }
  if (!Array.isArray(raw.files) || raw.files.length === 0) return fail("snippet has no files");
  const snippet: ShareSnippet = {
    description: typeof raw.description === "string" ? raw.description : "",
    files: raw.files.map(readFile),
  };
  if (raw.public === true) snippet.public = true;
  if (typeof raw.rawurl === "string") snippet.rawurl = raw.rawurl;
  if (raw.pluginMode === true) snippet.pluginMode = true;
  return snippet;
}

function optionalList(raw: Json, key: string): unknown[] {
  const value = raw[key];
  if (value === undefined || value === null) return [];
  if (!Array.isArray(value)) return fail("invalid group entry");
  return value;
}

function readGroupTree(top: unknown): ShareGroup {
  let groups = 0;
  let snippets = 0;
  const walk = (raw: unknown, level: number): ShareGroup => {
    if (level > MAX_GROUP_DEPTH) fail("group nesting too deep");
    if (!isObject(raw)) return fail("invalid group entry");
    if (++groups > MAX_PACK_GROUPS) fail("too many groups");
    const rawSnippets = optionalList(raw, "snippets");
    snippets += rawSnippets.length;
    if (snippets > MAX_PACK_SNIPPETS) fail("too many snippets");
    const group: ShareGroup = {
      title: typeof raw.title === "string" && raw.title !== "" ? raw.title : DEFAULT_GROUP_TITLE,
      snippets: rawSnippets.map(readSnippet),
    };
    const children = optionalList(raw, "groups").map((child) => walk(child, level + 1));
    if (children.length > 0) group.groups = children;
    return group;
  };
  return walk(top, 1);
}

function describeValue(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === undefined) return "undefined";
  return JSON.stringify(value);
}

/** Checks a parsed document and returns the pack with only the known keys. */
export function validateSharePack(raw: unknown): SharePack {
  if (!isObject(raw)) return fail("invalid share pack");
  if (raw.type !== SHARE_PACK_TYPE) fail("not a share pack");
  if (raw.version !== 1) fail(`unsupported share pack version: ${describeValue(raw.version)}`);
  const exportedAt = typeof raw.exportedAt === "string" ? raw.exportedAt : "";
  if (raw.kind === "snippet") {
    if (!Array.isArray(raw.snippets) || raw.snippets.length === 0) fail("share pack has no snippets");
    const list = raw.snippets as unknown[];
    if (list.length > MAX_PACK_SNIPPETS) fail("too many snippets");
    return { type: SHARE_PACK_TYPE, version: 1, exportedAt, kind: "snippet", snippets: list.map(readSnippet) };
  }
  if (raw.kind === "group") {
    return { type: SHARE_PACK_TYPE, version: 1, exportedAt, kind: "group", group: readGroupTree(raw.group) };
  }
  return fail(`invalid share pack kind: ${describeValue(raw.kind)}`);
}

/** Reads a pack from its JSON text (a saved file, or the decoded link). */
export function parseSharePackJson(text: string): SharePack {
  if (new TextEncoder().encode(text).length > MAX_PACK_BYTES) fail("share pack too large");
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return fail("invalid share pack json");
  }
  return validateSharePack(raw);
}

function toBase64Url(bytes: Uint8Array): string {
  let binary = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function fromBase64Url(text: string): Uint8Array {
  const standard = text.replace(/-/g, "+").replace(/_/g, "/");
  const padded = standard + "=".repeat((4 - (standard.length % 4)) % 4);
  let binary: string;
  try {
    binary = atob(padded);
  } catch {
    return fail("invalid share pack encoding");
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** The pack's JSON text as UTF-8 in unpadded base64url. */
export function encodeSharePack(pack: SharePack): string {
  return toBase64Url(new TextEncoder().encode(JSON.stringify(pack)));
}

export function shareLink(pack: SharePack): string {
  return SHARE_LINK_PREFIX + encodeSharePack(pack);
}

export function canCopyLink(link: string): boolean {
  return link.length <= MAX_COPYABLE_LINK;
}

/** The "d" parameter of a link, names compared without regard to case. */
function linkData(link: string): string | null {
  const query = link.indexOf("?");
  if (query < 0) return null;
  for (const [name, value] of new URLSearchParams(link.slice(query + 1))) {
    if (name.toLowerCase() === "d") return value;
  }
  return null;
}

/** Reads a pack from a link, or from the encoding alone (a pasted text, the deep link's payload). */
export function decodeSharePack(input: string): SharePack {
  let text = input.trim();
  if (text.toLowerCase().startsWith("tavrel://")) {
    const data = linkData(text);
    if (data === null) fail("invalid share link");
    text = (data as string).trim();
  }
  if (text === "" || text.length > MAX_ENCODED_CHARS || !/^[A-Za-z0-9_-]+$/.test(text)) {
    fail("invalid share pack encoding");
  }
  const bytes = fromBase64Url(text);
  if (bytes.length > MAX_PACK_BYTES) fail("share pack too large");
  let json: string;
  try {
    json = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return fail("invalid share pack json");
  }
  return parseSharePackJson(json);
}

export interface PackCounts {
  groups: number;
  snippets: number;
  files: number;
}

/** Every snippet of the pack with the path of group titles that holds it. */
export function packSnippets(pack: SharePack): { path: string[]; snippet: ShareSnippet }[] {
  if (pack.kind === "snippet") return pack.snippets.map((snippet) => ({ path: [], snippet }));
  const out: { path: string[]; snippet: ShareSnippet }[] = [];
  const walk = (group: ShareGroup, path: string[]) => {
    const here = [...path, group.title];
    for (const snippet of group.snippets) out.push({ path: here, snippet });
    for (const child of group.groups ?? []) walk(child, here);
  };
  walk(pack.group, []);
  return out;
}

export function packCounts(pack: SharePack): PackCounts {
  let groups = 0;
  const countGroups = (group: ShareGroup) => {
    groups++;
    (group.groups ?? []).forEach(countGroups);
  };
  if (pack.kind === "group") countGroups(pack.group);
  const snippets = packSnippets(pack);
  return {
    groups,
    snippets: snippets.length,
    files: snippets.reduce((sum, s) => sum + s.snippet.files.length, 0),
  };
}

const UNSAFE_NAME_CHARS = /[\\/:*?"<>|]/g;

/** "tavrel-share-" + the shared item's name made safe for a file name. */
export function shareFileName(name: string): string {
  const safe = Array.from(name.replace(UNSAFE_NAME_CHARS, "_")).slice(0, 60).join("").trim();
  return `tavrel-share-${safe === "" ? "share" : safe}.json`;
}
