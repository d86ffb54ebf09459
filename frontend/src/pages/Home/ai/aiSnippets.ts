// The snippets an AI answer proposes, as `create_snippet` reads them: one
// file of code with its language, or the files of a snippet artifact. An
// answer with nothing to store gives null.
import { LANGUAGES } from "../content/kinds";

type Json = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const isObject = (value: unknown): value is Json => value !== null && typeof value === "object" && !Array.isArray(value);

/** A code block's language as the editor knows it; anything else is kept as written, an empty one is plain. */
function env(language: string): string {
  const lower = language.trim().toLowerCase();
  if (lower === "") return "plain";
  const alias: Record<string, string> = { js: "javascript", ts: "typescript", py: "python", sh: "shell", bash: "shell", md: "markdown" };
  const known = alias[lower] ?? lower;
  return LANGUAGES.includes(known) ? known : lower;
}

function file(filename: string, content: string, language: string, abbr = ""): Json {
  return { filename, content, env: env(language), abbr, voiceAlias: [] };
}

function raw(description: string, files: Json[]): string {
  return JSON.stringify({ gid: null, public: false, files, description, rawurl: null });
}

/** From "create-snippet-from-code": `code`, `language`, and `snippet` naming it (a text, or an object with `description` and `abbr`). */
export function snippetFromCode(payload: unknown): string | null {
  if (!isObject(payload)) return null;
  const code = text(payload.code);
  if (code.trim() === "") return null;
  const about = payload.snippet;
  const description = isObject(about) ? text(about.description) || text(about.title) : text(about);
  const abbr = isObject(about) ? text(about.abbr) : "";
  return raw(description, [file("", code, text(payload.language), abbr)]);
}

/** From "apply-snippet-artifact": `snippet`, the artifact with its `files` (each `filename` and `content`). */
export function snippetFromArtifact(payload: unknown): string | null {
  const artifact = isObject(payload) ? payload.snippet : null;
  if (!isObject(artifact) || !Array.isArray(artifact.files)) return null;
  const files = artifact.files
    .filter((f): f is Json => isObject(f) && typeof f.filename === "string" && typeof f.content === "string")
    .map((f) => file(f.filename as string, f.content as string, text(f.language) || text(f.env), text(f.abbr)));
  if (files.length === 0) return null;
  return raw(text(artifact.description) || text(artifact.title) || text(artifact.name), files);
}
