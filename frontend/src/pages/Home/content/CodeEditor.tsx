// The code editor: CodeMirror with the code editor settings (font size, tab
// width, line numbers, wrapping), colouring for the file's language, bracket
// matching, search, several carets, undo history and the fill-in tokens on "/". Escape hands Tab back to the
// page until another key is pressed, so the keyboard can always leave the
// editor.
import { autocompletion, type CompletionContext, type CompletionResult } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentLess, indentMore } from "@codemirror/commands";
import { bracketMatching, defaultHighlightStyle, indentOnInput, indentUnit, syntaxHighlighting } from "@codemirror/language";
import { highlightSelectionMatches, search, searchKeymap } from "@codemirror/search";
import { Compartment, EditorState, type Extension } from "@codemirror/state";
import {
  crosshairCursor,
  drawSelection,
  EditorView,
  highlightActiveLine,
  highlightSpecialChars,
  keymap,
  lineNumbers,
  rectangularSelection,
  type Command,
} from "@codemirror/view";
import { forwardRef, useEffect, useImperativeHandle, useMemo, useRef } from "react";
import { useT } from "../../../i18n/i18n";
import { editorConfig, type EditorConfig } from "../../../settings/editorConfig";
import { loadLanguage } from "./codeLanguages";
import { INSERTS } from "./editorTools";
import type { EditorHandle } from "./editorHandle";

interface Props {
  id?: string;
  value: string;
  language: string;
  label: string;
  readOnly?: boolean;
  onChange: (text: string) => void;
  onBlur?: (text: string) => void;
}

/**
 * Whether the code takes edits. Read-only it stays focusable, so the keys
 * still move and select in it, and stay there when it turns read-only under
 * them (the editor's shortcut typed in it): a content that is no longer
 * editable and has no tab index loses the focus to the page.
 */
function lockOf(readOnly: boolean): Extension {
  return readOnly ? [EditorState.readOnly.of(true), EditorView.editable.of(false), EditorView.contentAttributes.of({ tabindex: "0" })] : [];
}

/** The indentation unit of a tab size. */
export function unitOf(tabSize: number): string {
  return " ".repeat(Math.min(8, Math.max(1, Math.round(tabSize) || 2)));
}

/** Tab: the unit in place of a selection within one line, every line indented when it spans lines. */
const tab: Command = (view) => {
  const { state } = view;
  if (state.readOnly) return false;
  if (state.selection.ranges.some((r) => state.doc.lineAt(r.from).number !== state.doc.lineAt(r.to).number)) return indentMore(view);
  view.dispatch(state.replaceSelection(state.facet(indentUnit)), { scrollIntoView: true, userEvent: "input" });
  return true;
};

const MODIFIERS = new Set(["Shift", "Control", "Alt", "Meta", "AltGraph", "CapsLock"]);

/**
 * Escape lets the next Tab leave the editor, however long the user waits
 * before it; any other key gives Tab back to indenting. It observes rather
 * than handles the keys: a binding that takes Escape (collapsing a selection
 * over several lines) stops the handlers after it, and the Tab that followed
 * indented the lines again.
 */
const tabLeavesAfterEscape = EditorView.domEventObservers({
  keydown(event, view) {
    if (event.key === "Escape") view.setTabFocusMode(true);
    else if (!MODIFIERS.has(event.key)) view.setTabFocusMode(false);
  },
  blur(_event, view) {
    view.setTabFocusMode(false);
  },
});

/**
 * The settings as editor extensions. A text already indented with tabs keeps
 * being indented with tabs: spaces added beside them would change what a
 * Python or Makefile line means.
 */
export function lookOf(look: EditorConfig, text: string): Extension {
  const unit = unitOf(look.tabSize);
  return [
    EditorState.tabSize.of(unit.length),
    indentUnit.of(/^\t/m.test(text) ? "\t" : unit),
    look.lineNumbers ? lineNumbers() : [],
    look.wordWrap ? EditorView.lineWrapping : [],
    EditorView.theme({ "&": { fontSize: `${look.fontSize}px` } }),
  ];
}

