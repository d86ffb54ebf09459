// The AI assistant of the main window: the AI chat in a dialog over the
// library. A code block of an answer becomes a snippet in the group chosen
// in the library, opened in the editor once the dialog is closed for it.
import { AiChat } from "../../../ai/AiChat";
import type { CodeBlock } from "../../../ai/aiChat";
import { dispatch } from "../../../bus/bus";
import { useT } from "../../../i18n/i18n";
import { DialogButton } from "../bar/DialogButton";

/** What the library's "ai" channel takes to make a snippet of `block`. */
export function snippetRequest(block: CodeBlock) {
  return { channel: "ai", type: "createSnippetFromCode", payload: { code: block.code, language: block.language } };
}

export function AiAssistantButton() {
  const t = useT();
  return (
    <DialogButton name="ai" label={t("ai.assistant.open")} title={t("ai.assistant.title")} className="tvl-ai-assistant">
      {(close) => (
        <AiChat
          source="main"
          onCodeBlock={(block) => {
            close();
            dispatch(snippetRequest(block));
          }}
        />
      )}
    </DialogButton>
  );
}
