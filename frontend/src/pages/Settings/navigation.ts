// The settings window's categories, their pages in order, and the component
// that renders each page.

export interface SettingsCategory {
  key: string;
  pages: { key: string; component: string }[];
}

export const SETTINGS_NAV: readonly SettingsCategory[] = [
  { key: "general", pages: [{ key: "general-interface", component: "General" }, { key: "editor-code", component: "Editor" }, { key: "editor-image", component: "Editor" }] },
  { key: "expand", pages: [{ key: "general-trigger", component: "General" }, { key: "shortcuts-snippet", component: "Keyboard" }, { key: "voice-input", component: "Voice" }] },
  { key: "capture", pages: [{ key: "capture-display", component: "Capture" }, { key: "capture-ocr", component: "Capture" }, { key: "shortcuts-capture", component: "Keyboard" }] },
  { key: "clipboard", pages: [{ key: "clipboard-basic", component: "Clipboard" }] },
  { key: "shortcuts", pages: [{ key: "shortcuts-window", component: "Keyboard" }] },
  { key: "ai", pages: [{ key: "ai-providers", component: "Ai" }, { key: "ai-skills", component: "Ai" }, { key: "ai-mcp", component: "Ai" }] },
  { key: "plugins", pages: [{ key: "plugin-backend", component: "PluginBackend" }, { key: "plugin-npm", component: "NpmPublish" }] },
  { key: "sync", pages: [{ key: "account", component: "Account" }, { key: "data-backup", component: "DataManage" }, { key: "data-transfer", component: "DataManage" }, { key: "data-advanced", component: "DataManage" }] },
  { key: "developers", pages: [{ key: "localApi", component: "LocalApi" }, { key: "runtimes", component: "CustomRuntimes" }] },
  { key: "help", pages: [{ key: "version", component: "Update" }, { key: "faq", component: "FAQ" }, { key: "support", component: "Support" }] },
];

export const DEFAULT_SETTINGS_PAGE = "general-interface";

/**
 * A page key that exists; a category's name (what older versions and
 * other windows name a page by) opens its first page; anything else the
 * default page.
 */
export function knownPage(key: string | null | undefined): string {
  if (SETTINGS_NAV.some((c) => c.pages.some((p) => p.key === key))) return key!;
  return SETTINGS_NAV.find((c) => c.key === key)?.pages[0]?.key ?? DEFAULT_SETTINGS_PAGE;
}

/**
 * How a person finds a page in the navigation: "Library › Advanced", or the
 * category alone when it has that one page.
 */
export function pagePath(key: string, label: (key: string) => string): string {
  const category = SETTINGS_NAV.find((c) => c.pages.some((p) => p.key === key));
  if (!category) return label(key);
  return category.pages.length > 1 ? `${label(category.key)} › ${label(key)}` : label(category.key);
}

/** Whether a category shows as one entry, named by the category: it has only one page. */
export function singlePage(category: string): boolean {
  return (SETTINGS_NAV.find((c) => c.key === category)?.pages.length ?? 0) === 1;
}

/**
 * The categories and pages the query finds (case ignored). A query that
 * begins a word of a page's or a category's title ("clipboard", "inter")
 * finds the titles that contain it, as the person names the page; any other
 * ("port") finds the pages whose title or one of whose settings
 * (`settings`, their labels already translated) contains it.
 */
export function filterNav(
  query: string,
  label: (key: string) => string,
  settings: (page: string) => readonly string[] = () => [],
): SettingsCategory[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...SETTINGS_NAV];
  const has = (text: string) => text.toLowerCase().includes(q);
  const begins = (text: string) => ` ${text.toLowerCase()}`.includes(` ${q}`);
  const named = SETTINGS_NAV.some((c) => begins(label(c.key)) || c.pages.some((p) => begins(label(p.key))));
  const finds = (page: string) => has(label(page)) || (!named && settings(page).some(has));
  return SETTINGS_NAV.map((c) => ({
    key: c.key,
    pages: has(label(c.key)) ? c.pages : c.pages.filter((p) => finds(p.key)),
  })).filter((c) => c.pages.length > 0);
}
