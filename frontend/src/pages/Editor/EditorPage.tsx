import { useCallback, useEffect, useState } from "react";
import { invoke, listen, request, shellLabel, type Answer } from "../../bridge/bridge";
import { base64Of, loadPicture, saveWithDialog } from "../../capture/picture";
import { AnnotationLayer, AnnotationToolbar, DEFAULT_PEN, type Pen } from "../../capture/AnnotationLayer";
import { current, emptyHistory, paintShapes, type History, type Shape } from "../../capture/annotations";
import { AnswerState, NotAvailable } from "../../components/States";
import { useT } from "../../i18n/i18n";
import { writeLocal } from "../../storage/local";
import { PanelError, useAttempt } from "../PanelError";
import {
  editorParams,
  eventPath,
  exportName,
  gifExportArgs,
  gifExportPrefs,
  GIF_FORMATS,
  IMAGE_FORMATS,
  MIME,
  recentFiles,
  rememberFile,
  SCALES,
  trimRange,
  waitingOutcome,
  WAIT_POLL_MS,
  type EditorParams,
  type GifExportPrefs,
  type ImageFormat,
  type Waiting,
} from "./editor";
import { BackgroundTool } from "./BackgroundTool";
import { GifFrameStrip } from "./GifFrameStrip";
import { backgroundLayout, keepLastSettings, lastSettings, paintBackground, type BackgroundSettings } from "./background";
import "../panels.css";
import "./editor.css";

/**
 * The picture with its drawings (and its background, when the tool is on)
 * at a scale in a format, as base64; a PNG at full size with nothing added
 * is the file itself.
 */
export async function renderPicture(
  src: string,
  scale: number,
  format: ImageFormat,
  shapes: readonly Shape[] = [],
  background: BackgroundSettings | null = null,
): Promise<string> {
  const framed = background?.enabled ? background : null;
  if (scale === 100 && format === "png" && shapes.length === 0 && !framed && src.startsWith("data:image/png")) return base64Of(src);
  const image = new Image();
  image.src = src;
  await image.decode();
  const [width, height] = [image.naturalWidth, image.naturalHeight];
  const layout = framed ? backgroundLayout(width, height, framed) : { width, height };
  const k = scale / 100;
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(layout.width * k));
  canvas.height = Math.max(1, Math.round(layout.height * k));
  const context = canvas.getContext("2d");
  if (!context) throw new Error("the picture cannot be drawn in this window");
  if (framed) {
    // The picture with its drawings first, then set on its background.
    const inner = document.createElement("canvas");
    inner.width = width;
    inner.height = height;
    const innerContext = inner.getContext("2d");
    if (!innerContext) throw new Error("the picture cannot be drawn in this window");
    innerContext.drawImage(image, 0, 0);
    paintShapes(innerContext, shapes, { x: 0, y: 0 }, 1);
    context.scale(k, k);
    paintBackground(context, inner, framed, backgroundLayout(width, height, framed));
  } else {
    if (format === "jpeg") {
      // JPEG has no transparency: what was see-through becomes white, not black.
      context.fillStyle = "#ffffff";
      context.fillRect(0, 0, canvas.width, canvas.height);
    }
    context.drawImage(image, 0, 0, canvas.width, canvas.height);
    paintShapes(context, shapes, { x: 0, y: 0 }, k);
  }
  return base64Of(canvas.toDataURL(MIME[format], 0.92));
}

