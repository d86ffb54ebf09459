// Which editor a file's content gets, and whether the code runner can run it.

export type ContentKind = "plain" | "rich" | "code" | "manifest";

/** The names a plug-in's manifest file goes by. */
export const MANIFEST_NAMES = ["plugin.json", "plugin.meta.json"];

/** The languages of the language picker; "rich" is rich text (HTML), "plain" plain text. */
export const LANGUAGES = ["plain", "rich", "markdown", "html", "javascript", "typescript", "python", "shell", "json", "css", "sql", "applescript", "powershell"];

/** Languages the code runner knows without a custom runtime. */
const RUNNABLE = new Set(["sh", "bash", "shell", "js", "javascript", "py", "python", "ps", "ps1", "powershell", "osascript", "applescript"]);

export function contentKind(file: { filename: string; env: string }): ContentKind {
  if (MANIFEST_NAMES.includes(file.filename)) return "manifest";
  const env = file.env.toLowerCase();
  if (env === "rich") return "rich";
  if (env === "plain" || env === "" || env === "markdown") return "plain";
  return "code";
}

export interface RuntimeLike {
  id?: unknown;
  enabled?: unknown;
}

/** Whether the runner runs this language: a built-in one or an enabled custom runtime of that id. */
export function isRunnable(env: string, customRuntimes: readonly RuntimeLike[] = []): boolean {
  if (RUNNABLE.has(env.toLowerCase())) return true;
  return customRuntimes.some((r) => r.id === env && r.enabled !== false);
}
