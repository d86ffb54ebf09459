// A package's read-me as the registry gives it: Markdown written by
// whoever published the package. It is rendered with raw HTML taken as
// text, and what comes out still goes through the sanitiser the editor
// uses, so nothing in it runs, frames or styles the page.
import MarkdownIt from "markdown-it";
import { cleanHtml } from "../html/sanitize";
import type { Language } from "../i18n/language";
import { hasChineseText, prefersChinese } from "./npmPackages";

const markdown = new MarkdownIt({ html: false, linkify: false, typographer: false });

/** The read-me as sanitised HTML. */
export function readmeHtml(readme: string): string {
  return cleanHtml(markdown.render(readme));
}

// A line of six or more "-" or "=" and nothing else parts an English
// read-me from a Chinese one.
const SEPARATOR = /^[ \t]*(?:-{6,}|={6,})[ \t]*$/m;

/**
 * The part of a two-language read-me that fits `language`: the block above
 * the first separator line and the one below it are told apart by their
 * Chinese characters. Without a separator, or when both blocks or neither
 * hold Chinese, the whole read-me.
 */
export function readmeForLanguage(readme: string, language: Language): string {
  const at = SEPARATOR.exec(readme);
  if (at === null) return readme;
  const above = readme.slice(0, at.index).trim();
  const below = readme.slice(at.index + at[0].length).trim();
  const aboveChinese = hasChineseText(above);
  if (aboveChinese === hasChineseText(below) || above === "" || below === "") return readme;
  const chinese = aboveChinese ? above : below;
  const other = aboveChinese ? below : above;
  return prefersChinese(language) ? chinese : other;
}
