// Translation: one flat table per language, keys with dots, placeholders in
// double braces. Only English is written so far; every other language falls
// back to it, and a key without a text shows as itself.
import { createContext, useCallback, useContext } from "react";
import { en as enCore } from "./en";
import { enPanels } from "./en.panels";
import type { Language } from "./language";

// The texts of the pages loaded so far: every window's and the panels' at
// once, the other pages' with their scripts (`loadPageTexts`).
const en: Record<string, string> = { ...enCore, ...enPanels };
const TABLES: Partial<Record<Language, Record<string, string>>> = { en };

let pageTexts: Promise<void> | null = null;

/**
 * Loads the texts of the pages beyond the panels, once; a page that uses
 * them renders after this settles. A failed load is tried again by the
 * next page that asks.
 */
export function loadPageTexts(): Promise<void> {
  pageTexts ??= import("./pageTexts").then(
    ({ enPages }) => {
      // No key is in two tables: the order does not matter.
      Object.assign(en, enPages);
    },
    (error: unknown) => {
      pageTexts = null;
      throw error;
    },
  );
  return pageTexts;
}

/**
 * A text with its placeholders filled: "{{name}}" takes the value as it is
 * (the page renders text, never markup); "{{name|one|other}}" takes the word
 * that goes with the number, by the language's plural rules ("1 time",
 * "2 times", "0 times").
 */
export function translate(language: Language, key: string, vars: Record<string, string | number> = {}): string {
  const text = TABLES[language]?.[key] ?? en[key] ?? key;
  return text.replace(/\{\{(\w+)(?:\|([^|}]*)\|([^}]*))?\}\}/g, (whole, name: string, one?: string, other?: string) => {
    if (!(name in vars)) return whole;
    if (one === undefined || other === undefined) return String(vars[name]);
    return new Intl.PluralRules(language).select(Number(vars[name])) === "one" ? one : other;
  });
}

export const LanguageContext = createContext<Language>("en");

export function useT(): (key: string, vars?: Record<string, string | number>) => string {
  const language = useContext(LanguageContext);
  // The same function while the language stays: effects that depend on it
  // (event subscriptions) are not redone on every render.
  return useCallback((key: string, vars?: Record<string, string | number>) => translate(language, key, vars), [language]);
}
