// The snippet library as the main window reads it: the root group, every
// group, and the snippets of the chosen group.
import { earlyValue, request, type Answer } from "../../bridge/bridge";
import type { FileInput } from "../../bridge/commands";

export interface Group {
  key: string;
  superKey: string;
  title: string;
  children: string[];
  description?: string;
}

export interface Snippet {
  key: string;
  superKey: string;
  description: string;
  files: string[];
}

export interface TreeRow {
  group: Group;
  depth: number;
}

/**
 * The groups under the root in display order (the order of each parent's
 * `children`), depth first. Groups that no parent lists come last, so none
 * is hidden by a damaged list; a cycle ends where it repeats. `byKey` is
 * `groups` by key, when the caller has it already.
 */
export function groupRows(root: Group, groups: readonly Group[], byKey: ReadonlyMap<string, Group> = groupsByKey(groups)): TreeRow[] {
  const rows: TreeRow[] = [];
  finish(walkRows(root, groups, byKey, rows));
  return rows;
}

/** Keys a step of a build goes through before it lets its caller look at the clock. */
const KEYS_A_STEP = 1024;

/** Runs a build to its end at once. */
function finish<T>(steps: Generator<void, T, void>): T {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

/** `groupRows` into `rows`, a step at each `next()`. */
function* walkRows(root: Group, groups: readonly Group[], byKey: ReadonlyMap<string, Group>, rows: TreeRow[]): Generator<void, void, void> {
  const seen = new Set<string>([root.key]);
  // The parents being walked, each with where its children are up to: a
  // hundred thousand nested groups walk as far as a flat list does.
  const open: { children: readonly string[]; at: number; depth: number }[] = [];
  let keys = 0;
  function* walk(parent: Group, depth: number): Generator<void, void, void> {
    open.push({ children: parent.children, at: 0, depth });
    while (open.length > 0) {
      const top = open[open.length - 1]!;
      if (top.at === top.children.length) {
        open.pop();
        continue;
      }
      const key = top.children[top.at++]!;
      if (++keys % KEYS_A_STEP === 0) yield;
      const group = byKey.get(key);
      if (!group || seen.has(key)) continue;
      seen.add(key);
      rows.push({ group, depth: top.depth });
      if (group.children.length > 0) open.push({ children: group.children, at: 0, depth: top.depth + 1 });
    }
  }
  yield* walk(root, 0);
  // A row for every group: none left that no parent lists (the usual case,
  // and a pass over a hundred thousand groups saved).
  if (rows.length === groups.length) return;
  for (const group of groups) {
    if (++keys % KEYS_A_STEP === 0) yield;
    if (!seen.has(group.key)) {
      seen.add(group.key);
      rows.push({ group, depth: 0 });
      yield* walk(group, 1);
    }
  }
}

/** The whole tree of a library: its groups by key and its rows in display order. */
export interface WholeTree {
  root: Group;
  groups: readonly Group[];
  byKey: Map<string, Group>;
  rows: TreeRow[];
}

/**
 * Builds the whole tree a step at each `next()`, the last returning it: a
 * caller may build a hundred thousand groups between frames, where built at
 * once they held the page for a good part of a second.
 */
export function* treeBuild(root: Group, groups: readonly Group[]): Generator<void, WholeTree, void> {
  const byKey = new Map<string, Group>();
  for (let i = 0; i < groups.length; i++) {
    byKey.set(groups[i]!.key, groups[i]!);
    if ((i + 1) % KEYS_A_STEP === 0) yield;
  }
  const rows: TreeRow[] = [];
  yield* walkRows(root, groups, byKey, rows);
  return { root, groups, byKey, rows };
}

/** The whole tree, built at once. */
export function wholeTree(root: Group, groups: readonly Group[]): WholeTree {
  return finish(treeBuild(root, groups));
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
  return request("get_group_tree_head", { expanded: [...expanded], count: HEAD_ROWS });
}

/**
 * The tree's first rows when the page's start asked for them (with the
 * same open groups) and they came already: the page's first drawing shows
 * them, where waiting for the answer once more held them back by a frame
 * and a drawing of the window without them. Null otherwise; the answer stays
 * for `loadTreeHead`, which then gives the same rows.
 */
export function earlyTreeHead(expanded: readonly string[]): TreeHead | null {
  return (earlyValue("get_group_tree_head", { expanded: [...expanded], count: HEAD_ROWS })?.value as TreeHead | null | undefined) ?? null;
}

/** `groups` by key. */
export function groupsByKey<G extends Group>(groups: readonly G[]): Map<string, G> {
  return new Map(groups.map((g) => [g.key, g]));
}

/** The root group and every group; the root is made when there is none yet. */
export async function loadGroups(): Promise<Answer<{ root: Group; groups: Group[] }>> {
  // The groups list the root last, and none without one. The root is not
  // asked for on its own as well: with a hundred thousand groups it lists
  // as many keys, megabytes the page would carry over and parse twice.
  let groups = await request("get_groups");
  if (groups.kind === "ok" && groups.value.length === 0) {
    const made = await request("create_root_group");
    if (made.kind !== "ok") return made;
    groups = await request("get_groups");
  }
  if (groups.kind !== "ok") return groups;
  const root = groups.value.at(-1);
  if (root === undefined || !root.key.startsWith("group_root_id_")) return { kind: "error", message: "the library has no root group" };
  return { kind: "ok", value: { root, groups: groups.value.slice(0, -1) } };
}

export function loadSnippets(groupKey: string): Promise<Answer<Snippet[]>> {
  return request("get_group_all_snippets", { key: groupKey });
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
    const answer = await request("get_group_all_snippets", { key });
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
