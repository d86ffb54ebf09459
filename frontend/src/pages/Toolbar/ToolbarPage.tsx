import { useEffect, useState } from "react";
import { listen } from "../../bridge/bridge";
import { setWindowSize } from "./api";
import { useT } from "../../i18n/i18n";
import "../panels.css";

export const PILL_HEIGHT = 50;

/** The pill's width for the text typed so far: 18 px a character and 30 px for the logo and ends. */
export function pillWidth(text: string): number {
  return Array.from(text).length * 18 + 30;
}

/** The abbreviation typed so far, in a pill beside the logo; the window follows the pill's size. */
export default function ToolbarPage() {
  const t = useT();
  const [text, setText] = useState("");
  useEffect(
    () =>
      listen<unknown>("toolbar-code", (payload) => {
        const next = typeof payload === "string" ? payload : "";
        setText(next);
        setWindowSize(pillWidth(next), PILL_HEIGHT).catch((e) =>
          console.warn("[Toolbar] Resize failed:", (e as Error).message),
        );
      }),
    [],
  );
  return (
    <div className="tvl-panel tvl-pill" role="status" aria-label={t("toolbar.logo")}>
      <svg width="18" height="18" viewBox="0 0 18 18" aria-hidden="true">
        <circle cx="9" cy="9" r="9" fill="var(--tvl-color-primary, #4a5bbf)" />
        <path d="M5 5h8v2h-3v7H8V7H5z" fill="#fff" />
      </svg>
      {text !== "" && <span className="tvl-pill-text">{text}</span>}
    </div>
  );
}
