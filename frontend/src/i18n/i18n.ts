// Translation: one flat table per language, keys with dots, placeholders in
// double braces. Only English is written so far; every other language falls
// back to it, and a key without a text shows as itself.
import { createContext, useCallback, useContext } from "react";
import { en as enCore } from "./en";
import { enSettings } from "./en.settings";
import { enHome } from "./en.home";
import { enHomeBar } from "./en.homebar";
import { enPanels } from "./en.panels";
import { enEditors } from "./en.editors";
import { enWindows } from "./en.windows";
import { enCapture } from "./en.capture";
import { enVoiceTest } from "./en.voiceTest";
import type { Language } from "./language";

const en: Record<string, string> = { ...enCore, ...enSettings, ...enHome, ...enHomeBar, ...enPanels, ...enEditors, ...enWindows, ...enCapture, ...enVoiceTest };
const TABLES: Partial<Record<Language, Record<string, string>>> = { en };

export function translate(language: Language, key: string, vars: Record<string, string | number> = {}): string {
  const text = TABLES[language]?.[key] ?? en[key] ?? key;
  // Values are inserted as they are: the page renders text, never markup.
  return text.replace(/\{\{(\w+)\}\}/g, (whole, name: string) => (name in vars ? String(vars[name]) : whole));
}

export const LanguageContext = createContext<Language>("en");

export function useT(): (key: string, vars?: Record<string, string | number>) => string {
  const language = useContext(LanguageContext);
  // The same function while the language stays: effects that depend on it
  // (event subscriptions) are not redone on every render.
  return useCallback((key: string, vars?: Record<string, string | number>) => translate(language, key, vars), [language]);
}
