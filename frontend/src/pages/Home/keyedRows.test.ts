import { describe, expect, it } from "vitest";
import { KeyedRows } from "./keyedRows";

type Row = { key: string };
const rows = (...keys: string[]): Row[] => keys.map((key) => ({ key }));

describe("KeyedRows", () => {
  it.each<[string, Row[], Row[][], string[], Record<string, number>]>([
    ["rows given, then chunks after them", rows("a", "b"), [rows("c"), rows("d", "e")], ["a", "b", "c", "d", "e"], { a: 0, c: 2, e: 4 }],
    ["nothing at first, then a chunk", [], [rows("a", "b")], ["a", "b"], { a: 0, b: 1 }],
    // As a search from the start would find it: the first row with the key.
    ["a key met again keeps its first place", rows("a", "b"), [rows("b", "a")], ["a", "b", "b", "a"], { a: 0, b: 1 }],
    ["an empty chunk changes nothing", rows("a"), [[]], ["a"], { a: 0 }],
  ])("%s", (_name, first, chunks, keys, places) => {
    const list = new KeyedRows((r: Row) => r.key, first);
    const items = list.items;
    for (const chunk of chunks) list.append(chunk);
    // Appended in place: whoever holds the rows sees the chunks.
    expect(items).toBe(list.items);
    expect(list.items.map((r) => r.key)).toEqual(keys);
    for (const [key, at] of Object.entries(places)) expect(list.indexOf(key)).toBe(at);
  });

  it.each([["a key no row has", "z"], ["no key", null]])("%s is at -1", (_name, key) => {
    const list = new KeyedRows((r: Row) => r.key, rows("a"));
    list.append(rows("b"));
    expect(list.indexOf(key)).toBe(-1);
  });
});
