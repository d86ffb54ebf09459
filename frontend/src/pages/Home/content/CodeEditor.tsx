// A code editor on a plain text area: line numbers, the look of the code
// editor settings, and the keys of codeEdit.ts. Escape hands Tab back to the
// page for one press, so the keyboard can always leave the editor.
import { forwardRef, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { editorConfig } from "../../Settings/pages/Editor";
import { indent, indentUnit, newline, outdent, type Edit } from "./codeEdit";

interface Props {
  id?: string;
  value: string;
  language: string;
  label: string;
  readOnly?: boolean;
  onChange: (text: string) => void;
  onBlur?: (text: string) => void;
}

export const CodeEditor = forwardRef<HTMLTextAreaElement, Props>(function CodeEditor(
  { id, value, language, label, readOnly, onChange, onBlur },
  ref,
) {
  const look = useMemo(editorConfig, []);
  const unit = indentUnit(look.tabSize);
  const gutter = useRef<HTMLPreElement>(null);
  // Wrapped lines would no longer line up with their numbers: with numbers
  // shown, long lines scroll instead of wrapping.
  const [tabLeaves, setTabLeaves] = useState(false);
  const lines = useMemo(() => {
    let count = 1;
    for (let i = value.indexOf("\n"); i !== -1; i = value.indexOf("\n", i + 1)) count++;
    return Array.from({ length: count }, (_, i) => i + 1).join("\n");
  }, [value]);

  const apply = (area: HTMLTextAreaElement, edit: Edit) => {
    onChange(edit.text);
    // The new selection once React has written the new text.
    requestAnimationFrame(() => area.setSelectionRange(edit.start, edit.end));
  };
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const area = e.currentTarget;
    if (readOnly || e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key === "Escape") {
      setTabLeaves(true);
      return;
    }
    if (e.key === "Tab") {
      if (tabLeaves) {
        setTabLeaves(false);
        return;
      }
      e.preventDefault();
      const { selectionStart: start, selectionEnd: end } = area;
      apply(area, e.shiftKey ? outdent(value, start, end, unit) : indent(value, start, end, unit));
      return;
    }
    setTabLeaves(false);
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      apply(area, newline(value, area.selectionStart, area.selectionEnd));
    }
  };

  return (
    <div className="tvl-code-editor" data-language={language} style={{ fontSize: `${look.fontSize}px`, tabSize: look.tabSize }}>
      {look.lineNumbers && (
        <pre className="tvl-code-gutter" aria-hidden="true" ref={gutter}>
          {lines}
        </pre>
      )}
      <textarea
        ref={ref}
        id={id}
        aria-label={label}
        name="content"
        value={value}
        readOnly={readOnly}
        spellCheck={false}
        wrap={look.wordWrap && !look.lineNumbers ? "soft" : "off"}
        onChange={(e) => onChange(e.target.value)}
        onBlur={(e) => onBlur?.(e.target.value)}
        onKeyDown={onKeyDown}
        onScroll={(e) => {
          if (gutter.current) gutter.current.scrollTop = e.currentTarget.scrollTop;
        }}
      />
    </div>
  );
});
