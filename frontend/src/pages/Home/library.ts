// The snippet library as the main window reads it: the root group, every
// group, and the snippets of the chosen group.
import type { Answer } from "../../bridge/bridge";
import type { FileInput } from "../../bridge/commands";
import { earlyTreeHead as earlyHead, groupSnippets, treeHead } from "./api";
import type { Group, TreeRow } from "../../library/groupTree";

export { groupRows, groupsByKey, loadGroups, treeBuild, wholeTree, type Group, type TreeRow, type WholeTree } from "../../library/groupTree";

export interface Snippet {
  key: string;
  superKey: string;
  description: string;
  files: string[];
}

/**
 * A row of the tree's first rows, read before the whole library: what the
 * row shows of its group's members comes with it, the members themselves
 * do not.
 */
export interface HeadRow extends TreeRow {
  hasSubgroups: boolean;
  snippetCount: number;
}

/**
 * The tree's first rows, drawn while the whole library is on its way: with a
 * hundred thousand groups the whole takes the back end and the page more
 * than a second (tens of megabytes read, written, carried over and parsed),
 * while the tree shows a few dozen rows. `expected`: how many rows the whole
 * tree is expected to show.
 */
export interface TreeHead {
  root: Group;
  rows: HeadRow[];
  expected: number;
}

/** Rows read first: a tall window's tree and the rows drawn around it. */
export const HEAD_ROWS = 64;

/** The tree's first rows with the groups of `expanded` open; null without a root. */
export function loadTreeHead(expanded: readonly string[]): Promise<Answer<TreeHead | null>> {
  return treeHead(expanded, HEAD_ROWS);
}

/**
 * The tree's first rows when the page's start asked for them (with the
 * same open groups) and they came already: the page's first drawing shows
 * them, where waiting for the answer once more held them back by a frame
 * and a drawing of the window without them. Null otherwise; the answer stays
 * for `loadTreeHead`, which then gives the same rows.
 */
export function earlyTreeHead(expanded: readonly string[]): TreeHead | null {
  return (earlyHead(expanded, HEAD_ROWS)?.value as TreeHead | null | undefined) ?? null;
}

export function loadSnippets(groupKey: string): Promise<Answer<Snippet[]>> {
  return groupSnippets(groupKey);
}

// --- what the editor panes change -------------------------------------------

export interface ExpandIn {
  /** "*" everywhere, "@" only the listed applications, "-" all but them, "^" nowhere. */
  type: string;
  value: string[];
}

/** A group with the expansion rules the group editor changes. */
export interface GroupRecord extends Group {
  prefix?: string;
  expandIn?: ExpandIn;
  expandWhen?: string | null;
  syncEnabled?: boolean;
  triggerKeys?: string[] | null;
  enableNeedTriggerKey?: boolean | null;
  cloudSharedGroupId?: string | null;
}

export interface SnippetRecord extends Snippet {
  /** In the library's list: the first file's abbreviation and one line of its text. */
  abbr?: string;
  preview?: string;
  createdat?: string;
  updatedat?: string;
  public?: boolean;
  pluginMode?: boolean | null;
  pluginEntry?: string | null;
}

export interface SnippetFile {
  key: string;
  superKey: string;
  filename: string;
  content: string;
  env: string;
  abbr: string;
  abbrMatch?: string | null;
  expandIn?: ExpandIn | null;
  hotkey?: string | null;
  voiceAlias: string[];
  valid?: number;
  [other: string]: unknown;
}

export interface FileVersion {
  key: string;
  fileKey: string;
  content: string;
  source: string;
  createdAt: string;
}

/** A group key a command refuses to change: copies of groups shared through the cloud. */
export function isSharedKey(key: string): boolean {
  return key.startsWith("shared_");
}

/** What this device keeps of a group shared through the cloud service. */
export interface SharedGroupState {
  groupId: string;
  orgId?: string | null;
  title?: string;
  serverVersion?: number;
  /** The user's access level in the group, as the cloud words it. */
  myLevel?: string;
}

/** The state of a shared copy: named by the copy's key or by the cloud id it carries. */
export function sharedStateOf(group: GroupRecord, states: readonly SharedGroupState[]): SharedGroupState | undefined {
  return states.find((s) => group.key === `shared_group_id_${s.groupId}` || (group.cloudSharedGroupId ?? null) === s.groupId);
}

/**
 * The snippets of several groups, each once, in the order the groups are
 * given. A group inside another selected group adds nothing twice.
 */
export async function loadSnippetsOf(groupKeys: readonly string[]): Promise<Answer<SnippetRecord[]>> {
  const seen = new Set<string>();
  const all: SnippetRecord[] = [];
  for (const key of groupKeys) {
    const answer = await groupSnippets(key);
    if (answer.kind !== "ok") return answer;
    for (const s of answer.value) {
      if (seen.has(s.key)) continue;
      seen.add(s.key);
      all.push(s);
    }
  }
  return { kind: "ok", value: all };
}

/** A new snippet as `create_snippet` reads it: one file, no hot key. */
export function rawSnippet(description: string, content = "", abbr = ""): string {
  return JSON.stringify({
    gid: null,
    public: false,
    files: [{ filename: "", content, env: "plain", abbr, voiceAlias: [] }],
    description,
    rawurl: null,
  });
}

/** A new empty file of a snippet, as `create_file` reads it. */
export function newFileInput(filename: string): FileInput {
  return { filename, content: "", env: "plain", abbr: "", voiceAlias: [] };
}

/** Moves one entry of a list by `step` places; the list is returned unchanged at the ends. */
export function moved<T>(list: readonly T[], item: T, step: number): T[] {
  const from = list.indexOf(item);
  const to = from + step;
  if (from === -1 || to < 0 || to >= list.length) return [...list];
  const copy = [...list];
  copy.splice(from, 1);
  copy.splice(to, 0, item);
  return copy;
}
