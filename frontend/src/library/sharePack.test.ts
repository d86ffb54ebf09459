import { describe, expect, it } from "vitest";
import {
  canCopyLink,
  decodeSharePack,
  encodeSharePack,
  packCounts,
  parseSharePackJson,
  shareFileName,
  shareLink,
  type ShareGroup,
} from "./sharePack";

const file = (filename = "a.txt", content = "hello") => ({ filename, content });
const snippetPack = (extra: Record<string, unknown> = {}) => ({
  type: "tavrel-share-pack",
  version: 1,
  exportedAt: "2026-01-02T03:04:05.000Z",
  kind: "snippet",
  snippets: [{ description: "greeting", files: [file()] }],
  ...extra,
});

/** A chain of groups `depth` levels deep, one snippet at the bottom. */
function nested(depth: number): ShareGroup {
  let group: ShareGroup = { title: `level ${depth}`, snippets: [{ description: "", files: [file()] }] };
  for (let level = depth - 1; level >= 1; level--) group = { title: `level ${level}`, snippets: [], groups: [group] };
  return group;
}
const groupPack = (group: unknown) => ({ type: "tavrel-share-pack", version: 1, exportedAt: "", kind: "group", group });

const encodeRaw = (doc: unknown) => {
  const bytes = new TextEncoder().encode(JSON.stringify(doc));
  return btoa(String.fromCharCode(...bytes)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
};

describe("share pack encoding", () => {
  it("round-trips non-ASCII text through unpadded base64url", () => {
    // "ü?>" makes bytes whose standard base64 holds "+" and "/".
    const pack = parseSharePackJson(
      JSON.stringify(snippetPack({ snippets: [{ description: "Grüße ü?>ü?>", files: [file("n.md", "日本語 ~~~ ???")] }] })),
    );
    const encoded = encodeSharePack(pack);
    expect(encoded).toMatch(/^[A-Za-z0-9_-]+$/);
    expect(encoded).not.toContain("=");
    expect(decodeSharePack(encoded)).toEqual(pack);
    expect(decodeSharePack(shareLink(pack))).toEqual(pack);
    expect(shareLink(pack).startsWith("tavrel://import?d=")).toBe(true);
  });

  it("reads the d parameter of a link whatever its case and position", () => {
    const encoded = encodeRaw(snippetPack());
    expect(decodeSharePack(`tavrel://import?x=1&D=${encoded}`).kind).toBe("snippet");
    expect(() => decodeSharePack("tavrel://import?x=1")).toThrow("invalid share link");
  });

  it("drops unknown keys and empty optional fields, keeps true flags", () => {
    const pack = parseSharePackJson(
      JSON.stringify(
        snippetPack({
          evil: 1,
          snippets: [
            {
              public: false,
              pluginMode: true,
              extra: "x",
              files: [{ filename: "f", content: "", env: "", abbr: ";x", language: "js", key: "file_id_1" }],
            },
          ],
        }),
      ),
    );
    expect(pack).toEqual({
      type: "tavrel-share-pack",
      version: 1,
      exportedAt: "2026-01-02T03:04:05.000Z",
      kind: "snippet",
      snippets: [{ description: "", pluginMode: true, files: [{ filename: "f", content: "", abbr: ";x", language: "js" }] }],
    });
  });

  it("only links of at most 7,000 characters can be copied", () => {
    const link = (n: number) => "tavrel://import?d=" + "A".repeat(n - "tavrel://import?d=".length);
    expect(canCopyLink(link(7_000))).toBe(true);
    expect(canCopyLink(link(7_001))).toBe(false);
  });
});

describe("share pack refusals", () => {
  const cases: [string, string, string][] = [
    ["empty text", "   ", "invalid share pack encoding"],
    ["characters outside base64url", "abc+def", "invalid share pack encoding"],
    ["padding", "YWI=", "invalid share pack encoding"],
    ["too long an encoding", "A".repeat(65_537), "invalid share pack encoding"],
    ["a length base64 cannot have", "AAAAA", "invalid share pack encoding"],
    ["bytes that are not UTF-8", "__8", "invalid share pack json"],
    ["text that is not JSON", encodeRaw("x").slice(0, 2) + "Ah", "invalid share pack json"],
    ["a list", encodeRaw([1]), "invalid share pack"],
    ["another document", encodeRaw({ type: "other" }), "not a share pack"],
    ["version 2", encodeRaw(snippetPack({ version: 2 })), "unsupported share pack version: 2"],
    ["unknown kind", encodeRaw(snippetPack({ kind: "folder" })), "invalid share pack kind: folder"],
    ["no snippets", encodeRaw(snippetPack({ snippets: [] })), "share pack has no snippets"],
    ["201 snippets", encodeRaw(snippetPack({ snippets: Array(201).fill({ files: [file()] }) })), "too many snippets"],
    ["snippet not an object", encodeRaw(snippetPack({ snippets: ["x"] })), "invalid snippet entry"],
    ["snippet without files", encodeRaw(snippetPack({ snippets: [{ files: [] }] })), "snippet has no files"],
    ["file not an object", encodeRaw(snippetPack({ snippets: [{ files: [3] }] })), "invalid file entry"],
    ["parent folder", encodeRaw(snippetPack({ snippets: [{ files: [file("../x")] }] })), "invalid filename: ../x"],
    ["dots inside", encodeRaw(snippetPack({ snippets: [{ files: [file("a..b")] }] })), "invalid filename: a..b"],
    ["slash", encodeRaw(snippetPack({ snippets: [{ files: [file("etc/passwd")] }] })), "invalid filename: etc/passwd"],
    ["backslash", encodeRaw(snippetPack({ snippets: [{ files: [file("a\\b")] }] })), "invalid filename: a\\b"],
    ["empty name", encodeRaw(snippetPack({ snippets: [{ files: [file("")] }] })), "invalid filename: "],
    ["content not text", encodeRaw(snippetPack({ snippets: [{ files: [{ filename: "a", content: 1 }] }] })), "invalid file content"],
    ["11 levels of groups", encodeRaw(groupPack(nested(11))), "group nesting too deep"],
    ["group not an object", encodeRaw(groupPack({ title: "t", snippets: [], groups: [1] })), "invalid group entry"],
    [
      "101 groups",
      encodeRaw(groupPack({ title: "t", snippets: [], groups: Array(100).fill({ title: "c", snippets: [] }) })),
      "too many groups",
    ],
    [
      "201 snippets across groups",
      encodeRaw(
        groupPack({
          snippets: Array(150).fill({ files: [file()] }),
          groups: [{ snippets: Array(51).fill({ files: [file()] }) }],
        }),
      ),
      "too many snippets",
    ],
  ];
  it.each(cases)("%s", (_name, input, message) => {
    expect(() => decodeSharePack(input)).toThrow(message);
    try {
      decodeSharePack(input);
    } catch (error) {
      expect((error as Error).message).toBe(message);
    }
  });

  it("accepts groups nested 10 deep and names untitled groups", () => {
    const pack = decodeSharePack(encodeRaw(groupPack(nested(10))));
    expect(packCounts(pack)).toEqual({ groups: 10, snippets: 1, files: 1 });
    const untitled = decodeSharePack(encodeRaw(groupPack({ title: "", snippets: [] })));
    expect(untitled.kind === "group" && untitled.group).toEqual({ title: "Shared Group", snippets: [] });
  });

  it("refuses file content over 524,288 characters, counting characters not UTF-16 units", () => {
    const atLimit = { ...snippetPack({ snippets: [{ files: [file("a", "x".repeat(524_288))] }] }) };
    expect(() => parseSharePackJson(JSON.stringify(atLimit))).not.toThrow();
    const over = { ...snippetPack({ snippets: [{ files: [file("a", "x".repeat(524_289))] }] }) };
    expect(() => parseSharePackJson(JSON.stringify(over))).toThrow("invalid file content");
    // 600,000 UTF-16 units but 300,000 characters.
    const astralPack = snippetPack({ snippets: [{ files: [file("a", "😀".repeat(300_000))] }] });
    expect(() => parseSharePackJson(JSON.stringify(astralPack))).not.toThrow();
  });

  it("refuses a saved pack over 2,097,152 bytes", () => {
    const big = snippetPack({ snippets: Array(5).fill({ files: [file("a", "é".repeat(250_000))] }) });
    expect(() => parseSharePackJson(JSON.stringify(big))).toThrow("share pack too large");
  });
});

describe("share file names", () => {
  it.each([
    ["Work: notes/2026?", "tavrel-share-Work_ notes_2026_.json"],
    ['a\\b*c"d<e>f|g', "tavrel-share-a_b_c_d_e_f_g.json"],
    ["", "tavrel-share-share.json"],
    ["x".repeat(70), `tavrel-share-${"x".repeat(60)}.json`],
  ])("%j gives %j", (name, expected) => {
    expect(shareFileName(name)).toBe(expected);
  });
});
