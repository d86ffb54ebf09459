// The first rows of a big group before the whole group. Sending a group of
// thousands of snippets whole takes the back end and the page a few hundred
// milliseconds (megabytes of records written, carried over and parsed),
// while the list shows a few dozen rows. Those are read first by their keys,
// taken from the group's own list of children, and the whole group replaces
// them when it arrives: the same rows in the same places. When every child
// is a snippet, the whole list is those snippets in that order, and the rest
// is read by keys too, a chunk at a time: one answer of megabytes would hold
// the page for a long frame while the user scrolls.
import type { Group, GroupRecord } from "./library";
import type { SortConfig } from "./sortSnippets";

/** Rows read first: a tall window's screen and the rows drawn around it. */
export const EARLY_ROWS = 64;

/**
 * Rows read at a time after the first ones: about a hundred kilobytes, which
 * the page parses and takes in within a millisecond or two of one frame.
 */
export const CHUNK_ROWS = 250;

const isSnippetKey = (key: string) => key.startsWith("snippet_id_") || key.startsWith("shared_snippet_id_");

export interface EarlyRows {
  /** The keys to read, in the group's order. */
  keys: string[];
  /** How many rows the whole list is expected to have, so its height does not change when it arrives. */
  expected: number;
  /**
   * The keys after `keys` when the group's children are all snippets (the
   * whole list is then exactly those snippets); null when only the whole
   * group says what follows.
   */
  rest: string[] | null;
}

/**
 * The leading children of `group` while they are snippets, at most `count`,
 * for a list in the group's own order. Null when they would not be the
 * list's first rows: another order, a first child that is a group (its
 * snippets come first, and only the whole list says which they are), no
 * group, or a group whose rows the back end may hide: a shared group (shown
 * only while active for the account) or a group of one's own linked to a
 * shared one (its own snippets give way to the shared copy's).
 */
export function earlyRows(group: Group | undefined, sort: SortConfig, count = EARLY_ROWS): EarlyRows | null {
  if (group === undefined || sort.by !== "manual" || sort.order !== "asc") return null;
  if (!group.key.startsWith("group_id_") || (group as GroupRecord).cloudSharedGroupId) return null;
  const keys: string[] = [];
  for (const key of group.children) {
    if (keys.length === count || !isSnippetKey(key)) break;
    keys.push(key);
  }
  if (keys.length === 0) return null;
  // Sub-groups add rows only the whole list knows: counted from what is read.
  const onlySnippets = group.children.every(isSnippetKey);
  const expected = onlySnippets ? group.children.length : keys.length;
  return { keys, expected, rest: onlySnippets ? group.children.slice(keys.length) : null };
}