/** A recording still being encoded, or a scrolling capture still being stitched. */
function WaitingView({ params, onReady, close }: { params: EditorParams; onReady: () => void; close: () => void }) {
  const t = useT();
  const [waiting, setWaiting] = useState<Waiting>({ state: "waiting", done: 0, total: 0 });
  const [unavailable, setUnavailable] = useState<string | null>(null);
  const { attempt, error } = useAttempt();

  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const settle = (next: Waiting) => {
      if (!live) return;
      setWaiting(next);
      if (next.state === "ready") onReady();
    };
    // Events name the file they are about: other editors wait for theirs.
    const mine = (payload: unknown) => {
      const path = eventPath(payload);
      return path === null || path === params.path;
    };
    const stops = [
      listen(params.kind === "gif" ? "recording-encoding-ready" : "scroll-stitch-ready", (p) => mine(p) && settle({ state: "ready" })),
      listen("recording-encoding-failed", (p) => params.kind === "gif" && mine(p) && settle({ state: "failed" })),
    ];
    // The event may have gone out before this page listened: the status says it too.
    const poll = async () => {
      const status: Answer<unknown> =
        params.kind === "gif"
          ? await request("get_recording_encoding_status", { path: params.path })
          : await request("get_scroll_stitching_status", { path: params.path });
      if (!live) return;
      if (status.kind === "not-available") return setUnavailable(status.command);
      if (status.kind === "ok") {
        const next = waitingOutcome(params.kind, status.value);
        settle(next);
        if (next.state !== "waiting") return;
      }
      timer = setTimeout(() => void poll(), WAIT_POLL_MS);
    };
    void poll();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
      stops.forEach((stop) => stop());
    };
  }, [params, onReady]);

  if (unavailable !== null) return <NotAvailable command={unavailable} />;
  const cancel = () =>
    attempt(async () => {
      await invoke("cancel_recording_encoding", { path: params.path });
      close();
    });
  return (
    <div className="tvl-panel tvl-editor-waiting" role="status">
      {waiting.state === "failed" ? (
        <p className="tvl-panel-error">{t(params.kind === "gif" ? "editor.encodingFailed" : "editor.stitchingFailed")}</p>
      ) : (
        <p>
          {params.kind === "gif"
            ? waiting.state === "waiting" && waiting.total > 0
              ? t("editor.encodingProgress", { done: waiting.done, total: waiting.total })
              : t("editor.encoding")
            : t("editor.stitching")}
        </p>
      )}
      <div className="tvl-panel-actions">
        {params.kind === "gif" && waiting.state === "waiting" && (
          <button type="button" onClick={() => void cancel()}>
            {t("editor.cancelEncoding")}
          </button>
        )}
        <button type="button" onClick={close}>
          {t("editor.close")}
        </button>
      </div>
      <PanelError message={error} />
    </div>
  );
}

function RecentFiles({ kind, open }: { kind: EditorParams["kind"]; open: (path: string) => void }) {
  const t = useT();
  const files = recentFiles(kind);
  if (files.length === 0) return null;
  return (
    <details className="tvl-editor-recent">
      <summary>{t("editor.recent")}</summary>
      <ul className="tvl-list">
        {files.map((path) => (
          <li key={path}>
            <button type="button" onClick={() => open(path)}>
              {path}
            </button>
          </li>
        ))}
      </ul>
    </details>
  );
}

/** What a GIF is: its play time and its size on disk; trimming keeps a part of it. */
function GifInfo({ path, attempt, replace }: { path: string; attempt: (body: () => Promise<unknown>) => Promise<void>; replace: (path: string) => void }) {
  const [duration, setDuration] = useState<Answer<number> | null>(null);
  const [size, setSize] = useState<Answer<number> | null>(null);
  useEffect(() => {
    let live = true;
    void request("get_gif_duration", { inputPath: path }).then((a) => live && setDuration(a));
    void request("get_file_size", { path }).then((a) => live && setSize(a));
    return () => {
      live = false;
    };
  }, [path]);
  return (
    <>
      <GifFacts duration={duration} size={size} />
      {duration?.kind === "ok" && <GifTrim path={path} duration={duration.value} attempt={attempt} replace={replace} />}
    </>
  );
}

function GifTrim({ path, duration, attempt, replace }: { path: string; duration: number; attempt: (body: () => Promise<unknown>) => Promise<void>; replace: (path: string) => void }) {
  const t = useT();
  const [start, setStart] = useState("0");
  const [end, setEnd] = useState(() => duration.toFixed(2));
  const [invalid, setInvalid] = useState<string | null>(null);
  const trim = () => {
    const range = trimRange(start, end, duration);
    if ("invalid" in range) return setInvalid(range.invalid);
    setInvalid(null);
    void attempt(async () => {
      const req = { inputPath: path, startTimeSec: range.start, endTimeSec: range.end, scalePercent: null, outputFps: null, quality: null, outputPath: null };
      // The trim is a new file: the editor goes on with it.
      const answer: unknown = await invoke("trim_gif", { req });
      const written = answer !== null && typeof answer === "object" ? (answer as { path?: unknown }).path : undefined;
      if (typeof written === "string") replace(written);
    });
  };
  return (
    <fieldset className="tvl-editor-export">
      <legend>{t("editor.trim")}</legend>
      <input type="number" step="0.1" min={0} aria-label={t("editor.trimStart")} value={start} onChange={(e) => setStart(e.target.value)} />
      <input type="number" step="0.1" min={0} aria-label={t("editor.trimEnd")} value={end} onChange={(e) => setEnd(e.target.value)} />
      <button type="button" onClick={trim}>
        {t("editor.trimButton")}
      </button>
      {invalid !== null && (
        <p className="tvl-panel-error" role="alert">
          {t(invalid)}
        </p>
      )}
    </fieldset>
  );
}

