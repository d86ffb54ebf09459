// Themes: their names, light or dark kind, colours, and how a window takes one.
import { invoke } from "../bridge/bridge";
import { isTransparentWindow } from "../routes/routes";

export const THEMES = [
  "gilded",
  "inkwash",
  "cinnabar",
  "celadon",
  "indigo",
  "atlantic",
  "serene",
  "illustration",
  "dark",
  "custom",
] as const;
export type ThemeName = (typeof THEMES)[number];

export interface CustomTokens {
  colorPrimary?: string;
  colorBgBase?: string;
  colorTextBase?: string;
  borderRadius?: number;
  fontFamily?: string;
}

export interface ThemeTokens {
  colorPrimary: string;
  colorBgBase: string;
  colorTextBase: string;
  borderRadius: number;
  fontFamily: string;
}

/**
 * The colours a theme's kind gives text that is not the theme's own: on the
 * primary colour (a default button), errors, success. Each meets WCAG AA
 * on the backgrounds of its kind.
 */
export interface KindColours {
  onPrimary: string;
  danger: string;
  ok: string;
}

export const KIND_COLOURS: Record<"light" | "dark", KindColours> = {
  light: { onPrimary: "#ffffff", danger: "#9f1d16", ok: "#1b5e20" },
  dark: { onPrimary: "#0b1220", danger: "#ff8a80", ok: "#81c995" },
};

/**
 * How much of the primary colour the page lays over the background to mark
 * what is chosen: the open tab, a pressed switch, the selected row (the
 * style sheets' color-mix with 18 % of the primary).
 */
export const SELECTED_TINT = 0.18;

// The desktop's own font (the web engine takes it from GTK), then the
// system's fallback for what it lacks. Named families after it only ever
// served characters that font lacks, and each name the machine does not
// have cost every new page a font look-up before its first paint (about
// 30 ms for the clipboard panel's first opening).
const FONT = "system-ui, sans-serif";

// Text and primary colours keep at least WCAG AA contrast on their base.
const TOKENS: Record<Exclude<ThemeName, "custom">, ThemeTokens> = {
  gilded: { colorPrimary: "#8a5a00", colorBgBase: "#faf6ef", colorTextBase: "#2b2418", borderRadius: 6, fontFamily: FONT },
  inkwash: { colorPrimary: "#3c4a57", colorBgBase: "#f5f2eb", colorTextBase: "#1f2328", borderRadius: 4, fontFamily: FONT },
  cinnabar: { colorPrimary: "#b3261e", colorBgBase: "#faf7f4", colorTextBase: "#2a1d1b", borderRadius: 6, fontFamily: FONT },
  celadon: { colorPrimary: "#2e6b55", colorBgBase: "#f4f7f5", colorTextBase: "#1c2622", borderRadius: 6, fontFamily: FONT },
  indigo: { colorPrimary: "#8ab4ff", colorBgBase: "#0f1419", colorTextBase: "#e6edf3", borderRadius: 6, fontFamily: FONT },
  atlantic: { colorPrimary: "#0a66c2", colorBgBase: "#F5F5F7", colorTextBase: "#1d1d1f", borderRadius: 8, fontFamily: FONT },
  serene: { colorPrimary: "#4a5bbf", colorBgBase: "#ffffff", colorTextBase: "#1f2330", borderRadius: 8, fontFamily: FONT },
  illustration: { colorPrimary: "#6a3fb5", colorBgBase: "#ffffff", colorTextBase: "#241a33", borderRadius: 10, fontFamily: FONT },
  dark: { colorPrimary: "#5eb0ff", colorBgBase: "#1c1c1e", colorTextBase: "#f2f2f7", borderRadius: 6, fontFamily: FONT },
};

/** The page background of each theme. */
const BACKGROUND: Record<string, string> = {
  indigo: "#0f1419",
  dark: "#1c1c1e",
  gilded: "#faf6ef",
  inkwash: "#f5f2eb",
  cinnabar: "#faf7f4",
  celadon: "#f4f7f5",
  atlantic: "#F5F5F7",
};

/** A stored name, JSON or bare; anything unknown is the first theme. */
export function themeName(raw: string | null | undefined): ThemeName {
  const text = (raw ?? "").trim().replace(/^"(.*)"$/, "$1");
  return (THEMES as readonly string[]).includes(text) ? (text as ThemeName) : "gilded";
}

export function isDarkTheme(name: ThemeName): boolean {
  return name === "dark" || name === "indigo";
}

export function nextTheme(name: ThemeName): ThemeName {
  return THEMES[(THEMES.indexOf(name) + 1) % THEMES.length]!;
}

export function bodyBackground(name: ThemeName): string {
  return BACKGROUND[name] ?? "#ffffff";
}

/** The theme's tokens; "custom" lays the set tokens over its base. */
export function themeTokens(name: ThemeName, custom: CustomTokens = {}): ThemeTokens {
  if (name !== "custom") return TOKENS[name];
  const base = TOKENS.gilded;
  const set = Object.fromEntries(Object.entries(custom).filter(([, v]) => v !== undefined && v !== null && v !== ""));
  return { ...base, ...set } as ThemeTokens;
}

/** The user's choice in the settings record: light, dark, or what the desktop prefers. */
export type ThemeChoice = "light" | "dark" | "system";

/** The stored choice; anything else follows the desktop, as the back end stores it. */
export function themeChoice(stored: unknown): ThemeChoice {
  return stored === "light" || stored === "dark" ? stored : "system";
}

/**
 * The palette a window shows for a light or dark look: the one kept on this
 * machine when it is of that kind, else the kind's first.
 */
export function paletteFor(kind: "light" | "dark", kept: ThemeName): ThemeName {
  if (isDarkTheme(kept) === (kind === "dark")) return kept;
  return kind === "dark" ? "dark" : "gilded";
}

/**
 * Styles the document for a theme. Windows drawn over other programs keep a
 * transparent background around their panel, which takes the theme's
 * colours like any page; the others also take the window's light or dark
 * look.
 */
export function applyTheme(label: string, name: ThemeName, custom: CustomTokens = {}): void {
  const body = document.body;
  const tokens = themeTokens(name, custom);
  const dark = isDarkTheme(name);
  body.style.setProperty("--tvl-color-primary", tokens.colorPrimary);
  body.style.setProperty("--tvl-color-bg", tokens.colorBgBase);
  body.style.setProperty("--tvl-color-text", tokens.colorTextBase);
  body.style.setProperty("--tvl-radius", `${tokens.borderRadius}px`);
  body.style.setProperty("--tvl-font", tokens.fontFamily);
  const kind = KIND_COLOURS[dark ? "dark" : "light"];
  body.style.setProperty("--tvl-color-on-primary", kind.onPrimary);
  body.style.setProperty("--tvl-color-danger", kind.danger);
  body.style.setProperty("--tvl-color-ok", kind.ok);
  body.setAttribute("data-ui-theme", name);
  if (dark) body.setAttribute("theme-mode", "dark");
  else body.removeAttribute("theme-mode");
  // The controls the engine draws (fields, scroll bars) follow the kind.
  document.documentElement.style.colorScheme = dark ? "dark" : "light";
  if (isTransparentWindow(label)) {
    for (const el of [document.documentElement, body, document.getElementById("root")]) {
      if (el) el.style.background = "transparent";
    }
    return;
  }
  body.style.background = name === "custom" && custom.colorBgBase ? custom.colorBgBase : bodyBackground(name);
  // The window's own frame and menus; the record keeps the user's choice,
  // which a window never writes.
  invoke("plugin:window|set_theme", { value: dark ? "dark" : "light" }).catch(() => {});
}
