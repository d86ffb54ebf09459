// Rich-text content (HTML) edited in ProseMirror through TipTap, with only
// the formatting a rich snippet can paste. Whatever enters the editor
// (stored content, a paste, a drop) is cleaned first, so no markup that
// could run or load anything is ever part of the live page; what is saved is
// cleaned again. Opening a file changes nothing: only the user's own edits
// are saved, and undoing back to what was opened gives back the stored text.
import { Image } from "@tiptap/extension-image";
import { TableKit } from "@tiptap/extension-table";
import { EditorContent, useEditor, type Editor } from "@tiptap/react";
import { StarterKit } from "@tiptap/starter-kit";
import {
  Bold,
  Code,
  Heading2,
  ImageDown,
  ImagePlus,
  Italic,
  Link,
  List,
  ListOrdered,
  RemoveFormatting,
  Strikethrough,
  Table,
  Underline,
  type LucideIcon,
} from "lucide-react";
import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Tip } from "../../../components/ui";
import { useT } from "../../../i18n/i18n";
import type { EditorHandle } from "./editorHandle";
import { insertToken, richTokens, type TokenMenu } from "./richTokens";
import { cleanHtml, safeLink } from "../../../html/sanitize";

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

interface Format {
  id: string;
  icon: LucideIcon;
  /** The editor's own shortcut for it, as the desktop names keys; "" for none. */
  keys: string;
  run: (e: Editor) => void;
  active?: (e: Editor) => boolean;
}

// The shortcuts are the editor's own key bindings for the same commands.
const FORMATS: readonly Format[] = [
  { id: "bold", icon: Bold, keys: "Ctrl+B", run: (e) => e.chain().focus().toggleBold().run(), active: (e) => e.isActive("bold") },
  { id: "italic", icon: Italic, keys: "Ctrl+I", run: (e) => e.chain().focus().toggleItalic().run(), active: (e) => e.isActive("italic") },
  { id: "underline", icon: Underline, keys: "Ctrl+U", run: (e) => e.chain().focus().toggleUnderline().run(), active: (e) => e.isActive("underline") },
  { id: "strike", icon: Strikethrough, keys: "Ctrl+Shift+S", run: (e) => e.chain().focus().toggleStrike().run(), active: (e) => e.isActive("strike") },
  {
    id: "heading",
    icon: Heading2,
    keys: "Ctrl+Alt+2",
    run: (e) => e.chain().focus().toggleHeading({ level: 2 }).run(),
    active: (e) => e.isActive("heading"),
  },
  { id: "bullets", icon: List, keys: "Ctrl+Shift+8", run: (e) => e.chain().focus().toggleBulletList().run(), active: (e) => e.isActive("bulletList") },
  { id: "numbers", icon: ListOrdered, keys: "Ctrl+Shift+7", run: (e) => e.chain().focus().toggleOrderedList().run(), active: (e) => e.isActive("orderedList") },
  { id: "code", icon: Code, keys: "Ctrl+E", run: (e) => e.chain().focus().toggleCode().run(), active: (e) => e.isActive("code") },
  { id: "table", icon: Table, keys: "", run: (e) => e.chain().focus().insertTable({ rows: 2, cols: 2, withHeaderRow: false }).run() },
  { id: "clear", icon: RemoveFormatting, keys: "", run: (e) => e.chain().focus().unsetAllMarks().clearNodes().run() },
];

interface ToolProps {
  name: string;
  keys?: string;
  icon: LucideIcon;
  disabled: boolean;
  pressed?: boolean;
  onClick: () => void;
}

/** A toolbar button: its icon, named by its label, with a tooltip that gives its shortcut. */
function Tool({ name, keys = "", icon: Icon, disabled, pressed, onClick }: ToolProps) {
  return (
    <Tip text={name} keys={keys}>
      <button
        type="button"
        className="tvl-icon-button tvl-icon-only"
        aria-label={name}
        aria-keyshortcuts={keys || undefined}
        aria-pressed={pressed}
        disabled={disabled}
        // Keeps the selection in the text while the button is pressed.
        onMouseDown={(e) => e.preventDefault()}
        onClick={onClick}
      >
        <Icon size={16} aria-hidden="true" />
      </button>
    </Tip>
  );
}

/** The editor's document as stored: its HTML, cleaned. */
const stored = (editor: Editor) => cleanHtml(editor.getHTML());

