// Tests of the content editors open one snippet of one file in the snippet
// editor, against the test library and whatever commands the test binds.
import { configure, screen } from "@testing-library/react";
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
  return bridge;
}
