// Tests of the content editors open one snippet of one file in the snippet
// editor, against the test library and whatever commands the test binds.
import { screen } from "@testing-library/react";
import { seed } from "../../../library/testLibrary";
import type { FakeBridge, Handler } from "../../../test/fakeBridge";
import { renderPart } from "../../../test/homeHarness";
import type { HomeLibrary } from "../homeTestLibrary";
import { NoticeArea } from "../notice";
import { SnippetEditor } from "../SnippetEditor";

export async function openFile(lib: HomeLibrary, file: Record<string, unknown>, extra: Record<string, Handler> = {}): Promise<FakeBridge> {
  seed(lib, "G", lib.root.key as string, [{ description: "S", files: [{ filename: "", abbr: "", voiceAlias: [], ...file }] }]);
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
