// The interface language: the stored choice, else the system's.

export const LANGUAGES = ["en", "zh_CN", "zh_HK", "zh_TW", "fr", "de", "ja", "ko", "ru"] as const;
export type Language = (typeof LANGUAGES)[number];

export const LANGUAGE_KEY = "tavrel-language";

/**
 * Maps a system language tag to one of ours. Only the exact Chinese forms
 * listed match; a tag with a script and a region (zh-Hant-TW) is "zh" in
 * general and so Simplified Chinese.
 */
export function mapSystemLanguage(tag: string): Language {
  const code = tag.toLowerCase().replace("-", "_");
  if (code === "zh_cn" || code === "zh_hans") return "zh_CN";
  if (code === "zh_hk") return "zh_HK";
  if (code === "zh_tw" || code === "zh_hant") return "zh_TW";
  const base = code.split("_")[0];
  if (base === "zh") return "zh_CN";
  if (base === "ja" || base === "ko" || base === "fr" || base === "de" || base === "ru") return base;
  return "en";
}

/** A stored value, JSON or bare, with its quotes removed; null when unusable. */
export function storedLanguage(raw: string | null): Language | null {
  if (raw === null) return null;
  const text = raw.trim().replace(/^"(.*)"$/, "$1");
  return (LANGUAGES as readonly string[]).includes(text) ? (text as Language) : null;
}

/** The stored language wins; without one the system's is mapped. */
export function resolveLanguage(stored: string | null, systemTag: string): Language {
  return storedLanguage(stored) ?? mapSystemLanguage(systemTag);
}

/** The language of this window, read from local storage and the browser. */
export function currentLanguage(): Language {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem(LANGUAGE_KEY);
  } catch {
    // Storage refused (private mode): the system decides.
  }
  return resolveLanguage(stored, navigator.language || "en");
}
