// A plug-in's manifest ("plugin.json"): the checks every manifest must pass,
// and the changes the manifest form makes. The form changes only the keys it
// shows and keeps every other key as it was.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Manifest = { [key: string]: Json };

const isObject = (v: unknown): v is Manifest => v !== null && typeof v === "object" && !Array.isArray(v);
// Text made only of blanks counts as empty.
const nonEmpty = (v: unknown) => typeof v === "string" && v.trim() !== "";

export const STRING_KEYS = ["title", "description", "logo", "icon", "category", "url"] as const;
export const SETTING_FLAGS = ["single", "alwaysOnTop", "transparent", "decorations", "resizable"] as const;
export const SETTING_SIZES = ["height", "width", "minWidth", "minHeight", "maxWidth", "maxHeight"] as const;
const COMMAND_TYPES_WITHOUT_CHECKS = new Set(["img", "over", "files", "window"]);

function stringList(value: unknown, label: string): string | null {
  if (!Array.isArray(value)) return `${label} must be an array`;
  if (value.some((item) => !nonEmpty(item))) return `${label} must contain only non-empty strings`;
  return null;
}

function commandError(cmd: unknown, label: string): string | null {
  if (typeof cmd === "string") return null;
  if (!isObject(cmd)) return `${label} entries must be strings or objects`;
  if (typeof cmd.type !== "string") return `${label} object entries must include a string type field`;
  if (cmd.type === "regex") {
    if (!nonEmpty(cmd.label)) return `${label} regex entries must include a non-empty label`;
    if (!nonEmpty(cmd.match)) return `${label} regex entries must include a non-empty match pattern`;
    return null;
  }
  if (COMMAND_TYPES_WITHOUT_CHECKS.has(cmd.type)) return null;
  return `${label} contains unsupported command type ${cmd.type}`;
}

function featuresError(features: unknown): string | null {
  if (!Array.isArray(features)) return "features must be an array";
  for (const [i, feature] of features.entries()) {
    const label = `features[${i}]`;
    if (!isObject(feature)) return `${label} must be an object`;
    if (!nonEmpty(feature.code)) return `${label}.code must be a non-empty string`;
    if (feature.explain !== undefined && typeof feature.explain !== "string") return `${label}.explain must be a string when provided`;
    if (feature.cmds === undefined) return `${label}.cmds must be present`;
    if (!Array.isArray(feature.cmds)) return `${label}.cmds must be an array`;
    for (const [j, cmd] of feature.cmds.entries()) {
      const problem = commandError(cmd, `${label}.cmds[${j}]`);
      if (problem) return problem;
    }
  }
  return null;
}

function settingError(setting: unknown): string | null {
  if (!isObject(setting)) return "pluginSetting must be an object";
  for (const key of SETTING_FLAGS) {
    if (setting[key] !== undefined && typeof setting[key] !== "boolean") return `pluginSetting.${key} must be a boolean`;
  }
  for (const key of SETTING_SIZES) {
    if (setting[key] !== undefined && typeof setting[key] !== "number") return `pluginSetting.${key} must be a number`;
  }
  return setting.permissions === undefined ? null : stringList(setting.permissions, "pluginSetting.permissions");
}

function backendError(backend: unknown): string | null {
  if (!isObject(backend)) return "backend must be an object";
  if (!nonEmpty(backend.runtime)) return "runtime must be a non-empty string";
  if (!nonEmpty(backend.entry)) return "entry must be a non-empty string";
  if (backend.args !== undefined) {
    const problem = stringList(backend.args, "backend.args");
    if (problem) return problem;
  }
  if (backend.cwd !== undefined && !nonEmpty(backend.cwd)) return "backend.cwd must be a non-empty string when provided";
  return null;
}

function i18nError(i18n: unknown): string | null {
  if (!isObject(i18n)) return "i18n must be an object keyed by locale";
  // Locales in byte order, so the first bad one named is always the same.
  for (const locale of Object.keys(i18n).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))) {
    const texts = i18n[locale];
    if (!isObject(texts)) return `i18n.${locale} must be an object`;
    if (Object.values(texts).some((v) => typeof v !== "string")) return `i18n.${locale} values must all be strings`;
  }
  return null;
}

/** The first rule the manifest breaks, or null when it passes every check. */
export function manifestError(value: unknown): string | null {
  if (!isObject(value)) return "JSON payload must be an object";
  if (!nonEmpty(value.main)) return "main must be a non-empty string";
  for (const key of STRING_KEYS) {
    if (value[key] !== undefined && typeof value[key] !== "string") return `${key} must be a string`;
  }
  if (value.order !== undefined && typeof value.order !== "number") return "order must be a number";
  if (value.features !== undefined) {
    const problem = featuresError(value.features);
    if (problem) return problem;
  }
  if (value.pluginSetting !== undefined) {
    const problem = settingError(value.pluginSetting);
    if (problem) return problem;
  }
  if (value.backend !== undefined) {
    const problem = backendError(value.backend);
    if (problem) return problem;
  }
  return value.i18n === undefined ? null : i18nError(value.i18n);
}

export type Parsed = { kind: "ok"; manifest: Manifest; error: string | null } | { kind: "unreadable"; error: string };

/** The manifest of a file's text, with the first rule it breaks; unreadable when it is not a JSON object. */
export function parseManifest(text: string): Parsed {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    return { kind: "unreadable", error: `invalid JSON: ${(e as Error).message}` };
  }
  if (!isObject(value)) return { kind: "unreadable", error: "JSON payload must be an object" };
  return { kind: "ok", manifest: value, error: manifestError(value) };
}

/** The manifest as its file holds it. */
export function manifestText(manifest: Manifest): string {
  return JSON.stringify(manifest, null, 2) + "\n";
}

/** A copy with `key` set, or removed when the value is undefined. */
export function withKey<T extends { [key: string]: Json }>(object: T, key: string, value: Json | undefined): T {
  const next = { ...object } as { [key: string]: Json };
  if (value === undefined) delete next[key];
  else next[key] = value;
  return next as T;
}

/** A copy with one key of a nested object changed; the nested object goes when it is left empty. */
export function withNested(manifest: Manifest, parent: string, key: string, value: Json | undefined): Manifest {
  const inner = isObject(manifest[parent]) ? (manifest[parent] as Manifest) : {};
  const next = withKey(inner, key, value);
  return withKey(manifest, parent, Object.keys(next).length === 0 ? undefined : next);
}

/** The string commands of a feature as lines of text; object commands are not in the text. */
export function commandLines(cmds: Json | undefined): string {
  return Array.isArray(cmds) ? cmds.filter((c): c is string => typeof c === "string").join("\n") : "";
}

/** The feature's commands with the string ones replaced by these lines; object commands stay, after them. */
export function withCommandLines(cmds: Json | undefined, text: string): Json[] {
  const objects = Array.isArray(cmds) ? cmds.filter((c) => typeof c !== "string") : [];
  const lines = text
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "");
  return [...lines, ...objects];
}
