import { describe, expect, it } from "vitest";
import { translate } from "./i18n";

describe("translation", () => {
  it.each([
    ["en", "statusbar.version", { version: "1.2" }, "Version 1.2"],
    // Languages without a table yet fall back to English.
    ["ja", "statusbar.version", { version: "3" }, "Version 3"],
    // A key without a text shows as itself, Chinese keys included.
    ["zh_CN", "复制成功", {}, "复制成功"],
    // A placeholder without a value stays visible rather than vanishing.
    ["en", "statusbar.version", {}, "Version {{version}}"],
  ] as const)("%s %s", (language, key, vars, text) => {
    expect(translate(language, key, vars)).toBe(text);
  });
});
