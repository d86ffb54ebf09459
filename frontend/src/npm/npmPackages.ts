// What the npm search shows of the registry's values: the registry's
// texts are shown as text, never as markup.
import type { Language } from "../i18n/language";

/** A search hit as the registry gives it. */
export interface NpmHit {
  name: string;
  description: string | null;
  version: string | null;
}

/** The hits that name a package, in the registry's order, each name once. */
export function npmHits(value: unknown): NpmHit[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const hits: NpmHit[] = [];
  for (const item of value) {
    if (typeof item !== "object" || item === null) continue;
    const { name, description, version } = item as Record<string, unknown>;
    if (typeof name !== "string" || name === "" || seen.has(name)) continue;
    seen.add(name);
    hits.push({ name, description: typeof description === "string" ? description : null, version: typeof version === "string" ? version : null });
  }
  return hits;
}

/** A licence as the registry gives it: a name, or an object with a type. */
export function licenceText(license: unknown): string | null {
  if (typeof license === "string") return license;
  if (typeof license === "object" && license !== null && typeof (license as { type?: unknown }).type === "string") {
    return (license as { type: string }).type;
  }
  return null;
}

/** The maintainers' names (or the texts given in their place), in order. */
export function maintainerNames(maintainers: unknown): string[] {
  if (!Array.isArray(maintainers)) return [];
  return maintainers.flatMap((m) => {
    if (typeof m === "string") return [m];
    if (typeof m === "object" && m !== null && typeof (m as { name?: unknown }).name === "string") return [(m as { name: string }).name];
    return [];
  });
}

/** Whether `text` holds Chinese (Han) characters. */
export function hasChineseText(text: string): boolean {
  return /\p{Script=Han}/u.test(text);
}

/** Whether the interface language reads Chinese texts first. */
export const prefersChinese = (language: Language) => language.startsWith("zh");

/** A package's name without its scope: "@acme/tool" is "tool". */
export function shortName(name: string): string {
  const slash = name.indexOf("/");
  return name.startsWith("@") && slash > 0 ? name.slice(slash + 1) : name;
}

/** What a plug-in package is shown as: a title, and a short text under it. */
export interface PackageLabel {
  title: string;
  description: string | null;
}

/**
 * A plug-in package's title and description from its registry
 * description, written "Title - Description | 中文标题 - 中文描述": the
 * part after the first "|" is the other language's, the one holding
 * Chinese characters is the Chinese (when both or neither do, the first is
 * the English), and the part for `language` is taken. Within it " - "
 * parts the title from the description; without one the whole part is the
 * description and the package's short name the title.
 */
export function packageLabel(name: string, description: string | null, language: Language): PackageLabel {
  const fallback = { title: shortName(name), description: description === null || description.trim() === "" ? null : description.trim() };
  if (description === null) return fallback;
  const bar = description.indexOf("|");
  // Parts are cut before blanks are trimmed, so that " - " at either end
  // still parts a title from its description.
  let chosen = description;
  if (bar >= 0) {
    const first = description.slice(0, bar);
    const second = description.slice(bar + 1);
    const firstChinese = hasChineseText(first) && !hasChineseText(second);
    const [english, chinese] = firstChinese ? [second, first] : [first, second];
    const [wanted, other] = prefersChinese(language) ? [chinese, english] : [english, chinese];
    chosen = wanted.trim() !== "" ? wanted : other;
  }
  if (chosen.trim() === "") return { title: fallback.title, description: null };
  const dash = chosen.indexOf(" - ");
  if (dash < 0) return { title: fallback.title, description: chosen.trim() };
  const title = chosen.slice(0, dash).trim();
  const rest = chosen.slice(dash + 3).trim();
  return { title: title || fallback.title, description: rest === "" ? null : rest };
}
