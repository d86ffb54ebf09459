// The magnifier beside the pointer and the colour under it. While it shows,
// the back end's picker samples the screen under the pointer and sends each
// new colour ("color-picked"); until the first arrives, where the picker
// cannot run, and after a step by the keyboard, the colour is read from the
// monitor image the overlay shows. The magnifier follows the pointer by
// itself; the keyboard moves it by single pixels of the image, changes the
// colour's form and copies the colour.
import { useEffect, useRef, useState, type RefObject } from "react";
import { invoke, listen, request } from "../bridge/bridge";
import { useT } from "../i18n/i18n";
import {
  colourAt,
  defaultColourFormat,
  formatColour,
  magnifierPlace,
  MAGNIFIER_PIXELS,
  MAGNIFIER_ZOOM,
  nextColourFormat,
  parseHex,
  type ColourFormat,
  type Rgb,
} from "./colour";
import "./tools.css";

const SIDE = MAGNIFIER_PIXELS * MAGNIFIER_ZOOM;
/** The readout under the magnifier, for keeping both inside the overlay. */
const READOUT_HEIGHT = 64;
const READOUT_WIDTH = 180;

type Point = { x: number; y: number };

const typing = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName));

/** Paints the pixels around `at` large, with the sampled one framed. */
function magnify(target: HTMLCanvasElement | null, source: HTMLCanvasElement | null, at: Point, scale: number): void {
  const context = target?.getContext("2d");
  if (!context || !source) return;
  context.imageSmoothingEnabled = false;
  context.clearRect(0, 0, SIDE, SIDE);
  const half = Math.floor(MAGNIFIER_PIXELS / 2);
  context.drawImage(source, Math.floor(at.x * scale) - half, Math.floor(at.y * scale) - half, MAGNIFIER_PIXELS, MAGNIFIER_PIXELS, 0, 0, SIDE, SIDE);
  context.strokeStyle = "#ffffff";
  context.strokeRect(half * MAGNIFIER_ZOOM, half * MAGNIFIER_ZOOM, MAGNIFIER_ZOOM, MAGNIFIER_ZOOM);
}

export interface ColourPickerProps {
  /** The canvas the monitor image is painted on. */
  background: RefObject<HTMLCanvasElement | null>;
  /** Whether a monitor image is on it: a canvas without one is blank, not black. */
  painted: () => boolean;
  /** Device pixels of the image to one page pixel. */
  scale: () => number;
  /** The capture settings, for the form a colour is first given in. */
  captureConfig: () => unknown;
  /** Shown while the user is still choosing what to capture. */
  active: boolean;
  /** Runs the copy as the page runs the user's actions, so that its failure shows. */
  attempt: (body: () => Promise<unknown>) => Promise<void>;
  onCopied: (text: string) => void;
}

export function ColourPicker({ background, painted, scale, captureConfig, active, attempt, onCopied }: ColourPickerProps) {
  const t = useT();
  const [at, setAt] = useState<Point | null>(null);
  const [chosen, setChosen] = useState<ColourFormat | null>(null);
  const [picked, setPicked] = useState<Rgb | null>(null);
  // The point was moved by the keyboard since the pointer last moved.
  const [stepped, setStepped] = useState(false);
  const lens = useRef<HTMLCanvasElement | null>(null);
  const format = chosen ?? defaultColourFormat(captureConfig());
  const fromImage = active && at && painted() ? colourAt(background.current, at, scale()) : null;
  const colour = fromImage && picked && !stepped ? picked : fromImage;

  // The back end's picker runs while the magnifier may show.
  useEffect(() => {
    if (!active) return;
    let live = true;
    let started = false;
    const stop = listen<{ hex?: unknown }>("color-picked", (payload) => {
      const rgb = parseHex(payload?.hex);
      if (rgb) setPicked(rgb);
    });
    void request("start_color_picker").then((answer) => {
      started = answer.kind === "ok";
      if (started && !live) void request("stop_color_picker");
    });
    return () => {
      live = false;
      stop();
      setPicked(null);
      if (started) void request("stop_color_picker");
    };
  }, [active]);
  const text = colour ? formatColour(colour, format) : null;

  useEffect(() => {
    if (!active) return;
    const onMove = (e: MouseEvent) => {
      // Over the overlay's own toolbars the lens would hide the buttons.
      const overUi = e.target instanceof Element && e.target.closest("[data-capture-ui]") !== null;
      setAt(overUi ? null : { x: e.clientX, y: e.clientY });
      setStepped(false);
    };
    window.addEventListener("mousemove", onMove);
    return () => window.removeEventListener("mousemove", onMove);
  }, [active]);

  useEffect(() => {
    if (!active || text === null) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey || typing(e.target)) return;
      const step = e.shiftKey ? 10 : 1;
      const moves: Record<string, Point> = { ArrowLeft: { x: -step, y: 0 }, ArrowRight: { x: step, y: 0 }, ArrowUp: { x: 0, y: -step }, ArrowDown: { x: 0, y: step } };
      const move = moves[e.key];
      if (move) {
        e.preventDefault();
        // One step is one pixel of the image, whatever the monitor's scale.
        setAt((p) => (p ? { x: p.x + move.x / scale(), y: p.y + move.y / scale() } : p));
        setStepped(true);
      } else if (e.key === "f" || e.key === "F") {
        e.preventDefault();
        setChosen(nextColourFormat(format));
      } else if (e.key === "c" || e.key === "C") {
        e.preventDefault();
        void attempt(async () => {
          await invoke("set_clipboard_text", { text });
          onCopied(text);
        });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active, attempt, format, onCopied, scale, text]);

  useEffect(() => {
    if (at && text !== null) magnify(lens.current, background.current, at, scale());
  });

  if (!at || !colour || text === null) return null;
  const place = magnifierPlace(at, { width: Math.max(SIDE, READOUT_WIDTH), height: SIDE + READOUT_HEIGHT }, { width: window.innerWidth, height: window.innerHeight });
  return (
    <div className="tvl-capture-loupe" style={place} data-testid="magnifier" aria-label={t("capture.colour.loupe")}>
      <canvas ref={lens} width={SIDE} height={SIDE} aria-hidden="true" />
      <div className="tvl-capture-readout">
        <span className="tvl-capture-swatch" style={{ background: formatColour(colour, "hex") }} aria-hidden="true" />
        <output aria-label={t("capture.colour.value")} data-format={format}>
          {text}
        </output>
        <span className="tvl-capture-point">{t("capture.colour.point", { x: Math.round(at.x), y: Math.round(at.y) })}</span>
        <small>{t("capture.colour.keys")}</small>
      </div>
    </div>
  );
}
