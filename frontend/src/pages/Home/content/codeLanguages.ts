// The language a code file is coloured and indented as, from its
// environment. Each language's grammar is fetched the first time a file of
// it is opened, so the editor's own chunk stays small.
import { StreamLanguage, type LanguageSupport, type StreamParser } from "@codemirror/language";

type Loaded = LanguageSupport | StreamLanguage<unknown>;

const legacy = async (load: () => Promise<StreamParser<unknown>>): Promise<Loaded> => StreamLanguage.define(await load());

const javascript = () => import("@codemirror/lang-javascript").then((m) => m.javascript());
const typescript = () => import("@codemirror/lang-javascript").then((m) => m.javascript({ typescript: true }));
const shell = () => legacy(() => import("@codemirror/legacy-modes/mode/shell").then((m) => m.shell));

/** The environments the code runner and the language picker name, each with its grammar. */
const LOADERS: Record<string, () => Promise<Loaded>> = {
  sh: shell,
  bash: shell,
  shell,
  zsh: shell,
  js: javascript,
  javascript,
  node: javascript,
  ts: typescript,
  typescript,
  py: () => import("@codemirror/lang-python").then((m) => m.python()),
  python: () => import("@codemirror/lang-python").then((m) => m.python()),
  rb: () => legacy(() => import("@codemirror/legacy-modes/mode/ruby").then((m) => m.ruby)),
  ruby: () => legacy(() => import("@codemirror/legacy-modes/mode/ruby").then((m) => m.ruby)),
  php: () => import("@codemirror/lang-php").then((m) => m.php()),
  lua: () => legacy(() => import("@codemirror/legacy-modes/mode/lua").then((m) => m.lua)),
  json: () => import("@codemirror/lang-json").then((m) => m.json()),
  markdown: () => import("@codemirror/lang-markdown").then((m) => m.markdown()),
  md: () => import("@codemirror/lang-markdown").then((m) => m.markdown()),
  html: () => import("@codemirror/lang-html").then((m) => m.html()),
  rich: () => import("@codemirror/lang-html").then((m) => m.html()),
  css: () => import("@codemirror/lang-css").then((m) => m.css()),
  ps: () => legacy(() => import("@codemirror/legacy-modes/mode/powershell").then((m) => m.powerShell)),
  ps1: () => legacy(() => import("@codemirror/legacy-modes/mode/powershell").then((m) => m.powerShell)),
  powershell: () => legacy(() => import("@codemirror/legacy-modes/mode/powershell").then((m) => m.powerShell)),
  sql: () => legacy(() => import("@codemirror/legacy-modes/mode/sql").then((m) => m.standardSQL)),
};

/** Whether a grammar is known for this environment; others are edited uncoloured. */
export function hasLanguage(env: string): boolean {
  return Object.hasOwn(LOADERS, env.toLowerCase());
}

/** The grammar of an environment, or null for one without. */
export function loadLanguage(env: string): Promise<Loaded | null> {
  const load = LOADERS[env.toLowerCase()];
  return load ? load() : Promise.resolve(null);
}
