import { useEffect, useRef, useState } from "react";
import { invoke, request, shellLabel, type Answer, type ArgsOf } from "../../bridge/bridge";
import { base64Of, loadPicture, numberParam, pngOfFile, saveWithDialog } from "../../capture/picture";
import { AnswerState, NotAvailable } from "../../components/States";
import { useT } from "../../i18n/i18n";
import { parseHash } from "../../routes/routes";
import { PanelError, useAttempt } from "../PanelError";
import "../panels.css";
import "./pin.css";

export const COPIED_MS = 1500;

export interface PinParams {
  label: string;
  mode: "image" | "text";
  path: string;
  originalPath: string | null;
  width: number;
  height: number;
  x: number;
  y: number;
}

/** What the address says about the pin; the window's label comes from the shell when it tells it. */
export function pinParams(hash: string, label: string | null): PinParams {
  const query = parseHash(hash).query;
  const original = query.get("originalPath");
  return {
    label: label ?? `pin_${query.get("id") ?? ""}`,
    mode: query.get("mode") === "text" ? "text" : "image",
    path: query.get("path") ?? "",
    originalPath: original !== null && original !== "" ? original : null,
    width: numberParam(query, "width", 0),
    height: numberParam(query, "height", 0),
    x: numberParam(query, "x", 0),
    y: numberParam(query, "y", 0),
  };
}

/** The pin settings of the capture record; both are on unless switched off. */
export function pinSettings(record: unknown): { alwaysOnTop: boolean; showToolbarOnHover: boolean } {
  const pin = record !== null && typeof record === "object" ? (record as { pin?: Record<string, unknown> }).pin : undefined;
  return { alwaysOnTop: pin?.alwaysOnTop !== false, showToolbarOnHover: pin?.showToolbarOnHover !== false };
}

/** The editor opens on the picture before any annotation when the pin knows it. */
export function editorArgs(params: PinParams): ArgsOf<"create_editor_window"> {
  return { imagePath: params.originalPath ?? params.path, width: params.width, height: params.height, x: params.x, y: params.y };
}

export default function PinPage() {
  const t = useT();
  const [params] = useState(() => pinParams(window.location.hash, shellLabel()));
  const [content, setContent] = useState<Answer<string | null> | null>(null);
  const [onTop, setOnTop] = useState(true);
  const [hoverOnly, setHoverOnly] = useState(true);
  const [copied, setCopied] = useState(false);
  const { attempt, error, unavailable } = useAttempt();
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let live = true;
    void (async () => {
      const record = await request("get_capture_config");
      const settings = pinSettings(record.kind === "ok" ? record.value : null);
      if (!live) return;
      setHoverOnly(settings.showToolbarOnHover);
      setOnTop(settings.alwaysOnTop);
      // The back end opens every pin above other windows; the setting may say otherwise.
      if (!settings.alwaysOnTop) {
        const lowered = await request("set_pin_window_always_on_top", { label: params.label, alwaysOnTop: false });
        if (lowered.kind !== "ok") console.warn("[Pin] cannot lower the window:", lowered.kind === "error" ? lowered.message : lowered.command);
      }
    })();
    if (params.mode === "text") {
      void request("get_pin_text_content", { label: params.label }).then((a) => live && setContent(a));
    } else {
      void loadPicture(params.path).then((a) => live && setContent(a));
    }
    return () => {
      live = false;
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    };
  }, [params]);

  if (content?.kind !== "ok") return <AnswerState answer={content} />;
  if (unavailable !== null) return <NotAvailable command={unavailable} />;
  const text = params.mode === "text" ? (content.value ?? "") : null;
  const picture = params.mode === "image" ? content.value : null;

  const close = () => attempt(() => invoke("close_pin_window", { label: params.label }));
  const toggleOnTop = () =>
    attempt(async () => {
      await invoke("set_pin_window_always_on_top", { label: params.label, alwaysOnTop: !onTop });
      setOnTop(!onTop);
    });
  const copy = () =>
    attempt(async () => {
      if (text !== null) await invoke("set_clipboard_text", { text });
      else await invoke("copy_screenshot_to_clipboard", { base64: await pngOfFile(params.path) });
      setCopied(true);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    });
  const save = () =>
    attempt(async () => {
      const base64 = picture?.startsWith("data:image/png") ? base64Of(picture) : await pngOfFile(params.path);
      await saveWithDialog(base64, `pin_${Date.now()}.png`);
    });
  const edit = () =>
    attempt(async () => {
      await invoke("create_editor_window", editorArgs(params));
      await invoke("close_pin_window", { label: params.label });
    });

  return (
    <div
      className={`tvl-pin${hoverOnly ? " tvl-pin-hover" : ""}`}
      tabIndex={-1}
      onKeyDown={(e) => {
        if (e.key === "Escape") void close();
      }}
      onDoubleClick={() => void close()}
      onMouseDown={(e) => {
        // The pin has no frame: it is moved by dragging the picture itself.
        if (e.button !== 0 || (e.target as HTMLElement).closest("[role=toolbar]")) return;
        void request("plugin:window|start_dragging").then((a) => a.kind === "ok" || console.warn("[Pin] the window cannot be dragged"));
      }}
    >
      {text !== null ? (
        <pre className="tvl-panel tvl-pin-text">{text}</pre>
      ) : picture ? (
        <img className="tvl-pin-image" src={picture} alt={t("pin.picture")} width={params.width || undefined} height={params.height || undefined} />
      ) : (
        <p className="tvl-panel-error" role="alert">
          {t("pin.missing")}
        </p>
      )}
      <div className="tvl-pin-toolbar" role="toolbar" aria-label={t("pin.tools")}>
        <button type="button" aria-pressed={onTop} onClick={() => void toggleOnTop()}>
          {t("pin.onTop")}
        </button>
        <button type="button" onClick={() => void copy()}>
          {copied ? t("pin.copied") : t("pin.copy")}
        </button>
        {text === null && (
          <>
            <button type="button" onClick={() => void save()}>
              {t("pin.save")}
            </button>
            <button type="button" onClick={() => void edit()}>
              {t("pin.edit")}
            </button>
          </>
        )}
        <button type="button" onClick={() => void close()}>
          {t("pin.close")}
        </button>
      </div>
      <PanelError message={error} />
    </div>
  );
}