export const RichTextEditor = forwardRef<EditorHandle, Props>(function RichTextEditor({ value, label, pickImage, saveImage, readOnly, onChange, onBlur }, ref) {
  const t = useT();
  const [link, setLink] = useState<string | null>(null);
  /** The web address of the picture last clicked in the text. */
  const [picture, setPicture] = useState<string | null>(null);
  const [menu, setMenu] = useState<TokenMenu | null>(null);
  /** Whether the user has placed a caret in the text yet. */
  const placed = useRef(false);
  const callbacks = useRef({ onChange, onBlur });
  callbacks.current = { onChange, onBlur };
  /** The text as given and the editor's form of it, so an unchanged document saves the text as given. */
  const opened = useRef({ given: value, shown: "" });

  const report = (editor: Editor) => {
    const html = stored(editor);
    return html === opened.current.shown ? opened.current.given : html;
  };

  const editor = useEditor({
    extensions: [
      StarterKit.configure({
        blockquote: false,
        horizontalRule: false,
        link: { openOnClick: false, autolink: false, isAllowedUri: (url) => safeLink(url), HTMLAttributes: { target: null, rel: "noopener noreferrer", class: null } },
      }),
      // Pictures pasted from a screenshot are stored inline as data; left
      // out of the editor they would be lost with the first edit.
      Image.configure({ inline: true, allowBase64: true }),
      TableKit.configure({ table: { resizable: false } }),
      richTokens((id) => t(`home.insert.${id}`), setMenu),
    ],
    content: cleanHtml(value),
    editable: !readOnly,
    editorProps: {
      attributes: { class: "tvl-rich-area", role: "textbox", "aria-multiline": "true", "aria-label": label },
      transformPastedHTML: cleanHtml,
    },
    onCreate: ({ editor: made }) => {
      opened.current.shown = stored(made);
    },
    onUpdate: ({ editor: changed }) => callbacks.current.onChange(report(changed)),
    onFocus: () => {
      placed.current = true;
    },
    onSelectionUpdate: () => {
      placed.current = true;
    },
    onBlur: ({ editor: left }) => callbacks.current.onBlur?.(report(left)),
  });

  useEffect(() => {
    if (!editor || value === opened.current.given || value === report(editor)) return;
    // A restored version or a reload replaces the text: it becomes the text as opened.
    editor.commands.setContent(cleanHtml(value), { emitUpdate: false });
    opened.current = { given: value, shown: stored(editor) };
  }, [value, editor]);

  useEffect(() => {
    editor?.setEditable(!readOnly, false);
  }, [editor, readOnly]);

  useImperativeHandle(ref, () => ({
    insert(token: string) {
      // Never given a caret, the editor takes what is inserted at its end.
      if (editor && !readOnly) insertToken(editor, token, undefined, placed.current ? undefined : "end");
    },
    selection() {
      if (!editor) return "";
      const { from, to } = editor.state.selection;
      return editor.state.doc.textBetween(from, to, "\n");
    },
  }));

  const insertImage = async (pick: () => Promise<string | null>) => {
    if (!editor) return;
    // The dialog takes the focus: the picture goes where the caret was before it.
    const at = placed.current ? editor.state.selection.to : editor.state.doc.content.size;
    const url = await pick();
    if (url === null || !/^(https?:|data:image\/)/i.test(url)) return;
    editor.chain().focus().setTextSelection(at).setImage({ src: url, alt: "" }).run();
  };

  return (
    <div className="tvl-rich-editor">
      <div className="tvl-toolbar" role="toolbar" aria-label={t("editors.rich.toolbar")}>
        {FORMATS.map((f) => (
          <Tool
            key={f.id}
            name={t(`editors.rich.${f.id}`)}
            keys={f.keys}
            icon={f.icon}
            disabled={readOnly || !editor}
            pressed={f.active && editor ? f.active(editor) : undefined}
            onClick={() => editor && f.run(editor)}
          />
        ))}
        <Tool name={t("editors.rich.link")} icon={Link} disabled={!!readOnly} onClick={() => setLink(link === null ? "https://" : null)} />
        {saveImage && <Tool name={t("editors.rich.saveImage")} icon={ImageDown} disabled={picture === null} onClick={() => picture && saveImage(picture)} />}
        {pickImage && <Tool name={t("editors.rich.image")} icon={ImagePlus} disabled={!!readOnly} onClick={() => void insertImage(pickImage)} />}
      </div>
      {link !== null && editor && (
        <form
          className="tvl-toolbar"
          onSubmit={(e) => {
            e.preventDefault();
            const address = link.trim();
            if (!safeLink(address)) return;
            const chain = editor.chain().focus();
            if (editor.state.selection.empty) chain.insertContent({ type: "text", text: address, marks: [{ type: "link", attrs: { href: address } }] }).run();
            else chain.extendMarkRange("link").setLink({ href: address }).run();
            setLink(null);
          }}
        >
          <input aria-label={t("editors.rich.linkAddress")} value={link} onChange={(e) => setLink(e.target.value)} />
          <button type="submit" disabled={!safeLink(link)}>
            {t("editors.rich.linkAdd")}
          </button>
        </form>
      )}
      <EditorContent
        editor={editor}
        onClick={(e) => {
          const target = e.target as HTMLElement;
          const src = target instanceof HTMLImageElement ? target.getAttribute("src") : null;
          setPicture(src !== null && /^https?:\/\//i.test(src) ? src : null);
        }}
      />
      {menu &&
        createPortal(
          <ul role="listbox" aria-label={t("home.insert.label")}>
            {menu.items.length === 0 && <li>{t("editors.tokens.none")}</li>}
            {menu.items.map((tool, i) => (
              <li key={tool.id} role="option" aria-selected={i === menu.chosen} onMouseDown={(e) => e.preventDefault()} onClick={() => menu.pick(tool)}>
                {t(`home.insert.${tool.id}`)}
              </li>
            ))}
          </ul>,
          menu.element,
        )}
    </div>
  );
});