/** The fill-in tokens offered after a "/" typed at a line's start or after a blank. */
function tokenCompletions(names: (id: string) => string) {
  return (context: CompletionContext): CompletionResult | null => {
    const typed = context.matchBefore(/(?:^|\s)\/[\p{L}\p{N}' ]*$/u);
    if (!typed) return null;
    const from = typed.from + typed.text.indexOf("/");
    return {
      from,
      options: INSERTS.map((tool) => ({ label: "/" + names(tool.id), detail: tool.token, apply: tool.token, type: "keyword" })),
      filter: true,
    };
  };
}

export const CodeEditor = forwardRef<EditorHandle, Props>(function CodeEditor({ id, value, language, label, readOnly, onChange, onBlur }, ref) {
  const t = useT();
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const grammar = useMemo(() => new Compartment(), []);
  const editable = useMemo(() => new Compartment(), []);
  const callbacks = useRef({ onChange, onBlur });
  callbacks.current = { onChange, onBlur };
  /** What the editor last reported or was given, so an echo of its own change is not written back. */
  const shown = useRef(value);

  useEffect(() => {
    const look = editorConfig();
    const state = EditorState.create({
      doc: value,
      extensions: [
        // Only a line feed breaks lines: a carriage return stays a character
        // of its line, so stored text comes back byte for byte.
        EditorState.lineSeparator.of("\n"),
        lookOf(look, value),
        highlightSpecialChars(),
        history(),
        drawSelection(),
        // Several carets: Ctrl+D adds the next match, Alt+drag a column.
        EditorState.allowMultipleSelections.of(true),
        rectangularSelection(),
        crosshairCursor(),
        indentOnInput(),
        bracketMatching(),
        highlightActiveLine(),
        highlightSelectionMatches(),
        syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
        search({ top: true }),
        autocompletion({ override: [tokenCompletions((tool) => t(`home.insert.${tool}`))], icons: false }),
        grammar.of([]),
        editable.of(lockOf(!!readOnly)),
        tabLeavesAfterEscape,
        keymap.of([{ key: "Tab", run: tab, shift: indentLess }, ...searchKeymap, ...historyKeymap, ...defaultKeymap]),
        EditorView.contentAttributes.of({ "aria-label": label, "aria-multiline": "true", role: "textbox", ...(id ? { id } : {}) }),
        EditorView.updateListener.of((update) => {
          const text = update.docChanged ? update.state.doc.toString() : shown.current;
          if (text !== shown.current) {
            shown.current = text;
            callbacks.current.onChange(text);
          }
          if (update.focusChanged && !update.view.hasFocus) callbacks.current.onBlur?.(update.state.doc.toString());
        }),
      ],
    });
    const made = new EditorView({ state, parent: host.current! });
    view.current = made;
    return () => {
      made.destroy();
      view.current = null;
    };
    // The editor is made once; later changes of its props reach it below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    let current = true;
    // A grammar that fails to load leaves the text uncoloured, still editable.
    void loadLanguage(language)
      .catch(() => null)
      .then((support) => {
        if (current) view.current?.dispatch({ effects: grammar.reconfigure(support ?? []) });
      });
    return () => {
      current = false;
    };
  }, [language, grammar]);

  useEffect(() => {
    view.current?.dispatch({ effects: editable.reconfigure(lockOf(!!readOnly)) });
  }, [readOnly, editable]);

  useEffect(() => {
    // A restored version or a reload replaces the text; undo takes it back.
    const editor = view.current;
    if (!editor || value === shown.current) return;
    shown.current = value;
    editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: value } });
  }, [value]);

  useImperativeHandle(ref, () => ({
    insert(token: string) {
      const editor = view.current;
      if (!editor || editor.state.readOnly) return;
      editor.dispatch(editor.state.replaceSelection(token), { scrollIntoView: true, userEvent: "input" });
      editor.focus();
    },
    selection() {
      const editor = view.current;
      if (!editor) return "";
      const { from, to } = editor.state.selection.main;
      return editor.state.sliceDoc(from, to);
    },
  }));

  return <div ref={host} className="tvl-code-editor" data-language={language} />;
});
