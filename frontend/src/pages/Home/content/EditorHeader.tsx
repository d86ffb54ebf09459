// The snippet editor's header: the read-only switch and the tools the user
// pinned there, each a button that puts its token at the content's caret.
// They are icons, each named by its label and a tooltip with its shortcut,
// so a row of them fits beside the name however many are pinned.
// It comes before the snippet's name, so the way by Tab from the name to
// the abbreviation and on to the content stays the same whatever is pinned.
import { useState } from "react";
import {
  Calendar,
  CalendarDays,
  Clipboard,
  Keyboard,
  Layers,
  List,
  Lock,
  LockOpen,
  Pin,
  Shuffle,
  SquareCheck,
  StickyNote,
  TextAlignStart,
  TextCursor,
  TextCursorInput,
  type LucideIcon,
} from "lucide-react";
import { Popover, Tip } from "../../../components/ui";
import { useT } from "../../../i18n/i18n";
import { EDITOR_KEYS, toolKeys } from "./editorKeys";
import { INSERTS, pinnedTools, withPinned } from "./editorTools";
import "./editors.css";

/** Each tool's icon beside its name. */
const TOOL_ICONS: Record<string, LucideIcon> = {
  text: TextCursorInput,
  area: TextAlignStart,
  note: StickyNote,
  check: SquareCheck,
  menu: List,
  switch: Shuffle,
  datePicker: CalendarDays,
  date: Calendar,
  key: Keyboard,
  snippet: Layers,
  clipboard: Clipboard,
  cursor: TextCursor,
};

interface Props {
  /** Read-only by the user's choice. */
  readonly: boolean;
  /** Read-only whatever the choice: a snippet shared with the user. */
  shared: boolean;
  onReadonly: (on: boolean) => void;
  pinned: readonly string[];
  onPinned: (pinned: string[]) => void;
  /** Puts a token at the caret; null when the open file takes none. */
  insert: ((token: string) => void) | null;
}

export function EditorHeader({ readonly, shared, onReadonly, pinned, onPinned, insert }: Props) {
  const t = useT();
  const [choosing, setChoosing] = useState(false);
  const locked = readonly || shared;
  const readonlyName = t("editors.readonly");
  const chooseName = t("editors.tools.choose");
  // In header order: a tool's place there is its shortcut's digit.
  const shown = pinnedTools(pinned);
  return (
    <div className="tvl-editor-header">
      <div className="tvl-toolbar">
        <Tip text={readonlyName} keys={EDITOR_KEYS.readonly}>
          <button
            type="button"
            className="tvl-icon-button tvl-icon-only"
            aria-label={readonlyName}
            aria-keyshortcuts={EDITOR_KEYS.readonly}
            aria-pressed={locked}
            disabled={shared}
            onClick={() => onReadonly(!readonly)}
          >
            {locked ? <Lock size={16} aria-hidden="true" /> : <LockOpen size={16} aria-hidden="true" />}
          </button>
        </Tip>
        {pinned.length > 0 && (
          <div className="tvl-toolbar" role="group" aria-label={t("editors.tools.pinned")}>
            {shown.map((tool, index) => {
              const Icon = TOOL_ICONS[tool.id] ?? TextCursorInput;
              const name = t(`home.insert.${tool.id}`);
              const keys = toolKeys(index);
              return (
                <Tip key={tool.id} text={t("editors.tools.puts", { name, token: tool.token })} keys={keys}>
                  <button
                    type="button"
                    className="tvl-icon-button tvl-icon-only"
                    aria-label={name}
                    aria-keyshortcuts={keys || undefined}
                    disabled={locked || insert === null}
                    // Keeps the caret (and a rich text's selection) where it is.
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={() => insert?.(tool.token)}
                  >
                    <Icon size={16} aria-hidden="true" />
                  </button>
                </Tip>
              );
            })}
          </div>
        )}
        <Popover
          open={choosing}
          onOpenChange={setChoosing}
          label={chooseName}
          className="tvl-editor-tools-popover"
          trigger={
            <button type="button" className="tvl-icon-button tvl-icon-only" aria-label={chooseName}>
              <Pin size={16} aria-hidden="true" />
            </button>
          }
        >
          <fieldset className="tvl-editor-tools">
            <legend>{t("editors.tools.legend")}</legend>
            {INSERTS.map((tool) => {
              const keys = toolKeys(shown.indexOf(tool));
              return (
                <label key={tool.id}>
                  <input type="checkbox" checked={pinned.includes(tool.id)} onChange={(e) => onPinned(withPinned(pinned, tool.id, e.target.checked))} />
                  {t(`home.insert.${tool.id}`)}
                  {/* The box is named by the tool alone; its button carries the keys for assistive technology. */}
                  {keys !== "" && (
                    <kbd className="tvl-kbd" aria-hidden="true">
                      {keys}
                    </kbd>
                  )}
                </label>
              );
            })}
          </fieldset>
        </Popover>
      </div>
      {locked && (
        <p className="tvl-hint" role="status">
          {t(shared ? "editors.readonly.shared" : "editors.readonly.on")}
        </p>
      )}
    </div>
  );
}