function GifFacts({ duration, size }: { duration: Answer<number> | null; size: Answer<number> | null }) {
  const t = useT();
  return (
    <dl className="tvl-editor-info" aria-label={t("editor.info")}>
      <dt>{t("editor.duration")}</dt>
      <dd>{duration?.kind === "ok" ? t("editor.seconds", { n: duration.value.toFixed(1) }) : "–"}</dd>
      <dt>{t("editor.size")}</dt>
      <dd>{size?.kind === "ok" ? t("editor.kib", { n: Math.ceil(size.value / 1024) }) : "–"}</dd>
    </dl>
  );
}

/** Exporting a GIF in another format, size or frame rate; the choices are kept for next time. */
function GifExport({ path, attempt }: { path: string; attempt: (body: () => Promise<unknown>) => Promise<void> }) {
  const t = useT();
  const [prefs, setPrefs] = useState<GifExportPrefs>(gifExportPrefs);
  const [ffmpeg, setFfmpeg] = useState(false);
  const [written, setWritten] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  useEffect(() => {
    let live = true;
    void request("check_ffmpeg_available").then((a) => live && setFfmpeg(a.kind === "ok" && a.value === true));
    return () => {
      live = false;
    };
  }, []);
  const change = (next: Partial<GifExportPrefs>) => {
    const merged = { ...prefs, ...next };
    setPrefs(merged);
    writeLocal("tavrel-gif-export-prefs", merged);
  };
  // MP4 needs the ffmpeg program; without it the choice is not offered.
  const format = prefs.format === "mp4" && !ffmpeg ? "gif" : prefs.format;
  const exportIt = () =>
    attempt(async () => {
      setWritten(null);
      const outputPath = await invoke("show_save_dialog_gif_export", { defaultName: exportName(new Date(), format), format });
      if (typeof outputPath !== "string" || outputPath === "") return;
      // Until the file is written or refused (a place outside the home and
      // the captures folder is), the export says it is under way.
      setExporting(true);
      try {
        await invoke("export_gif_as", gifExportArgs(path, outputPath, { ...prefs, format }));
      } finally {
        setExporting(false);
      }
      setWritten(outputPath);
    });
  return (
    <fieldset className="tvl-editor-export">
      <legend>{t("editor.export")}</legend>
      <select aria-label={t("editor.format")} value={format} onChange={(e) => change({ format: e.target.value as GifExportPrefs["format"] })}>
        {GIF_FORMATS.filter((f) => f !== "mp4" || ffmpeg).map((f) => (
          <option key={f} value={f}>
            {f.toUpperCase()}
          </option>
        ))}
      </select>
      <select aria-label={t("editor.scale")} value={prefs.scalePercent} onChange={(e) => change({ scalePercent: Number(e.target.value) })}>
        {SCALES.map((s) => (
          <option key={s} value={s}>
            {s} %
          </option>
        ))}
      </select>
      <input
        type="number"
        aria-label={t("editor.fps")}
        min={1}
        max={60}
        placeholder={t("editor.fpsAsRecorded")}
        value={prefs.outputFps ?? ""}
        onChange={(e) => {
          const n = Number(e.target.value);
          change({ outputFps: e.target.value === "" || !(n >= 1 && n <= 60) ? null : Math.round(n) });
        }}
      />
      <button type="button" disabled={exporting} onClick={() => void exportIt()}>
        {t("editor.exportButton")}
      </button>
      {exporting && <p role="status">{t("editor.exporting")}</p>}
      {written !== null && <p role="status">{t("editor.saved", { path: written })}</p>}
    </fieldset>
  );
}

