// The code and rich-text editors are loaded the first time one is opened,
// in chunks of their own, so the main window's first paint never waits for
// them; until then the place of the editor says it is on its way.
import { forwardRef, lazy, Suspense, type ComponentProps } from "react";
import { useT } from "../../../i18n/i18n";
import type { EditorHandle } from "./editorHandle";

const Code = lazy(() => import("./CodeEditor").then((m) => ({ default: m.CodeEditor })));
const Rich = lazy(() => import("./RichTextEditor").then((m) => ({ default: m.RichTextEditor })));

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
