// What an AI answer sends to the windows: code to put where the user is
// typing, and snippets to make, which only the main window's panes can.
// The search window shows the answers itself and takes none of them.
import { listen, request } from "../bridge/bridge";
import { dispatch } from "../bus/bus";

/** Windows whose page is the AI answer's own. */
const ANSWERING_WINDOWS = new Set(["search", "search_main"]);

export function takesAiResults(label: string): boolean {
  return !ANSWERING_WINDOWS.has(label);
}

type TextField = HTMLInputElement | HTMLTextAreaElement;

function writableField(element: Element | null): TextField | null {
  if (element instanceof HTMLTextAreaElement || (element instanceof HTMLInputElement && ["text", "search", "url", "email", "tel", ""].includes(element.type))) {
    return element.readOnly || element.disabled ? null : element;
  }
  return null;
}

/**
 * Puts `code` where the focus is: in place of a text field's selection
 * (with an input event, so the page sees the change as typing) or into a
 * focused editable element. False when nothing focused takes text.
 */
export function insertAtFocus(code: string): boolean {
  const focused = document.activeElement;
  const field = writableField(focused);
  if (field) {
    const start = field.selectionStart ?? field.value.length;
    const end = field.selectionEnd ?? start;
    field.setRangeText(code, start, end, "end");
    field.dispatchEvent(new Event("input", { bubbles: true }));
    return true;
  }
  if (focused instanceof HTMLElement && focused.isContentEditable) {
    const selection = window.getSelection();
    const range = selection && selection.rangeCount > 0 && focused.contains(selection.getRangeAt(0).commonAncestorContainer) ? selection.getRangeAt(0) : null;
    const text = document.createTextNode(code);
    if (range) {
      range.deleteContents();
      range.insertNode(text);
      range.setStartAfter(text);
      range.collapse(true);
    } else {
      focused.appendChild(text);
    }
    focused.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", data: code }));
    return true;
  }
  return false;
}

/** What happened to code that no field took. */
export type CopyOutcome = "copied" | "not-copied";

/**
 * Listens for the AI answers' events; `onCopied` hears when code went to
 * the clipboard instead of a field (or could not). The result stops
 * listening.
 */
export function startAiResults(onCopied: (outcome: CopyOutcome) => void): () => void {
  const stops = [
    listen<{ code?: unknown } | null>("apply-code-to-editor", (payload) => {
      const code = typeof payload?.code === "string" ? payload.code : "";
      if (code === "" || insertAtFocus(code)) return;
      void request("plugin:clipboard-x|write_text", { text: code }).then((answer) => onCopied(answer.kind === "ok" ? "copied" : "not-copied"));
    }),
    listen<unknown>("create-snippet-from-code", (payload) => dispatch({ channel: "ai", type: "createSnippetFromCode", payload })),
    listen<unknown>("apply-snippet-artifact", (payload) => dispatch({ channel: "ai", type: "applySnippetArtifact", payload })),
  ];
  return () => stops.forEach((stop) => stop());
}
