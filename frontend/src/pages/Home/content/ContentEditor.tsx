// The content of one file, in the editor its kind calls for: plain text,
// rich text (HTML, with its source at hand), code, or a plug-in's manifest.
// Typing is saved a moment after it stops and when the editor is left; a
// failed save keeps what was typed and shows the error.
import { useCallback, useEffect, useId, useImperativeHandle, useRef, useState, type Ref } from "react";
import { flushSync } from "react-dom";
import { useT } from "../../../i18n/i18n";
import { useGlobal } from "../../../settings/GlobalConfig";
import { useNotice, useReport } from "../notice";
import { downloadImage } from "../api";
import { pickAndUpload } from "./imageUpload";
import type { SnippetFile } from "../library";
import { INSERTS } from "./editorTools";
import type { EditorHandle } from "./editorHandle";
import { contentKind } from "./kinds";
import { ManifestEditor } from "./ManifestEditor";
import { CodeEditor, RichTextEditor } from "./lazyEditors";
import "./editors.css";

/** How long typing in the content pauses before it is saved. */
export const CONTENT_SAVE_DELAY_MS = 600;

/** The text with `token` in place of the selection from `start` to `end`. */
export function insertAt(text: string, start: number, end: number, token: string): { text: string; caret: number } {
  const from = Math.max(0, Math.min(start, text.length));
  const to = Math.max(from, Math.min(end, text.length));
  return { text: text.slice(0, from) + token + text.slice(to), caret: from + token.length };
}

/** The typed content of the open file, saved with a pause; `flush` saves it now. */
export function useDraft(file: SnippetFile, onSave: (v: string) => Promise<boolean>) {
  const [draft, setDraft] = useState(file.content);
  const saved = useRef(file.content);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(draft);
  latest.current = draft;
  useEffect(() => {
    // A restored version or a reload replaces the text, unless the user is typing.
    if (timer.current === null) setDraft(file.content);
    saved.current = file.content;
  }, [file.content]);

  const flush = useCallback(
    (text: string = latest.current): Promise<boolean> => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
      if (text === saved.current) return Promise.resolve(true);
      saved.current = text;
      return onSave(text).then((ok) => {
        if (!ok) saved.current = file.content;
        return ok;
      });
    },
    [onSave, file.content],
  );
  const change = (text: string) => {
    setDraft(text);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => void flush(text), CONTENT_SAVE_DELAY_MS);
  };
  // Leaving the file (another tab, another snippet) saves what was typed.
  const flushRef = useRef(flush);
  flushRef.current = flush;
  useEffect(() => () => void (timer.current !== null && flushRef.current()), []);
  return { draft, change, flush };
}

/** What the editor's header reaches of the content: null where nothing can be inserted. */
export interface ContentTools {
  insert(token: string): void;
  /** The text selected in the content, or "" when none is. */
  selection(): string;
}

interface Props {
  file: SnippetFile;
  readonly: boolean;
  draft: string;
  change: (text: string) => void;
  flush: (text?: string) => Promise<boolean>;
  tools?: Ref<ContentTools | null>;
}

export function ContentEditor({ file, readonly, draft, change, flush, tools }: Props) {
  const t = useT();
  const id = useId();
  const kind = contentKind(file);
  const [source, setSource] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const editor = useRef<EditorHandle>(null);
  const { config } = useGlobal();
  const notice = useNotice();
  const report = useReport();
  const label = t("home.file.content");
  const pickImage = async () => {
    const answer = await pickAndUpload(config);
    if (answer.kind === "no-host") {
      notice("warning", t("editors.rich.noImageHost"));
      return null;
    }
    if (answer.kind === "no-web-address") {
      notice("warning", t("editors.rich.noWebAddress", { link: answer.link }));
      return null;
    }
    return report(answer) && answer.kind === "ok" ? answer.value : null;
  };
  const saveImage = async (url: string) => {
    const name = decodeURIComponent(new URL(url).pathname.split("/").pop() ?? "").replace(/\.[^.]*$/, "") || "image";
    const saved = await downloadImage(url, name);
    if (report(saved) && saved.kind === "ok" && saved.value) notice("info", t("editors.rich.imageSaved"));
  };
  const asRich = kind === "rich" && !source;

  const insert = (token: string) => {
    if (readonly) return;
    if (kind !== "plain") {
      editor.current?.insert(token);
      return;
    }
    const el = area.current;
    const { text, caret } = insertAt(draft, el?.selectionStart ?? draft.length, el?.selectionEnd ?? draft.length, token);
    // The text drawn and the caret put after the token in the press's own
    // turn. Left to the next frame, which on a busy machine comes late, keys
    // typed on went in at the text's end, and the focus taken then pulled
    // the keys away from a control the person had gone to meanwhile (and
    // closed the tools' chooser they had opened).
    flushSync(() => change(text));
    el?.focus();
    el?.setSelectionRange(caret, caret);
  };
  // A manifest is JSON the form writes: tokens have no place in it.
  const selection = () => {
    if (kind !== "plain") return editor.current?.selection() ?? "";
    const el = area.current;
    return el ? el.value.slice(el.selectionStart, el.selectionEnd) : "";
  };
  useImperativeHandle(tools, () => (kind === "manifest" ? null : { insert, selection }));
  if (kind === "manifest") return <ManifestEditor draft={draft} readonly={readonly} change={change} flush={flush} />;

  return (
    <div className="tvl-field tvl-content" data-content-kind={kind}>
      <div className="tvl-toolbar">
        <label htmlFor={id}>{label}</label>
        <select
          aria-label={t("home.insert.label")}
          value=""
          disabled={readonly}
          onChange={(e) => {
            const chosen = INSERTS.find((i) => i.id === e.target.value);
            if (chosen) insert(chosen.token);
          }}
        >
          <option value="">{t("home.insert.label")}</option>
          {INSERTS.map((i) => (
            <option key={i.id} value={i.id}>
              {t(`home.insert.${i.id}`)}
            </option>
          ))}
        </select>
        {kind === "rich" && (
          <button type="button" aria-pressed={source} onClick={() => setSource(!source)}>
            {t("editors.rich.source")}
          </button>
        )}
      </div>
      {asRich ? (
        <RichTextEditor ref={editor} value={draft} label={label} pickImage={pickImage} saveImage={(url) => void saveImage(url)} readOnly={readonly} onChange={change} onBlur={(html) => void flush(html)} />
      ) : kind === "plain" ? (
        <textarea
          ref={area}
          id={id}
          name="content"
          aria-label={label}
          value={draft}
          readOnly={readonly}
          spellCheck={false}
          onChange={(e) => change(e.target.value)}
          onBlur={(e) => void flush(e.target.value)}
        />
      ) : (
        <CodeEditor
          ref={editor}
          id={id}
          value={draft}
          language={kind === "rich" ? "html" : file.env}
          label={label}
          readOnly={readonly}
          onChange={change}
          onBlur={(text) => void flush(text)}
        />
      )}
    </div>
  );
}