/** A picture or GIF ready to work on. */
function WorkView({ params, open, close }: { params: EditorParams; open: (path: string) => void; close: () => void }) {
  const t = useT();
  const [picture, setPicture] = useState<Answer<string | null> | null>(null);
  const [scale, setScale] = useState(100);
  const [format, setFormat] = useState<ImageFormat>("png");
  const [notice, setNotice] = useState<string | null>(null);
  const [drawing, setDrawing] = useState<History>(emptyHistory);
  const [pen, setPen] = useState<Pen>(DEFAULT_PEN);
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  const [background, setBackground] = useState<BackgroundSettings>(lastSettings);
  const { attempt, error, unavailable } = useAttempt();

  useEffect(() => {
    let live = true;
    setPicture(null);
    setDrawing(emptyHistory());
    setSize(null);
    if (params.path === "") {
      setPicture({ kind: "ok", value: null });
      return;
    }
    rememberFile(params.kind, params.path);
    void loadPicture(params.path).then((a) => live && setPicture(a));
    return () => {
      live = false;
    };
  }, [params]);

  if (picture?.kind !== "ok") return <AnswerState answer={picture} />;
  if (unavailable !== null) return <NotAvailable command={unavailable} />;
  const src = picture.value;
  const shapes = current(drawing);

  const choose = () =>
    attempt(async () => {
      const path = await invoke("show_open_image_dialog");
      if (typeof path === "string" && path !== "") open(path);
    });
  const copy = () =>
    attempt(async () => {
      await invoke("copy_screenshot_to_clipboard", { base64: await renderPicture(src!, 100, "png", shapes, background) });
      setNotice(t("editor.copied"));
    });
  const save = () =>
    attempt(async () => {
      const written = await saveWithDialog(await renderPicture(src!, scale, format, shapes, background), exportName(new Date(), format));
      setNotice(written === null ? null : t("editor.saved", { path: written }));
    });
  const pin = () =>
    attempt(() =>
      invoke("create_pin_window", { imagePath: params.path, width: params.width, height: params.height, x: params.x, y: params.y, originalPath: null }),
    );

  return (
    <div className="tvl-panel tvl-editor">
      <div className="tvl-editor-toolbar" role="toolbar" aria-label={t("editor.tools")}>
        <button type="button" onClick={() => void choose()}>
          {t("editor.open")}
        </button>
        {src !== null && params.kind === "image" && (
          <>
            <select aria-label={t("editor.scale")} value={scale} onChange={(e) => setScale(Number(e.target.value))}>
              {SCALES.map((s) => (
                <option key={s} value={s}>
                  {s} %
                </option>
              ))}
            </select>
            <select aria-label={t("editor.format")} value={format} onChange={(e) => setFormat(e.target.value as ImageFormat)}>
              {IMAGE_FORMATS.map((f) => (
                <option key={f} value={f}>
                  {f.toUpperCase()}
                </option>
              ))}
            </select>
            <button type="button" onClick={() => void save()}>
              {t("editor.save")}
            </button>
            <button type="button" onClick={() => void copy()}>
              {t("editor.copy")}
            </button>
            <button type="button" onClick={() => void pin()}>
              {t("editor.pin")}
            </button>
          </>
        )}
        <button type="button" onClick={close}>
          {t("editor.close")}
        </button>
      </div>
      <PanelError message={error} />
      {notice !== null && error === null && <p role="status">{notice}</p>}
      {src === null ? (
        <p className="tvl-empty">{t(params.path === "" ? "editor.noPicture" : "editor.unreadable")}</p>
      ) : (
        <div
          className="tvl-editor-canvas"
          data-background={background.enabled && params.kind === "image" ? "on" : "off"}
          style={
            background.enabled && params.kind === "image"
              ? { background: background.color, padding: background.padding, ["--tvl-editor-radius" as string]: `${background.radius}px` }
              : undefined
          }
        >
          <img
            className="tvl-editor-picture"
            src={src}
            alt={t("editor.picture")}
            onLoad={(e) => setSize({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })}
          />
          {params.kind === "image" && (size ?? (params.width > 0 ? params : null)) && (
            <AnnotationLayer
              box={{ x: 0, y: 0, width: (size ?? params).width, height: (size ?? params).height }}
              pen={pen}
              history={drawing}
              setHistory={setDrawing}
              style={background.enabled ? { inset: background.padding } : { inset: 0 }}
            />
          )}
        </div>
      )}
      {src !== null && params.kind === "image" && (
        <>
          <AnnotationToolbar pen={pen} setPen={setPen} history={drawing} setHistory={setDrawing} />
          <BackgroundTool
            settings={background}
            change={(next) => {
              setBackground(next);
              keepLastSettings(next);
            }}
          />
        </>
      )}
      {params.kind === "gif" && src !== null && (
        <>
          <GifFrameStrip path={params.path} src={src} attempt={attempt} replace={open} />
          <GifInfo path={params.path} attempt={attempt} replace={open} />
          <GifExport path={params.path} attempt={attempt} />
        </>
      )}
      <RecentFiles kind={params.kind} open={open} />
    </div>
  );
}

export default function EditorPage() {
  const [params, setParams] = useState(() => editorParams(window.location.hash, shellLabel()));
  const [ready, setReady] = useState(!params.pending);
  const [closeError, setCloseError] = useState<Answer<unknown> | null>(null);
  const onReady = useCallback(() => setReady(true), []);

  const close = () =>
    void request("close_editor_window", { label: params.label }).then((a) => setCloseError(a.kind === "ok" ? null : a));
  const open = (path: string) => {
    const kind = path.toLowerCase().endsWith(".gif") ? "gif" : "image";
    setParams((p) => ({ ...p, path, kind, width: 0, height: 0, pending: false }));
    setReady(true);
  };

  return (
    <>
      {ready ? <WorkView params={params} open={open} close={close} /> : <WaitingView params={params} onReady={onReady} close={close} />}
      {closeError && <AnswerState answer={closeError} />}
    </>
  );
}
