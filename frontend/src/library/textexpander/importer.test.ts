import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge";
import { testLibrary } from "../testLibrary";
import { convertEntry, readExport, storeConverted, type ConvertedSnippet } from "./importer";
import { csvEntries, parseCsv } from "./parse";

afterEach(() => {
  delete window.__TAVREL__;
});

describe("CSV reading", () => {
  it("handles quotes, doubled quotes, every line ending and blank rows", () => {
    expect(parseCsv('a,"b, ""c"""\r\n,\n"multi\nline",x\rlast,1')).toEqual([
      ["a", 'b, "c"'],
      ["multi\nline", "x"],
      ["last", "1"],
    ]);
  });

  it.each([
    ["header with label", "Shortcut,Content,Label\n;a,Alpha,First\n", [{ abbreviation: ";a", plainText: "Alpha", label: "First" }]],
    ["header in another order", " PlainText , abbr \nBody,;b\n", [{ abbreviation: ";b", plainText: "Body", label: undefined }]],
    ["header without data", "abbreviation,content\n", null],
    ["two columns", ";a,Alpha\n;b,Beta", [{ abbreviation: ";a", plainText: "Alpha", label: undefined }, { abbreviation: ";b", plainText: "Beta", label: undefined }]],
    ["three columns", ";a,Alpha,A", [{ abbreviation: ";a", plainText: "Alpha", label: "A" }]],
    ["four columns without header", ";a,Alpha,A,extra\n;b,Beta,B,extra", null],
    ["a row of one column", ";a,Alpha\nlonely", null],
    ["a first cell over 80 characters", `${"x".repeat(81)},y`, null],
    ["a first cell on two lines", '"a\nb",y', null],
    ["an empty first cell passes", ",y", [{ abbreviation: "", plainText: "y", label: undefined }]],
  ])("%s", (_name, text, expected) => {
    expect(csvEntries(text)).toEqual(expected);
  });
});

const PLIST = `<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>snippetsTE2</key><array>
  <dict><key>abbreviation</key><string>;sig</string><key>plainText</key><string>Best &amp; &lt;regards&gt;</string>
    <key>label</key><string>Signature</string><key>snippetType</key><string>plain</string></dict>
  <dict><key>abbrev</key><string>;d</string><key>content</key><string>%Y</string>
    <key>htmlText</key><string>&lt;b&gt;%Y&lt;/b&gt;</string></dict>
  <dict><key>note</key><string>no abbreviation here</string></dict>
</array></dict></plist>`;

describe("reading an export", () => {
  it("a property list: entities decoded, rich text converted, file name as group", () => {
    expect(readExport("/Users/me/Exports/My Snippets.textexpander", PLIST)).toEqual([
      { abbr: ";sig", content: "Best & <regards>", description: "Signature", env: "plain", groupTitle: "My Snippets", script: false, unconverted: [] },
      { abbr: ";d", content: "<b>%date&format=YYYY%</b>", description: ";d", env: "rich", groupTitle: "My Snippets", script: false, unconverted: [] },
    ]);
  });

  it("JSON with loose snippets and groups", () => {
    const doc = {
      snippets: [{ abbreviation: " ;x ", plainText: "X", name: " Ex " }, { abbreviation: "  ", plainText: "dropped" }],
      snipItems: [{ abbr: ";y", expansion: "Y", mode: "plain", richText: "<i>Y</i>" }],
      groups: [{ title: "Work", snippets: [{ abbrev: ";w", content: "W" }] }],
    };
    expect(readExport("te.json", JSON.stringify(doc)).map((s) => [s.abbr, s.content, s.description, s.env, s.groupTitle])).toEqual([
      [";x", "X", "Ex", "plain", "te"],
      [";y", "Y", ";y", "plain", "te"],
      [";w", "W", ";w", "plain", "Work"],
    ]);
  });

  it.each([
    ["mode javascript", { mode: "JavaScript", plainText: "return 1" }, true, "plain"],
    ["mode js", { mode: "js", plainText: "x" }, true, "plain"],
    ["code that uses the other product's API", { plainText: "  // made for TextExpander\nx" }, true, "plain"],
    ["te.snippets in a function", { plainText: "function f() { te.snippets }" }, true, "plain"],
    ["code without the API is text", { plainText: "// a comment" }, false, "plain"],
    ["mode html", { mode: "html", plainText: "x" }, false, "rich"],
    ["rich text present", { plainText: "x", richText: "<b>x</b>" }, false, "rich"],
    ["rich text but mode plain", { mode: "plain", plainText: "x", richText: "<b>x</b>" }, false, "plain"],
  ])("%s", (_name, entry, script, env) => {
    const converted = convertEntry({ abbreviation: ";a", ...entry });
    expect([converted!.script, converted!.env]).toEqual([script, env]);
  });
});

describe("storing converted snippets", () => {
  const snippet = (abbr: string, groupTitle?: string, extra: Partial<ConvertedSnippet> = {}): ConvertedSnippet => ({
    abbr,
    content: `text of ${abbr}`,
    description: abbr,
    env: "plain",
    groupTitle,
    script: false,
    unconverted: [],
    ...extra,
  });

  it("makes each group once, counts failures and keeps going", async () => {
    const lib = testLibrary();
    const handlers = { ...lib.handlers };
    const create = handlers.create_snippet!;
    handlers.create_snippet = (args) => {
      if (String(args.rawSnippet).includes('"abbr":";bad"')) throw "Invalid operation: bad";
      return create(args);
    };
    installFakeBridge(handlers);
    const list = [
      snippet(";a", "Work", { unconverted: ["%key", "%@"] }),
      snippet(";bad", "Work"),
      snippet("a/../b", undefined, { script: true }),
      ...Array.from({ length: 10 }, (_, i) => snippet(`;h${i}`, "Home", { unconverted: [`%u${i}`] })),
    ];
    const progress: number[] = [];
    const result = await storeConverted(list, lib.root.key as string, (done) => progress.push(done));
    expect(result).toEqual({
      created: 12,
      failed: 1,
      scripts: 1,
      unconverted: "%key, %@, %u0, %u1, %u2, %u3, %u4, %u5",
      warning: "js:1",
    });
    expect(progress).toEqual([8, 13]);
    const titles = (lib.root.children as string[]).map((k) => lib.groups.get(k)!.title);
    expect(titles).toEqual(["TextExpander", "Work", "Home"]);
    const files = [...lib.files.values()].map((f) => f.filename);
    expect(files).toContain("a____b");
  });

  it("a group that cannot be made sends its snippets to the root", async () => {
    const lib = testLibrary();
    lib.failing.set("create_group", "Database error: full");
    installFakeBridge(lib.handlers);
    const result = await storeConverted([snippet(";a", "Work")], lib.root.key as string);
    expect(result.created).toBe(1);
    expect([...lib.snippets.values()][0]!.superKey).toBe(lib.root.key);
  });
});
