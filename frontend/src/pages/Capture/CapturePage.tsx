import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { invoke, listen, request, type Answer } from "../../bridge/bridge";
import { base64Of, regionBetween, type Region } from "../../capture/picture";
import { AnnotationLayer, AnnotationToolbar, DEFAULT_PEN, type Pen } from "../../capture/AnnotationLayer";
import { current, emptyHistory, paintShapes, type History, type Shape } from "../../capture/annotations";
import { useBackgroundTiming, type FetchMarks } from "../../capture/backgroundTiming";
import { ColourPicker } from "../../capture/ColourPicker";
import { hasEffects, withEffects, type EffectSettings } from "../../capture/effects";
import { EffectsControls, useCaptureEffects } from "../../capture/EffectsControls";
import { useWindowList } from "../../capture/windowList";
import { AnswerState, NotAvailable } from "../../components/States";
import { useT } from "../../i18n/i18n";
import { useGlobal } from "../../settings/GlobalConfig";
import { ocrModelConfig } from "../../settings/ocrModel";
import { PanelError, useAttempt } from "../PanelError";
import { clipboardImage, HandedImageRefused, handedImage, pinHandedImage, type HandedImage } from "./pastedImage";
import {
  adjustRegion,
  backgroundSharedNotice,
  CAPTURE_MODES,
  HANDLES,
  type Handle,
  defaultImageHost,
  deliverText,
  fetchBackground,
  ocrResultMode,
  recogniseText,
  scrollPreviewUrl,
  SUSPICIOUS_FRAME_MS,
  type ScrollStatus,
  finishRecording,
  followRecording,
  followSuspended,
  formatOf,
  hintShown,
  openInEditor,
  pinSelection,
  quickCopy,
  recordingOptions,
  saveCapture,
  scrollShape,
  showsBackground,
  stopRecording,
  toolsPlace,
  type BackgroundEvent,
  type CaptureMode,
  type Interaction,
  type OverlayShape,
  type Pixels,
  type RecordingStatus,
  type ShownBackground,
  windowAt,
  WHOLE_OVERLAY,
} from "./capture";
import "../panels.css";
import "./capture.css";

type Point = { x: number; y: number };
type CaptureConfig = Record<string, unknown> & { gif?: Record<string, unknown> };

const MIN_SELECTION = 4;
const nextFrame = () => new Promise<void>((r) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => r()) : setTimeout(r, 16)));

/** Paints the monitor image; a window without a 2D canvas shows the desktop through instead. */
function paint(canvas: HTMLCanvasElement | null, pixels: Pixels): void {
  if (!canvas) return;
  canvas.width = pixels.width;
  canvas.height = pixels.height;
  const context = canvas.getContext("2d");
  if (!context) return;
  // A view of the pixels, not a copy: a 5K monitor's are 59 MB.
  const clamped = new Uint8ClampedArray(pixels.rgba.buffer, pixels.rgba.byteOffset, pixels.width * pixels.height * 4);
  context.putImageData(new ImageData(clamped, pixels.width, pixels.height), 0, 0);
}

/** The selection cut from the monitor image with the drawings (and the effects) over it, as a PNG. */
function renderSelection(canvas: HTMLCanvasElement | null, region: Region, scale: number, shapes: readonly Shape[], effects: EffectSettings | null): string {
  const context = canvas?.getContext("2d");
  if (!canvas || !context) throw new Error("the monitor image is not shown yet");
  const out = document.createElement("canvas");
  out.width = Math.max(1, Math.round(region.width * scale));
  out.height = Math.max(1, Math.round(region.height * scale));
  const target = out.getContext("2d");
  if (!target) throw new Error("the selection cannot be drawn in this window");
  target.drawImage(canvas, region.x * scale, region.y * scale, out.width, out.height, 0, 0, out.width, out.height);
  paintShapes(target, shapes, { x: region.x, y: region.y }, scale);
  return base64Of((effects ? withEffects(out, effects, scale) : out).toDataURL("image/png"));
}

