import { describe, expect, it } from "vitest";
import type { Language } from "../i18n/language";
import { packageLabel } from "./npmPackages";
import { readmeForLanguage } from "./readme";

describe("a plug-in package as it is shown", () => {
  const guide = "My Tool - A Tavrel plugin for X.|我的工具 - 用于 X 的 Tavrel 插件。";
  it.each<[string, string | null, Language, string, string | null]>([
    ["@tavrel/plugin-xyz", guide, "en", "My Tool", "A Tavrel plugin for X."],
    ["@tavrel/plugin-xyz", guide, "zh_CN", "我的工具", "用于 X 的 Tavrel 插件。"],
    ["@tavrel/plugin-xyz", guide, "zh_TW", "我的工具", "用于 X 的 Tavrel 插件。"],
    ["@tavrel/plugin-xyz", guide, "ja", "My Tool", "A Tavrel plugin for X."],
    // The Chinese part first, and blanks around the bar.
    ["p", "中文标题 - 中文描述 | Title - Body", "en", "Title", "Body"],
    ["p", "中文标题 - 中文描述 | Title - Body", "zh_HK", "中文标题", "中文描述"],
    // No title: the short name stands for it.
    ["@acme/tool", "Counts words", "en", "tool", "Counts words"],
    ["@acme/tool", "Counts words | 数字数", "zh_CN", "tool", "数字数"],
    // A hyphen without blanks is part of the text.
    ["a", "Built-in helper", "en", "a", "Built-in helper"],
    // Only one language written: it is shown for every language.
    ["a", "Title - Body |", "zh_CN", "Title", "Body"],
    ["a", "| 标题 - 描述", "en", "标题", "描述"],
    // Neither part Chinese: the first is the English.
    ["a", "One - first | Two - second", "zh_CN", "Two", "second"],
    ["a", "One - first | Two - second", "en", "One", "first"],
    // Only the first " - " parts the title.
    ["a", "T - a - b", "en", "T", "a - b"],
    ["a", " - body", "en", "a", "body"],
    ["a", "Title - ", "en", "Title", null],
    ["a", null, "zh_CN", "a", null],
    ["a", "   ", "en", "a", null],
  ])("%s %j in %s: %j, %j", (name, description, language, title, text) => {
    expect(packageLabel(name, description, language)).toEqual({ title, description: text });
  });
});

describe("a two-language read-me", () => {
  const english = "# Tool\n\nCounts words.";
  const chinese = "# 工具\n\n数字数。";
  it.each<[string, string, Language, string]>([
    ["English above ten dashes", `${english}\n\n----------\n\n${chinese}`, "en", english],
    ["English above ten dashes", `${english}\n\n----------\n\n${chinese}`, "zh_CN", chinese],
    ["Chinese above equals signs", `${chinese}\n======\n${english}`, "fr", english],
    ["Chinese above equals signs", `${chinese}\n======\n${english}`, "zh_TW", chinese],
    ["blanks around the separator", `${english}\n  -------  \n${chinese}`, "zh_CN", chinese],
  ])("%s, in %s", (_, readme, language, shown) => {
    expect(readmeForLanguage(readme, language)).toBe(shown);
  });

  it.each([
    ["no separator", `${english}\n\n${chinese}`],
    ["five dashes only", `${english}\n-----\n${chinese}`],
    ["dashes and equals mixed", `${english}\n---===\n${chinese}`],
    ["a separator with text on its line", `${english}\n------ more\n${chinese}`],
    ["both blocks Chinese", `${chinese}\n------\n${chinese}`],
    ["neither block Chinese (a heading underlined)", "Title\n======\n\nText"],
    ["nothing above the separator", `------\n${chinese}`],
  ])("%s: the whole read-me", (_, readme) => {
    expect(readmeForLanguage(readme, "zh_CN")).toBe(readme);
    expect(readmeForLanguage(readme, "en")).toBe(readme);
  });
});
