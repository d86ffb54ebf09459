// The files of the clipboard panel's page, named only once the build has
// hashed them: index.html's first script asks for them as the page starts,
// beside the window's own script, instead of once that script has run
// (some 60 ms later) and found the route. The build writes the list into
// that script; outside a build it stays empty and the page loads them as
// every other page does.

/** The page whose files the start asks for: the module its chunk is made from. */
export const CLIPBOARD_PAGE_MODULE = "/src/pages/Clipboard/ClipboardPage.tsx";

/** The list in index.html's first script that the build fills. */
export const PAGE_FILES_MARK = "var pageFiles = [];";

/** What the build says of one of its chunks, as far as this needs it. */
export interface BuiltChunk {
  type: "chunk";
  fileName: string;
  isEntry: boolean;
  facadeModuleId: string | null;
  imports: string[];
  viteMetadata?: { importedCss: Set<string> };
}

export type BuiltOutput = BuiltChunk | { type: "asset"; fileName: string };

/**
 * The chunk made from the module whose path ends with `module`, the chunks
 * it imports, and their style sheets, as addresses under `base`; the
 * window's own script and what it imports are left out (they load anyway).
 * Empty when no chunk comes from that module.
 */
export function pageFiles(bundle: Record<string, BuiltOutput>, module: string, base = "/"): string[] {
  const chunks = Object.values(bundle).filter((c): c is BuiltChunk => c.type === "chunk");
  const page = chunks.find((c) => c.facadeModuleId?.replaceAll("\\", "/").endsWith(module));
  if (!page) return [];
  const byName = new Map(chunks.map((c) => [c.fileName, c]));
  const loaded = new Set<string>();
  const skip = (chunk: BuiltChunk | undefined): void => {
    if (!chunk || loaded.has(chunk.fileName)) return;
    loaded.add(chunk.fileName);
    chunk.imports.forEach((name) => skip(byName.get(name)));
  };
  chunks.filter((c) => c.isEntry).forEach(skip);
  const files: string[] = [];
  const take = (chunk: BuiltChunk | undefined): void => {
    if (!chunk || loaded.has(chunk.fileName)) return;
    loaded.add(chunk.fileName);
    files.push(chunk.fileName, ...(chunk.viteMetadata?.importedCss ?? []));
    chunk.imports.forEach((name) => take(byName.get(name)));
  };
  take(page);
  return [...new Set(files)].map((file) => base + file);
}

/** `html` with the start's list of page files filled in. */
export function withPageFiles(html: string, files: readonly string[]): string {
  if (!html.includes(PAGE_FILES_MARK)) throw new Error("index.html has no list of page files to fill");
  return html.replace(PAGE_FILES_MARK, `var pageFiles = ${JSON.stringify(files)};`);
}
