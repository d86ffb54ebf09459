import { describe, expect, it } from "vitest";
import { recogniseImport } from "./recognise";

const pack = { type: "tavrel-share-pack", version: 1, exportedAt: "", kind: "snippet", snippets: [{ files: [{ filename: "a", content: "" }] }] };
const json = (doc: unknown) => JSON.stringify(doc);

describe("recognising an imported file", () => {
  it.each([
    ["a .csv name", "x.CSV", "{}", "textexpander"],
    ["a .textexpander name", "x.textexpander", "anything", "textexpander"],
    ["CSV rows in a .txt", "x.txt", ";a,Alpha\n;b,Beta", "textexpander"],
    ["a property list", "x.xml", '<plist version="1.0"><dict><key>abbreviation</key></dict></plist>', "textexpander"],
    ["four-column CSV is not the other product's", "x.txt", "a,b,c,d\ne,f,g,h", "invalid"],
    ["text that is neither", "x.json", "not json", "invalid"],
    ["JSON naming the generator", "x.json", json({ generator: "TextExpander 7" }), "textexpander"],
    ["JSON whose first snippet has an abbreviation", "x.json", json({ snippets: [{ abbreviation: "a" }] }), "textexpander"],
    ["a list of snippets", "x.json", json([{ abbreviation: "a" }]), "textexpander"],
    ["one-line JSON that also splits at commas", "x.json", json({ a: 1, b: 2 }), "invalid"],
    ["our back-up even with an abbreviation", "x.json", json({ kinds: { snippets: true, clipboard: "none" }, root_group: {}, snippets: [{ abbreviation: "a" }] }), "backup"],
    ["our files list", "x.json", json({ files: [{ key: "file_id_1" }], app: "TextExpander" }), "backup"],
    ["the older export", "x.json", json({ collections: [] }), "collections"],
    ["a share pack", "x.json", json(pack), "share-pack"],
    ["a damaged share pack", "x.json", json({ ...pack, version: 3 }), "share-pack-error"],
    ["nothing to import", "x.json", json({ version: "1.0" }), "invalid"],
  ])("%s", (_name, name, text, kind) => {
    expect(recogniseImport(name, text, text.length).kind).toBe(kind);
  });

  it("refuses files over 8 MiB before reading them", () => {
    expect(recogniseImport("x.json", "{}", 8_388_609)).toEqual({ kind: "too-large" });
    expect(recogniseImport("x.json", json({ ...pack, version: 3 }), 8_388_608)).toEqual({
      kind: "share-pack-error",
      message: "unsupported share pack version: 3",
    });
  });
});
