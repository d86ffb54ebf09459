import { describe, expect, it } from "vitest";
import { translate } from "./i18n";

describe("translation", () => {
  it.each([
    ["en", "common.notAvailable.body", { command: "x" }, "This part of Tavrel is not available in this build yet (x)."],
    // Languages without a table yet fall back to English.
    ["ja", "common.notAvailable.body", { command: "y" }, "This part of Tavrel is not available in this build yet (y)."],
    // A key without a text shows as itself, Chinese keys included.
    ["zh_CN", "剪贴板为空", {}, "剪贴板为空"],
    // A placeholder without a value stays visible rather than vanishing.
    ["en", "common.notAvailable.body", {}, "This part of Tavrel is not available in this build yet ({{command}})."],
  ] as const)("%s %s", (language, key, vars, text) => {
    expect(translate(language, key, vars)).toBe(text);
  });
});
