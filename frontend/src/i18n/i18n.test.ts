import { beforeAll, describe, expect, it } from "vitest";
import { loadPageTexts, translate } from "./i18n";

describe("translation", () => {
  beforeAll(() => loadPageTexts());
  it.each([
    ["en", "statusbar.version", { version: "1.2" }, "Version 1.2"],
    // Languages without a table yet fall back to English.
    ["ja", "statusbar.version", { version: "3" }, "Version 3"],
    // A key without a text shows as itself, Chinese keys included.
    ["zh_CN", "复制成功", {}, "复制成功"],
    // A placeholder without a value stays visible rather than vanishing.
    ["en", "statusbar.version", {}, "Version {{version}}"],
    // Counts take the word that goes with them.
    ["en", "statistics.times", { count: 1 }, "1 time"],
    ["en", "statistics.times", { count: 0 }, "0 times"],
    ["en", "statistics.times", { count: 2 }, "2 times"],
    ["en", "editors.diff.counts", { added: 1, removed: 1 }, "1 line added, 1 removed"],
    ["en", "share.import.counts", { groups: 1, snippets: 2, files: 1 }, "1 group, 2 snippets, 1 file"],
    ["en", "statistics.times", {}, "{{count}} {{count|time|times}}"],
  ] as const)("%s %s", (language, key, vars, text) => {
    expect(translate(language, key, vars)).toBe(text);
  });
});
