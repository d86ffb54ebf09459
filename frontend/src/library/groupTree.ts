// The library's groups as a tree: their rows in display order, built at
// once or a step at a time, and the groups as the back end lists them. The
// home page's tree and the share import's choice of a group both show it.
import { request, type Answer } from "../bridge/bridge";

export interface Group {
  key: string;
  superKey: string;
  title: string;
  children: string[];
  description?: string;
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
