// Tests of the content editors open one snippet of one file in the snippet
// editor, against the test library and whatever commands the test binds.
import { EditorView } from "@codemirror/view";
import { act, configure, screen } from "@testing-library/react";
import type { Editor } from "@tiptap/react";
import { vi } from "vitest";
import { seed } from "../../../library/testLibrary";
import type { FakeBridge, Handler } from "../../../test/fakeBridge";
import { renderPart } from "../../../test/homeHarness";
import type { HomeLibrary } from "../homeTestLibrary";
import { NoticeArea } from "../notice";
import { SnippetEditor } from "../SnippetEditor";

// Beside the C++ tests on a loaded machine the first page of a file can take
// seconds to load: every wait ends on a condition, with generous limits.
configure({ asyncUtilTimeout: 15_000 });

/** Waits until `check` passes. */
export const eventually = (check: () => void) => vi.waitFor(check, { timeout: 15_000 });

export async function openFile(lib: HomeLibrary, file: Record<string, unknown>, extra: Record<string, Handler> = {}): Promise<FakeBridge> {
  seed(lib, "G", lib.root.key as string, [{ description: "S", files: [{ filename: "", abbr: "", voiceAlias: [], ...file }] }]);
  return openEditor(lib, extra);
}

/** The snippet editor on the library's first snippet, once its file tabs are up. */
export async function openEditor(lib: HomeLibrary, extra: Record<string, Handler> = {}): Promise<FakeBridge> {
  const snippet = [...lib.snippets.values()][0]!;
  const bridge = await renderPart(
    <NoticeArea>
      <SnippetEditor snippetKey={snippet.key as string} onChanged={() => {}} />
    </NoticeArea>,
    { ...lib.handlers, ...extra },
  );
  await screen.findByRole("tabpanel");
  // The code and rich-text editors come in chunks of their own.
  await eventually(() => {
    const ready = !document.querySelector(".tvl-editor-loading") && document.querySelector('[aria-label="Content"], [role="radiogroup"]');
    if (!ready) throw new Error("the editor is still loading");
  });
  return bridge;
}

const content = () => screen.getByRole("textbox", { name: "Content" });

/** The code editor of the open file. */
export const codeView = (): EditorView => EditorView.findFromDOM(content().closest<HTMLElement>(".cm-editor")!)!;

/** The rich-text editor of the open file. */
export const richEditor = (): Editor => (content() as HTMLElement & { editor: Editor }).editor;

/** The code editor's text replaced as by typing. */
export const typeCode = (view: EditorView, text: string) =>
  act(async () => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, userEvent: "input.type" }));

/** The code editor's selection, as the user makes it. */
export const selectCode = (view: EditorView, from: number, to = from) => act(async () => view.dispatch({ selection: { anchor: from, head: to }, userEvent: "select" }));

/** The focus taken into the code editor and out of it again. */
export const leaveCode = (view: EditorView) =>
  act(async () => {
    view.focus();
    view.contentDOM.blur();
  });
