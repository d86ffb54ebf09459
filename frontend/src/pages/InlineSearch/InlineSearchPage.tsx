import { useEffect, useRef, useState } from "react";
import { NotAvailable } from "../../components/States";
import { useT } from "../../i18n/i18n";
import { InlineSearchController, type Candidate, type InlineSearchState } from "../../panels/inlineSearch";
import { PanelError } from "../PanelError";
import "../panels.css";

const text = (value: unknown) => (typeof value === "string" ? value : "");

// The fill-in form's fields, shown by their names; the other tokens (keys,
// the cursor, the date, the clipboard, a switch's cases) type nothing the
// row could show.
const FIELD = /%(?:filltext|fillarea|fillmenu|fillcheck|filldatepicker|fillswitch)&([^%]*)%/g;
const OTHER = /%(?:clavier|date|cv|c|fillcase|fillend|filltop|fillnote)(?:&[^%]*)?%/g;

function fieldName(attributes: string): string {
  const name = /(?:^|&)name=([^&]*)/.exec(attributes)?.[1] ?? "";
  try {
    return decodeURIComponent(name);
  } catch {
    return name;
  }
}

/** What a person gets from a text content: rich text as its text, fields by their names. */
export function readablePreview(content: string, env: string): string {
  if (env !== "plain" && env !== "rich") return content;
  const plain = env === "rich" ? (new DOMParser().parseFromString(content, "text/html").body.textContent ?? "") : content;
  return plain.replace(FIELD, (_token, attributes: string) => fieldName(attributes)).replace(OTHER, "");
}

function title(candidate: Candidate): string {
  const preview = readablePreview(text(candidate.contentPreview), text(candidate.env));
  return text(candidate.filename) || preview.split("\n").map((line) => line.trim()).find((line) => line !== "") || "";
}

export default function InlineSearchPage() {
  const t = useT();
  const [controller] = useState(() => new InlineSearchController((s) => setState(s)));
  const [state, setState] = useState<InlineSearchState>(controller.state);
  const list = useRef<HTMLUListElement>(null);
  useEffect(() => controller.start(), [controller]);

  // Keys typed while the panel itself has focus edit the keyword; the
  // keyboard listener forwards the others as events while it does not.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing) return;
      if (["ArrowDown", "ArrowUp", "Enter", "Tab", "Escape", "Backspace"].includes(e.key)) e.preventDefault();
      void controller.typedKey(e);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [controller]);

  useEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: "nearest" });
  }, [state.selected, state.candidates]);

  // Said once a list is on screen; the keyword's length only, since what
  // the user typed may be private.
  const keywordLength = Array.from(state.keyword).length;
  useEffect(() => {
    if (state.unavailable === null) console.info("[InlineSearch] List shown:", state.candidates.length, "for", keywordLength, "characters");
  }, [state.candidates, keywordLength, state.unavailable]);

  if (state.unavailable !== null) return <NotAvailable command={state.unavailable} />;
  return (
    <div className="tvl-panel tvl-inline-search" aria-label={t("inlineSearch.title")}>
      <div className="tvl-inline-keyword" aria-label={t("inlineSearch.keyword")}>
        {state.keyword}
      </div>
      {state.candidates.length === 0 ? (
        <p className="tvl-empty">{t("inlineSearch.empty")}</p>
      ) : (
        <ul role="listbox" ref={list} aria-label={t("inlineSearch.title")}>
          {state.candidates.map((c, index) => (
            <li
              key={c.fileKey}
              role="option"
              aria-selected={index === state.selected}
              data-file-key={c.fileKey}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                controller.select(index);
                void controller.run();
              }}
            >
              {title(c) || t("inlineSearch.untitled")}
              {text(c.abbrPrefix) !== "" && <span className="tvl-abbr">{text(c.abbrPrefix)}</span>}
            </li>
          ))}
        </ul>
      )}
      <PanelError message={state.error} />
    </div>
  );
}
