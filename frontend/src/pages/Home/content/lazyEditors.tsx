// The code and rich-text editors are loaded the first time one is opened,
// in chunks of their own, so the main window's first paint never waits for
// them; until then the place of the editor says it is on its way. The file
// tabs come the same way, as the snippet editor first opens: the open file
// waits for its editor in any case, and the main window never draws them
// before a snippet is chosen.
import { forwardRef, lazy, Suspense, type ComponentProps } from "react";
import { useT } from "../../../i18n/i18n";
import type { EditorHandle } from "./editorHandle";

const Code = lazy(() => import("./CodeEditor").then((m) => ({ default: m.CodeEditor })));
const Rich = lazy(() => import("./RichTextEditor").then((m) => ({ default: m.RichTextEditor })));
const Tabs = lazy(() => import("./FileTabs").then((m) => ({ default: m.FileTabs })));

function Loading() {
  const t = useT();
  return (
    <p className="tvl-editor-loading" role="status">
      {t("editors.loading")}
    </p>
  );
}

export const CodeEditor = forwardRef<EditorHandle, Omit<ComponentProps<typeof Code>, "ref">>(function CodeEditor(props, ref) {
  return (
    <Suspense fallback={<Loading />}>
      <Code ref={ref} {...props} />
    </Suspense>
  );
});

export const RichTextEditor = forwardRef<EditorHandle, Omit<ComponentProps<typeof Rich>, "ref">>(function RichTextEditor(props, ref) {
  return (
    <Suspense fallback={<Loading />}>
      <Rich ref={ref} {...props} />
    </Suspense>
  );
});

export function FileTabs(props: ComponentProps<typeof Tabs>) {
  return (
    <Suspense fallback={<Loading />}>
      <Tabs {...props} />
    </Suspense>
  );
}
