// The history entries the clipboard page's tests serve: a text entry
// numbered `i`, its id, value and hash made from the number.
import type { ClipboardEntry } from "./history";

export const entry = (i: number, extra: Partial<ClipboardEntry> = {}): ClipboardEntry => ({
  id: `c${i}`,
  type: "text",
  value: `entry ${i}`,
  search: `entry ${i}`,
  group: "text",
  favorite: false,
  createTime: "2026-12-18T09:00:00Z",
  hash: `h${i}`,
  ...extra,
});
