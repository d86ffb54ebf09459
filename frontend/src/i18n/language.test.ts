import { describe, expect, it } from "vitest";
import { mapSystemLanguage, resolveLanguage } from "./language";

describe("language rule", () => {
  it.each([
    ["zh-CN", "zh_CN"],
    ["zh-Hans", "zh_CN"],
    ["zh-HK", "zh_HK"],
    ["zh-TW", "zh_TW"],
    ["zh-Hant", "zh_TW"],
    // Only the exact forms match: a script and a region is Chinese in general.
    ["zh-Hant-TW", "zh_CN"],
    ["zh-Hant-HK", "zh_CN"],
    ["zh", "zh_CN"],
    ["ja-JP", "ja"],
    ["ko", "ko"],
    ["fr-CA", "fr"],
    ["de-AT", "de"],
    ["ru-RU", "ru"],
    ["pt-BR", "en"],
    ["en-US", "en"],
    ["", "en"],
  ])("system %s gives %s", (tag, language) => {
    expect(mapSystemLanguage(tag)).toBe(language);
    expect(resolveLanguage(null, tag)).toBe(language);
  });

  it.each([
    ['"ja"', "ja"],
    ["fr", "fr"],
    ['"zh_TW"', "zh_TW"],
  ])("the stored %s wins over the system", (stored, language) => {
    expect(resolveLanguage(stored, "de-DE")).toBe(language);
  });

  it("an unknown stored value falls back to the system", () => {
    expect(resolveLanguage('"xx"', "ko-KR")).toBe("ko");
  });
});