export default function CapturePage() {
  const t = useT();
  const [gate, setGate] = useState<Answer<unknown> | null>(null);
  const [mode, setMode] = useState<CaptureMode>("region");
  const [state, setState] = useState<Interaction>("selecting");
  const [start, setStart] = useState<Point | null>(null);
  const [end, setEnd] = useState<Point | null>(null);
  const [recording, setRecording] = useState<RecordingStatus | null>(null);
  const [countdown, setCountdown] = useState<number | null>(null);
  const [scrollAuto, setScrollAuto] = useState(false);
  const [scrollStatus, setScrollStatus] = useState<ScrollStatus | null>(null);
  const [scrollPreview, setScrollPreview] = useState<string | null>(null);
  const [suspicious, setSuspicious] = useState<number | null>(null);
  const [contentRegion, setContentRegion] = useState<Region | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [hovered, setHovered] = useState<{ windowId: number; rect: Region } | null>(null);
  const [windowId, setWindowId] = useState<number | null>(null);
  const { attempt, error, setError, unavailable } = useAttempt();
  const { config: appConfig, getConfig } = useGlobal();
  const [recognised, setRecognised] = useState<string | null>(null);
  const [drawing, setDrawing] = useState<History>(emptyHistory);
  const [pen, setPen] = useState<Pen>(DEFAULT_PEN);
  const [effects, changeEffects] = useCaptureEffects();
  const timedBackground = useBackgroundTiming();
  /** Tells the back end of each monitor image shown from its memory. */
  const [sharedNotice] = useState(backgroundSharedNotice);
  const backgroundShown = useCallback(
    (e: BackgroundEvent, fetched?: FetchMarks) => {
      timedBackground(e, fetched);
      sharedNotice(e);
    },
    [sharedNotice, timedBackground],
  );
  /** A monitor image is painted: the capture is up, not put away for the next one. */
  const [imageShown, setImageShown] = useState(false);
  /** Counts the scrolling preview's drawings: its size is known once it has drawn. */
  const [, setPreviewDrawn] = useState(0);

  const config = useRef<CaptureConfig>({});
  /** Where the drag in progress began; a ref, since the pointer moves faster than the page renders. */
  const dragFrom = useRef<Point | null>(null);
  /** The handle being dragged while the selection is adjusted, where the drag began, and the selection then. */
  const adjusting = useRef<{ handle: Handle; from: Point; region: Region } | null>(null);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  /** An image that arrived before the overlay drew its canvas, painted when it does. */
  const unpainted = useRef<{ pixels: Pixels; event: BackgroundEvent; fetched: FetchMarks } | null>(null);
  const shown = useRef<ShownBackground | null>(null);
  const generation = useRef(0);
  const scale = useRef(1);
  const sentSuspended = useRef(false);
  const recordingLive = useRef(false);
  const recordingStarted = useRef(false);
  const root = useRef<HTMLDivElement | null>(null);
  /** The overlay's shape sent last, as text; null: it is whole. */
  const shapeSent = useRef<string | null>(null);
  const stateRef = useRef(state);
  stateRef.current = state;

  const region = start && end ? regionBetween(start, end) : null;

  // The back end may send the monitor image before the overlay's first
  // answers let it draw: the image waits for the canvas.
  const canvasRef = useCallback(
    (element: HTMLCanvasElement | null) => {
      canvas.current = element;
      const waiting = unpainted.current;
      if (element === null || waiting === null) return;
      unpainted.current = null;
      paint(element, waiting.pixels);
      setImageShown(true);
      backgroundShown(waiting.event, waiting.fetched);
    },
    [backgroundShown],
  );

  const reloadSettings = useCallback(async () => {
    const answer = await request("get_capture_config");
    if (answer.kind === "ok" && answer.value && typeof answer.value === "object") config.current = answer.value;
    return answer;
  }, []);

  const resetSession = useCallback(() => {
    setStart(null);
    setEnd(null);
    dragFrom.current = null;
    setHovered(null);
    setWindowId(null);
    setRecognised(null);
    setScrollStatus(null);
    setScrollPreview(null);
    setContentRegion(null);
    setDrawing(emptyHistory());
    setPen((p) => ({ ...p, tool: "select" }));
    setState("selecting");
    setNotice(null);
    setError(null);
  }, [setError]);

  const switchMode = useCallback(
    (next: CaptureMode) => {
      setMode(next);
      resetSession();
    },
    [resetSession],
  );

  /** GIF mode starts on the region recorded last, when there is one. */
  const enterGif = useCallback(async () => {
    switchMode("gif");
    const last = await request("get_last_gif_region");
    if (last.kind === "ok" && last.value && last.value.width > 0 && last.value.height > 0) {
      const r = last.value;
      setStart({ x: r.x, y: r.y });
      setEnd({ x: r.x + r.width, y: r.y + r.height });
      setState("adjusting");
    }
  }, [switchMode]);

  const sendShape = useCallback((shape: OverlayShape) => {
    const text = shape === WHOLE_OVERLAY ? null : JSON.stringify(shape);
    if (text === shapeSent.current) return;
    shapeSent.current = text;
    void request("plugin:window|set_shape", shape).then((answer) => {
      if (answer.kind !== "ok") console.warn("[Capture] the overlay could not be opened over the region");
    });
  }, []);
  /** The overlay open over `r`, with its controls as they are drawn now. */
  const shapeOver = useCallback((r: Region) => {
    const controls = Array.from(root.current?.querySelectorAll<HTMLElement>("[data-capture-ui]") ?? []);
    const box = (e: Element) => {
      const b = e.getBoundingClientRect();
      return { x: b.left, y: b.top, width: b.width, height: b.height };
    };
    const clickable = controls.filter((e) => e.tagName !== "IMG");
    return scrollShape(r, controls.map(box), clickable.map(box));
  }, []);

  const close = useCallback((restore: boolean) => attempt(() => invoke("close_capture_window", { restore })), [attempt]);

  const stop = useCallback(
    () =>
      attempt(async () => {
        recordingLive.current = false;
        // Stopped during the countdown: nothing was recorded yet.
        if (recordingStarted.current) await stopRecording();
        recordingStarted.current = false;
        setRecording(null);
        setCountdown(null);
        setState("selecting");
      }),
    [attempt],
  );

  const escape = useCallback(() => {
    if (stateRef.current === "recording") return void stop();
    resetSession();
    void close(true);
  }, [close, resetSession, stop]);

  // The back end's word on the session: images, resets, tray actions.
  useEffect(() => {
    let live = true;
    void (async () => {
      const settings = await reloadSettings();
      const pending = await request("get_and_clear_pending_gif_open");
      if (!live) return;
      // A build without recordings has no GIF waiting: the overlay is the
      // capture's, open as long as the capture's settings are there.
      setGate(pending.kind === "not-available" ? settings : pending);
      if (pending.kind === "ok" && pending.value === true) await enterGif();
    })();
    const showBackground = async (e: BackgroundEvent) => {
      if (!showsBackground(shown.current, generation.current, e)) return;
      if (typeof e.followGeneration === "number") generation.current = e.followGeneration;
      shown.current = { path: e.path ?? "", format: formatOf(e), token: e.token ?? null };
      scale.current = typeof e.scale === "number" && e.scale > 0 ? e.scale : 1;
      try {
        const pixels = await fetchBackground(e);
        const fetched = { way: pixels.way, at: Date.now() };
        if (live && shown.current?.path === (e.path ?? "")) {
          if (canvas.current === null) {
            unpainted.current = { pixels, event: e, fetched };
          } else {
            unpainted.current = null;
            paint(canvas.current, pixels);
            setImageShown(true);
            backgroundShown(e, fetched);
          }
        }
      } catch (error) {
        console.error("[Capture] Failed to load background:", (error as Error).message);
      }
    };
    const reset = (payload: { clearBackground?: boolean; followGeneration?: number } | null) => {
      if (recordingLive.current) return;
      void reloadSettings();
      resetSession();
      if (payload?.clearBackground !== false) {
        shown.current = null;
        setImageShown(false);
        unpainted.current = null;
        if (typeof payload?.followGeneration === "number") generation.current = payload.followGeneration;
        canvas.current?.getContext("2d")?.clearRect(0, 0, canvas.current.width, canvas.current.height);
      }
    };
    const stops = [
      listen<BackgroundEvent>("capture-background-ready", (e) => void showBackground(e ?? {})),
      listen<{ clearBackground?: boolean; followGeneration?: number } | null>("capture-session-reset", reset),
      listen("capture-reset", () => reset({ clearBackground: true })),
      listen<CaptureConfig | null>("capture-config:changed", (record) => {
        if (record && typeof record === "object") config.current = record;
        else void reloadSettings();
      }),
      listen("capture-escape-pressed", () => escape()),
      listen("open-for-gif", () => void enterGif()),
      listen("tray-start-gif", () => void enterGif()),
      listen("tray-start-region", () => switchMode("region")),
      listen("tray-start-window", () => switchMode("window")),
      listen("tray-start-scroll", () => switchMode("scroll")),
      listen("tray-recording-toggle-pause", () => void request("toggle_gif_recording_pause").then((a) => a.kind === "ok" && setRecording(a.value))),
      listen("tray-recording-stop", () => void stop()),
      listen("tray-recording-cancel", () => {
        recordingLive.current = false;
        recordingStarted.current = false;
        void request("cancel_gif_recording").then(() => close(true));
      }),
      listen<{ editor_label?: string } | null>("gif-stopped-by-hotkey", (result) => {
        recordingLive.current = false;
        recordingStarted.current = false;
        setRecording(null);
        void finishRecording(result?.editor_label).catch((e) => console.warn("[Capture] closing after the hot key's stop failed:", (e as Error).message));
      }),
      listen<string>("gif-stopped-by-hotkey-error", (message) => {
        recordingLive.current = false;
        recordingStarted.current = false;
        setRecording(null);
        setState("selecting");
        setError(typeof message === "string" ? message : t("capture.recordingFailed"));
        void request("plugin:window|set_ignore_cursor_events", { value: false });
      }),
      // The back end's own frame limit (3,600 frames when the settings set
      // none) ends the recording as the overlay's does.
      listen("gif-recording-max-frames", () => {
        if (recordingStarted.current && recordingLive.current) void stop();
      }),
      // A frame could not be written: nothing of the recording is kept, the
      // person reads why and may try again over the same region.
      listen<string>("gif-recording-failed", (reason) => {
        if (!recordingStarted.current) return;
        recordingLive.current = false;
        recordingStarted.current = false;
        setRecording(null);
        setState("selecting");
        setError(t("capture.frameNotWritten", { reason: typeof reason === "string" ? reason : "" }));
        void request("cancel_gif_recording");
        void request("plugin:window|set_ignore_cursor_events", { value: false });
      }),
      listen<string>("scroll-capture-error", (message) => {
        setState("selecting");
        setError(typeof message === "string" ? message : t("capture.scrollFailed"));
      }),
      listen("scroll-capture-editor-opened", () => {
        setState("selecting");
        setTimeout(() => void close(false), 120);
      }),
      listen<{ reason?: string }>("scroll-capture-auto-paused", (p) => {
        setScrollAuto(false);
        if (p?.reason !== "user") setNotice(t(p?.reason === "mismatch" ? "capture.autoPausedMismatch" : "capture.autoPaused"));
      }),
      listen("scroll-capture-limit", () => setNotice(t("capture.scrollLimit"))),
      listen<ScrollStatus>("scroll-capture-status", (status) => status && setScrollStatus(status)),
      listen<unknown>("scroll-capture-preview", (payload) => setScrollPreview(scrollPreviewUrl(payload))),
      listen<{ frame_index?: number }>("scroll-capture-suspicious-frame", (payload) => {
        const frame = typeof payload?.frame_index === "number" ? payload.frame_index : 0;
        setSuspicious(frame);
        setTimeout(() => setSuspicious((shown) => (shown === frame ? null : shown)), SUSPICIOUS_FRAME_MS);
      }),
      listen<{ content_region?: Region }>("scroll-capture-scrollbars-detected", (payload) => {
        const r = payload?.content_region;
        if (r && r.width > 0 && r.height > 0) setContentRegion(r);
      }),
    ];
    return () => {
      live = false;
      recordingLive.current = false;
      stops.forEach((s) => s());
    };
  }, [backgroundShown, close, enterGif, escape, reloadSettings, resetSession, setError, stop, switchMode, t]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        escape();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [escape]);

  // A picture pasted onto the overlay, or dropped on it, is pinned; not
  // while a recording or a scrolling capture runs, and not into a text
  // being typed.
  const pinHanded = useCallback(
    (image: HandedImage) =>
      attempt(async () => {
        try {
          await pinHandedImage(image, { width: window.innerWidth, height: window.innerHeight }, window.devicePixelRatio || 1);
        } catch (e) {
          if (!(e instanceof HandedImageRefused)) throw e;
          setError(t(e.reason === "not-png" ? "capture.pasteNotPng" : "capture.notAPicture"));
        }
      }),
    [attempt, setError, t],
  );
  const takesImages = () => stateRef.current === "selecting" || stateRef.current === "adjusting";
  const takeHanded = useCallback(
    (data: DataTransfer | null, event: Event, orClipboard = false) => {
      if (!takesImages()) return;
      const image = handedImage(data);
      event.preventDefault();
      if (image !== null) return void pinHanded(image);
      // The engine withholds copied files and images from a paste.
      if (!orClipboard) return;
      void clipboardImage().then((held) => {
        if (held !== null && takesImages()) void pinHanded(held);
      });
    },
    [pinHanded],
  );
  useEffect(() => {
    const onPaste = (e: ClipboardEvent) => {
      if (e.target instanceof HTMLInputElement || e.target instanceof HTMLTextAreaElement) return;
      takeHanded(e.clipboardData, e, true);
    };
    window.addEventListener("paste", onPaste);
    return () => window.removeEventListener("paste", onPaste);
  }, [takeHanded]);

  // The monitor follows the pointer only while the user is still choosing; sent on change only.
  useEffect(() => {
    const suspended = followSuspended(state);
    if (suspended === sentSuspended.current) return;
    sentSuspended.current = suspended;
    void request("set_capture_monitor_follow_suspended", { suspended });
  }, [state]);

  // While it scrolls, the overlay shows only the selection's outline and
  // its controls, the page moving live beneath it, and takes the pointer on
  // its controls alone; whole again once it stops.
  const scrolling = state === "scrolling";
  useEffect(() => {
    if (scrolling && region) sendShape(shapeOver(region));
  });
  useEffect(() => {
    if (!scrolling) return;
    return () => sendShape(WHOLE_OVERLAY);
  }, [scrolling, sendShape]);

  // The windows of the monitor, for window mode.
  const { windows, unavailable: unavailableWindows } = useWindowList({
    active: mode === "window" && (state === "selecting" || state === "adjusting") && gate?.kind === "ok",
    adjusting: state === "adjusting",
    dragging: () => dragFrom.current !== null,
    captureConfig: () => config.current,
  });
  // The overlay shows without taking the keys from the program beneath;
  // a click on it or a text box opened on it asks for them, as a person
  // who clicks into a window expects it to take what they type (a paste,
  // the colour picker's keys, a text).
  const askForKeys = useCallback(() => {
    if (document.hasFocus()) return;
    void request("focus_capture_overlay").then((answer) => {
      if (answer.kind !== "ok") console.warn("[Capture] the overlay could not take the keys:", answer.kind === "error" ? answer.message : answer.command);
    });
  }, []);
  const colourCopied = useCallback((text: string) => setNotice(t("capture.colour.copied", { colour: text })), [t]);

  if (gate === null) return null;
  if (gate.kind !== "ok") return <AnswerState answer={gate} />;
  if (unavailable !== null) return <NotAvailable command={unavailable} />;

  const point = (e: ReactMouseEvent) => ({ x: e.clientX, y: e.clientY });
  const onDown = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    askForKeys();
    if (state === "adjusting" && region) {
      // Its handles resize the selection; a drag inside it moves it.
      const handle = (e.target as HTMLElement).closest<HTMLElement>("[data-handle]")?.dataset.handle as Handle | undefined;
      const p = point(e);
      const inside = p.x >= region.x && p.y >= region.y && p.x <= region.x + region.width && p.y <= region.y + region.height;
      if (handle || (inside && !(e.target as HTMLElement).closest("[data-capture-ui]"))) {
        adjusting.current = { handle: handle ?? "move", from: p, region };
      }
      return;
    }
    if (state !== "selecting" || (e.target as HTMLElement).closest("[data-capture-ui]")) return;
    if (mode === "fullscreen") return void attempt(() => openInEditor({ kind: "fullscreen" }));
    if (mode === "window") {
      // A click takes the window under the pointer as it is.
      const under = windowAt(windows, point(e));
      if (!under) return;
      setStart({ x: under.rect.x, y: under.rect.y });
      setEnd({ x: under.rect.x + under.rect.width, y: under.rect.y + under.rect.height });
      setWindowId(under.windowId);
      setHovered(null);
      setState("adjusting");
      return;
    }
    dragFrom.current = point(e);
    setStart(point(e));
    setEnd(point(e));
  };
  const onMove = (e: ReactMouseEvent) => {
    if (adjusting.current) {
      const { handle, from, region: was } = adjusting.current;
      const next = adjustRegion(was, handle, e.clientX - from.x, e.clientY - from.y);
      setStart({ x: next.x, y: next.y });
      setEnd({ x: next.x + next.width, y: next.y + next.height });
      return;
    }
    if (dragFrom.current) setEnd(point(e));
    else if (mode === "window" && state === "selecting") setHovered(windowAt(windows, point(e)));
  };
  const onUp = (e: ReactMouseEvent) => {
    if (adjusting.current) {
      adjusting.current = null;
      return;
    }
    const from = dragFrom.current;
    if (!from) return;
    dragFrom.current = null;
    const r = regionBetween(from, point(e));
    if (r.width < MIN_SELECTION || r.height < MIN_SELECTION) {
      setStart(null);
      setEnd(null);
      return;
    }
    setEnd(point(e));
    setState("adjusting");
  };

  const record = () =>
    attempt(async () => {
      if (!region) return;
      const gif = config.current.gif;
      const options = recordingOptions(region, gif);
      setState("recording");
      const seconds = typeof gif?.countdownSec === "number" ? Math.floor(gif.countdownSec) : 0;
      recordingLive.current = true;
      for (let n = seconds; n > 0; n--) {
        setCountdown(n);
        await new Promise((r) => setTimeout(r, 1000));
        if (!recordingLive.current) {
          setCountdown(null);
          return;
        }
      }
      setCountdown(null);
      setRecording({ frame_count: 0, duration: 0, is_paused: false });
      // The overlay is drawn without its selection chrome before the first frame.
      await nextFrame();
      await nextFrame();
      await new Promise((r) => setTimeout(r, 80));
      if (!recordingLive.current) return;
      try {
        recordingStarted.current = true;
        await invoke("start_gif_recording", { config: options });
      } catch (e) {
        recordingLive.current = false;
        recordingStarted.current = false;
        setRecording(null);
        setState("selecting");
        await request("cancel_gif_recording");
        throw e;
      }
      // The user works in the programs under the overlay while it records.
      const passThrough = await request("plugin:window|set_ignore_cursor_events", { value: true });
      if (passThrough.kind !== "ok") console.warn("[Capture] the overlay keeps the pointer while recording");
      const limit = typeof options.max_frames === "number" ? options.max_frames : 0;
      const reached = await followRecording(limit, setRecording, () => recordingLive.current);
      if (reached && recordingLive.current) await stop();
    });
  const startScroll = () =>
    attempt(async () => {
      if (!region) return;
      setScrollStatus(await invoke("start_scroll_capture", { region, skipRestore: false, scrollDirection: "vertical" }));
      setScrollPreview(null);
      setState("scrolling");
    });
  // The same capture with Tavrel scrolling: wheel steps over the region
  // until the page stops moving.
  const startScrollAuto = () =>
    attempt(async () => {
      if (!region) return;
      // Open before the first wheel step, which lands on the page beneath.
      sendShape(shapeOver(region));
      const status = await invoke("start_scroll_capture_auto", {
        config: { region, scroll_amount: 0, scroll_delay: 400, max_scrolls: 80, scroll_direction: "vertical" },
      }).catch((e: unknown) => {
        sendShape(WHOLE_OVERLAY);
        throw e;
      });
      setScrollStatus(status);
      setScrollPreview(null);
      setScrollAuto(true);
      setState("scrolling");
    });
  const finishScroll = () =>
    attempt(async () => {
      await invoke("stop_scroll_capture");
      setState("selecting");
      setTimeout(() => void close(false), 120);
    });
  const cancelScroll = () =>
    attempt(async () => {
      await invoke("cancel_scroll_capture");
      setState("selecting");
    });
  const shapes = current(drawing);
  const rendered = () => renderSelection(canvas.current, region!, scale.current, shapes, effects);
  // Text is read from the picture as it is on the screen.
  const plain = () => renderSelection(canvas.current, region!, scale.current, shapes, null);
  // Without drawings or effects the back end copies straight from the screen.
  const copy = (r: Region) =>
    attempt(() => (shapes.length === 0 && !hasEffects(effects) ? quickCopy(r) : invoke("copy_screenshot_to_clipboard", { base64: rendered() })));
  const recognise = () =>
    attempt(async () => {
      if (!region) return;
      const text = await recogniseText(plain(), config.current, ocrModelConfig(appConfig));
      if (text === "") return setNotice(t("capture.noText"));
      const delivered = await deliverText(text, ocrResultMode(config.current), region);
      if (delivered === "show") setRecognised(text);
      if (delivered === "secure-input") setNotice(t("capture.secureInput"));
    });
  const askAi = () =>
    attempt(async () => {
      if (!region) return;
      const text = await recogniseText(plain(), config.current, ocrModelConfig(appConfig));
      if (text === "") return setNotice(t("capture.noText"));
      await invoke("open_ai_with_prompt", { text, autoSubmit: false });
      await invoke("close_capture_window", { restore: false });
    });
  const upload = () =>
    attempt(async () => {
      // The settings as they are now: the overlay is made once and kept,
      // and a host set up since then is announced to no window.
      const host = defaultImageHost((await getConfig()) ?? appConfig);
      if (!host) return setNotice(t("capture.noImageHost"));
      const filePath = await invoke("save_temp_screenshot_base64", { base64: rendered() });
      const result = await invoke<{ url?: string } | null>("plugin:image-host|upload_image", { filePath, host });
      const url = typeof result?.url === "string" ? result.url : "";
      if (url !== "") await invoke("set_clipboard_text", { text: url });
      setNotice(url !== "" ? t("capture.uploaded", { url }) : t("capture.uploadedNoUrl"));
    });

  const viewport = { width: window.innerWidth, height: window.innerHeight };
  const hint = hintShown(mode, state, [region], viewport);
  const selectionStyle = region ? { left: region.x, top: region.y, width: region.width, height: region.height } : undefined;

  return (
    <div
      ref={root}
      className="tvl-capture"
      onMouseDown={onDown}
      onMouseMove={onMove}
      onMouseUp={onUp}
      onDragOver={(e) => takesImages() && e.preventDefault()}
      onDrop={(e) => takeHanded(e.dataTransfer, e.nativeEvent)}
      data-mode={mode}
      data-state={state}
      data-background={imageShown ? "shown" : "none"}
    >
      <canvas ref={canvasRef} className="tvl-capture-background" aria-hidden="true" />
      {region && (
        <div className="tvl-capture-selection" style={selectionStyle} data-testid="selection">
          {state === "adjusting" &&
            HANDLES.map((h) => <span key={h} className={`tvl-capture-handle tvl-capture-handle-${h}`} data-handle={h} aria-hidden="true" />)}
        </div>
      )}
      {state === "adjusting" && region && mode !== "gif" && mode !== "scroll" && (
        <>
          <AnnotationLayer
            onTyping={askForKeys}
            box={region}
            pen={pen}
            history={drawing}
            setHistory={setDrawing}
            style={{ left: region.x, top: region.y, width: region.width, height: region.height }}
          />
          <div className="tvl-capture-tools tvl-capture-annotate" data-capture-ui style={{ left: region.x, top: Math.max(0, region.y - 44) }}>
            <AnnotationToolbar pen={pen} setPen={setPen} history={drawing} setHistory={setDrawing} />
            <EffectsControls effects={effects} change={changeEffects} />
          </div>
        </>
      )}
      {!region && hovered && (
        <div
          className="tvl-capture-selection tvl-capture-hovered"
          style={{ left: hovered.rect.x, top: hovered.rect.y, width: hovered.rect.width, height: hovered.rect.height }}
          data-testid="hovered-window"
        />
      )}
      {mode === "window" && unavailableWindows !== null && (
        <div className="tvl-capture-message" data-capture-ui>
          <NotAvailable command={unavailableWindows} />
        </div>
      )}
      {state === "selecting" && (
        <div className="tvl-capture-modes" role="toolbar" aria-label={t("capture.modes")} data-capture-ui>
          {CAPTURE_MODES.map((m) => (
            <button key={m} type="button" aria-pressed={m === mode} onClick={() => (m === "gif" ? void enterGif() : switchMode(m))}>
              {t(`capture.mode.${m}`)}
            </button>
          ))}
          <button type="button" onClick={() => void close(true)}>
            {t("capture.close")}
          </button>
        </div>
      )}
      {state === "adjusting" && region && (
        <div className="tvl-capture-tools" role="toolbar" aria-label={t("capture.tools")} data-capture-ui style={toolsPlace(region, { width: window.innerWidth, height: window.innerHeight })}>
          {mode === "gif" ? (
            <button type="button" className="tvl-primary" onClick={() => void record()}>
              {t("capture.record")}
            </button>
          ) : mode === "scroll" ? (
            <>
              <button type="button" className="tvl-primary" onClick={() => void startScroll()}>
                {t("capture.startScroll")}
              </button>
              <button type="button" onClick={() => void startScrollAuto()}>
                {t("capture.autoScroll")}
              </button>
            </>
          ) : (
            <>
              <button
                type="button"
                onClick={() =>
                  void attempt(() => openInEditor(windowId !== null ? { kind: "window", windowId, region } : { kind: "region", region }))
                }
              >
                {t("capture.edit")}
              </button>
              <button type="button" onClick={() => void copy(region)}>
                {t("capture.copy")}
              </button>
              <button type="button" onClick={() => void attempt(() => pinSelection(rendered(), region))}>
                {t("capture.pin")}
              </button>
              <button
                type="button"
                onClick={() =>
                  void attempt(async () => {
                    const written = await saveCapture(rendered(), config.current);
                    if (written.length > 0) setNotice(t("capture.saved", { path: written[0]! }));
                  })
                }
              >
                {t("capture.save")}
              </button>
              <button type="button" onClick={() => void recognise()}>
                {t("capture.recognise")}
              </button>
              <button type="button" onClick={() => void upload()}>
                {t("capture.upload")}
              </button>
              <button type="button" onClick={() => void askAi()}>
                {t("capture.askAi")}
              </button>
            </>
          )}
          <button type="button" onClick={() => escape()}>
            {t("capture.cancel")}
          </button>
        </div>
      )}
      {state === "recording" && (
        <div className="tvl-capture-tools tvl-capture-recording" role="toolbar" aria-label={t("capture.recording")} data-capture-ui>
          {countdown !== null ? (
            <span role="timer">{countdown}</span>
          ) : (
            <span role="status">{t("capture.recordingStatus", { frames: recording?.frame_count ?? 0, seconds: (recording?.duration ?? 0).toFixed(1) })}</span>
          )}
          <button
            type="button"
            onClick={() => void attempt(async () => setRecording(await invoke("toggle_gif_recording_pause")))}
          >
            {t(recording?.is_paused ? "capture.resume" : "capture.pause")}
          </button>
          <button type="button" className="tvl-primary" onClick={() => void stop()}>
            {t("capture.stop")}
          </button>
        </div>
      )}
      {state === "scrolling" && (
        <div className="tvl-capture-tools" role="toolbar" aria-label={t("capture.scrolling")} data-capture-ui>
          <span role="status">
            {t("capture.scrollStatus", { frames: scrollStatus?.frame_count ?? 0, height: scrollStatus?.total_height ?? 0 })}
          </span>
          <button type="button" onClick={() => void attempt(async () => setScrollStatus(await invoke("capture_scroll_next_frame")))}>
            {t("capture.nextFrame")}
          </button>
          <button type="button" onClick={() => void attempt(async () => setScrollStatus(await invoke("pop_scroll_last_frame")))}>
            {t("capture.undoFrame")}
          </button>
          <button
            type="button"
            aria-pressed={scrollAuto}
            onClick={() =>
              void attempt(async () => {
                await invoke("set_scroll_auto", { enabled: !scrollAuto });
                setScrollAuto(!scrollAuto);
              })
            }
          >
            {t("capture.autoScroll")}
          </button>
          <button type="button" className="tvl-primary" onClick={() => void finishScroll()}>
            {t("capture.finish")}
          </button>
          <button type="button" onClick={() => void cancelScroll()}>
            {t("capture.cancel")}
          </button>
        </div>
      )}
      {recognised !== null && (
        <div className="tvl-capture-message tvl-capture-text" role="dialog" aria-label={t("capture.recognised")} data-capture-ui>
          <textarea readOnly value={recognised} rows={6} />
          <button type="button" onClick={() => void attempt(() => invoke("set_clipboard_text", { text: recognised }))}>
            {t("capture.copyText")}
          </button>
          <button type="button" onClick={() => setRecognised(null)}>
            {t("capture.close")}
          </button>
        </div>
      )}
      {state === "scrolling" && scrollPreview !== null && <img
          className="tvl-capture-preview"
          src={scrollPreview}
          alt={t("capture.scrollPreview")}
          onLoad={() => setPreviewDrawn((n) => n + 1)}
          data-capture-ui
        />}
      {state === "scrolling" && suspicious !== null && (
        <p className="tvl-capture-message" role="alert" data-capture-ui>
          {t("capture.suspiciousFrame", { n: suspicious + 1 })}
        </p>
      )}
      {state === "adjusting" && mode === "scroll" && contentRegion !== null && (
        <div className="tvl-capture-message" data-capture-ui>
          <p>{t("capture.scrollbars")}</p>
          <button
            type="button"
            onClick={() => {
              setStart({ x: contentRegion.x, y: contentRegion.y });
              setEnd({ x: contentRegion.x + contentRegion.width, y: contentRegion.y + contentRegion.height });
              setContentRegion(null);
            }}
          >
            {t("capture.narrow")}
          </button>
        </div>
      )}
      <ColourPicker
        background={canvas}
        painted={() => shown.current !== null}
        scale={() => scale.current}
        captureConfig={() => config.current}
        active={state === "selecting" && imageShown}
        attempt={attempt}
        onCopied={colourCopied}
      />
      {hint && (
        <p className="tvl-capture-hint" data-capture-ui>
          {t(`capture.hint.${mode}`)}
        </p>
      )}
      {(error !== null || notice !== null) && (
        <div className="tvl-capture-message" data-capture-ui>
          <PanelError message={error} />
          {error === null && <p role="status">{notice}</p>}
        </div>
      )}
    </div>
  );
}
