// Rich-text content (HTML) edited in place. Whatever enters the editable
// area (stored content, a paste, a drop) is cleaned first, so no markup that
// could run or load anything is ever part of the live page; what is saved is
// cleaned again.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState, type ClipboardEvent, type DragEvent } from "react";
import { useT } from "../../../i18n/i18n";
import { cleanHtml, safeLink } from "./sanitize";

export interface RichTextHandle {
  /** Puts text at the caret (or at the end when the editor has no caret). */
  insertText(text: string): void;
}

interface Props {
  value: string;
  label: string;
  /** Asks for a picture and gives its web address (null when there is none to insert). */
  pickImage?: () => Promise<string | null>;
  /** Saves the picture at this web address to a file the user picks. */
  saveImage?: (url: string) => void;
  readOnly?: boolean;
  onChange: (html: string) => void;
  onBlur?: (html: string) => void;
}

/** The browser's editing command, where the web view has it. */
function exec(name: string, arg?: string): boolean {
  const doc = document as Document & { execCommand?: (c: string, ui: boolean, v?: string) => boolean };
  if (typeof doc.execCommand !== "function") return false;
  try {
    return doc.execCommand(name, false, arg);
  } catch {
    return false;
  }
}

/** The selection's range when it lies inside `root`. */
function rangeIn(root: HTMLElement): Range | null {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0) return null;
  const range = selection.getRangeAt(0);
  return root.contains(range.commonAncestorContainer) ? range : null;
}

/** Inserts clean markup at the selection without the editing commands. */
function insertNodes(root: HTMLElement, html: string): void {
  const template = document.createElement("template");
  template.innerHTML = html;
  const fragment = template.content;
  const last = fragment.lastChild;
  const range = rangeIn(root);
  if (range) {
    range.deleteContents();
    range.insertNode(fragment);
    if (last) {
      range.setStartAfter(last);
      range.collapse(true);
    }
  } else {
    root.appendChild(fragment);
  }
}

const escapeText = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

const FORMATS: readonly { id: string; command: string }[] = [
  { id: "bold", command: "bold" },
  { id: "italic", command: "italic" },
  { id: "underline", command: "underline" },
  { id: "bullets", command: "insertUnorderedList" },
  { id: "numbers", command: "insertOrderedList" },
  { id: "clear", command: "removeFormat" },
];

export const RichTextEditor = forwardRef<RichTextHandle, Props>(function RichTextEditor({ value, label, pickImage, saveImage, readOnly, onChange, onBlur }, ref) {
  const t = useT();
  const area = useRef<HTMLDivElement>(null);
  /** What the area last held, so an echo of our own change does not reset the caret. */
  const shown = useRef<string | null>(null);
  const [link, setLink] = useState<string | null>(null);
  /** The web address of the picture last clicked in the text. */
  const [picture, setPicture] = useState<string | null>(null);

  useEffect(() => {
    const el = area.current;
    if (!el || value === shown.current) return;
    const clean = cleanHtml(value);
    el.innerHTML = clean;
    shown.current = clean;
  }, [value]);

  const changed = () => {
    const el = area.current;
    if (!el) return;
    const html = cleanHtml(el.innerHTML);
    shown.current = html;
    onChange(html);
  };
  const put = (html: string) => {
    const el = area.current;
    if (!el || readOnly) return;
    const had = rangeIn(el)?.cloneRange();
    // Taking the focus back (from the insert bar or a header tool, reached by
    // the keyboard) may move the caret to the start: it is put back.
    el.focus();
    let at = had;
    if (!at) {
      // Never placed a caret: what is inserted goes at the end.
      at = document.createRange();
      at.selectNodeContents(el);
      at.collapse(false);
    }
    window.getSelection()?.removeAllRanges();
    window.getSelection()?.addRange(at);
    if (!exec("insertHTML", html)) insertNodes(el, html);
    changed();
  };

  const insertImage = async (pick: () => Promise<string | null>) => {
    const el = area.current;
    // The dialog takes the focus: the caret is put back where it was before the picture goes in.
    const caret = el ? rangeIn(el)?.cloneRange() : undefined;
    const url = await pick();
    if (url === null || !el) return;
    if (caret) {
      window.getSelection()?.removeAllRanges();
      window.getSelection()?.addRange(caret);
    }
    put(cleanHtml(`<img src="${url.replace(/"/g, "&quot;")}" alt="">`));
  };

  useImperativeHandle(ref, () => ({ insertText: (text: string) => put(escapeText(text)) }));

  const takeOver = (data: DataTransfer | null, e: ClipboardEvent | DragEvent) => {
    if (!data) return;
    e.preventDefault();
    const html = data.getData("text/html");
    put(html ? cleanHtml(html) : escapeText(data.getData("text/plain")).replace(/\n/g, "<br>"));
  };

  return (
    <div className="tvl-rich-editor">
      <div className="tvl-toolbar" role="toolbar" aria-label={t("editors.rich.toolbar")}>
        {FORMATS.map((f) => (
          <button
            key={f.id}
            type="button"
            disabled={readOnly}
            // Keeps the selection in the text while the button is pressed.
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => {
              if (exec(f.command)) changed();
            }}
          >
            {t(`editors.rich.${f.id}`)}
          </button>
        ))}
        <button type="button" disabled={readOnly} onMouseDown={(e) => e.preventDefault()} onClick={() => setLink(link === null ? "https://" : null)}>
          {t("editors.rich.link")}
        </button>
        {saveImage && (
          <button type="button" disabled={picture === null} onMouseDown={(e) => e.preventDefault()} onClick={() => picture && saveImage(picture)}>
            {t("editors.rich.saveImage")}
          </button>
        )}
        {pickImage && (
          <button type="button" disabled={readOnly} onMouseDown={(e) => e.preventDefault()} onClick={() => void insertImage(pickImage)}>
            {t("editors.rich.image")}
          </button>
        )}
      </div>
      {link !== null && (
        <form
          className="tvl-toolbar"
          onSubmit={(e) => {
            e.preventDefault();
            const address = link.trim();
            if (!safeLink(address)) return;
            if (exec("createLink", address)) changed();
            else put(cleanHtml(`<a href="${address.replace(/"/g, "&quot;")}">${escapeText(address)}</a>`));
            setLink(null);
          }}
        >
          <input aria-label={t("editors.rich.linkAddress")} value={link} onChange={(e) => setLink(e.target.value)} />
          <button type="submit" disabled={!safeLink(link)}>
            {t("editors.rich.linkAdd")}
          </button>
        </form>
      )}
      <div
        ref={area}
        className="tvl-rich-area"
        role="textbox"
        aria-multiline="true"
        aria-label={label}
        aria-readonly={readOnly}
        contentEditable={!readOnly}
        suppressContentEditableWarning
        onInput={changed}
        onClick={(e) => {
          const target = e.target as HTMLElement;
          const src = target instanceof HTMLImageElement ? target.getAttribute("src") : null;
          setPicture(src !== null && /^https?:\/\//i.test(src) ? src : null);
        }}
        onBlur={() => {
          const el = area.current;
          if (el) onBlur?.(cleanHtml(el.innerHTML));
        }}
        onPaste={(e) => takeOver(e.clipboardData, e)}
        onDrop={(e) => takeOver(e.dataTransfer, e)}
      />
    </div>
  );
});
