import { useEffect, useMemo, useRef, useState, type ClipboardEvent, type RefObject } from "react";
import { observeElementRect, type Rect } from "@tanstack/react-virtual";
import { DndContext, PointerSensor, useDraggable, useDroppable, useSensor, useSensors, type DragEndEvent } from "@dnd-kit/core";
import { invoke } from "../../bridge/bridge";
import { toBase64 } from "../../clipboard/imageUrl";
import { MenuButton } from "../../components/ui";
import { useListWindow } from "../../hooks/listWindow";
import { useT } from "../../i18n/i18n";
import { bytesOfDataUrl, movedOrder, readGifFrames, shiftedDelays, type GifFrames } from "./gifFrames";

const THUMB_HEIGHT = 64;
const FRAME_GAP = 6;
// Thumbnails are drawn a few at a time, so that the page answers while a
// long recording's strip fills in.
const THUMBS_PER_TURN = 8;
const ROW_HEIGHT = THUMB_HEIGHT + 30;
const UNMEASURED_STRIP = { width: 960, height: ROW_HEIGHT * 4 };
const POSITIONS = ["topLeft", "topRight", "bottomLeft", "bottomRight", "center"] as const;

type Attempt = (body: () => Promise<unknown>) => Promise<void>;
type EditCommand =
  | "crop_gif"
  | "delete_gif_frames"
  | "duplicate_gif_frame"
  | "insert_gif_frame"
  | "reorder_gif_frames"
  | "set_gif_frame_delays"
  | "apply_gif_effect"
  | "add_gif_image_watermark";

/** Thumbnails of every frame as image addresses, filled in as they are drawn; none where the window cannot draw. */
function useThumbnails(gif: GifFrames | null): (string | undefined)[] {
  const [thumbs, setThumbs] = useState<(string | undefined)[]>([]);
  useEffect(() => {
    setThumbs([]);
    if (!gif || gif.width === 0 || gif.height === 0) return;
    const full = document.createElement("canvas");
    full.width = gif.width;
    full.height = gif.height;
    const small = document.createElement("canvas");
    small.height = THUMB_HEIGHT;
    small.width = Math.max(1, Math.round((gif.width * THUMB_HEIGHT) / gif.height));
    const fullContext = full.getContext("2d");
    const smallContext = small.getContext("2d");
    if (!fullContext || !smallContext) return;
    const frames = gif.frames();
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const turn = () => {
      const drawn: string[] = [];
      for (let n = 0; n < THUMBS_PER_TURN; n++) {
        const next = frames.next();
        if (next.done) break;
        fullContext.putImageData(new ImageData(next.value.rgba, gif.width, gif.height), 0, 0);
        smallContext.clearRect(0, 0, small.width, small.height);
        smallContext.drawImage(full, 0, 0, small.width, small.height);
        drawn.push(small.toDataURL("image/png"));
      }
      if (!live || drawn.length === 0) return;
      setThumbs((t) => [...t, ...drawn]);
      timer = setTimeout(turn, 0);
    };
    turn();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, [gif]);
  return thumbs;
}

function FrameTile({ index, delayCs, thumb, chosen, width, left, top, choose }: {
  index: number;
  delayCs: number;
  thumb: string | undefined;
  chosen: boolean;
  width: number;
  left: number;
  top: number;
  choose: (index: number, extend: boolean, toggle: boolean) => void;
}) {
  const t = useT();
  const id = String(index);
  const drag = useDraggable({ id });
  const drop = useDroppable({ id });
  return (
    <button
      type="button"
      ref={(node) => {
        drag.setNodeRef(node);
        drop.setNodeRef(node);
      }}
      {...drag.listeners}
      {...drag.attributes}
      role="option"
      aria-selected={chosen}
      aria-label={t("editor.frameLabel", { n: index + 1, ms: delayCs * 10 })}
      data-frame={index}
      className="tvl-editor-frame"
      data-over={drop.isOver && !drag.isDragging ? "yes" : "no"}
      style={{ position: "absolute", left, top, width, height: ROW_HEIGHT - FRAME_GAP, opacity: drag.isDragging ? 0.5 : 1 }}
      onClick={(e) => choose(index, e.shiftKey, e.ctrlKey || e.metaKey)}
    >
      {thumb ? <img src={thumb} alt="" draggable={false} style={{ maxHeight: THUMB_HEIGHT }} /> : <span className="tvl-editor-frame-blank" style={{ height: THUMB_HEIGHT }} />}
      <span>
        {index + 1} · {delayCs * 10} ms
      </span>
    </button>
  );
}

/**
 * The frames of the GIF shown, to choose, drag into a new order, duplicate,
 * delete, insert a picture among, retime, crop, stamp and give an effect.
 * Every edit writes a new file, which then replaces the one shown.
 */
export function GifFrameStrip({ path, src, attempt, replace }: { path: string; src: string; attempt: Attempt; replace: (path: string) => void }) {
  const t = useT();
  const gif = useMemo(() => {
    try {
      return readGifFrames(bytesOfDataUrl(src));
    } catch {
      return null;
    }
  }, [src]);
  const thumbs = useThumbnails(gif);
  const [chosen, setChosen] = useState<ReadonlySet<number>>(new Set());
  const [anchor, setAnchor] = useState(0);
  const [crop, setCrop] = useState({ x: 0, y: 0, width: 0, height: 0 });
  const [position, setPosition] = useState<(typeof POSITIONS)[number]>("bottomRight");
  const box = useRef<HTMLDivElement>(null);
  const delays = useMemo(() => gif?.delays ?? [], [gif]);
  // Wide frames get a tile of at most twice their height; tall ones at least a label's width.
  const tileWidth = gif && gif.height > 0 ? Math.min(112, Math.max(56, Math.round((gif.width * THUMB_HEIGHT) / gif.height))) : 96;
  const boxWidth = useBoxWidth(box);
  // The frames run left to right in rows as wide as the box; the rows are
  // what is virtualised, so a recording of thousands of frames draws a few.
  const perRow = Math.max(1, Math.floor((boxWidth + FRAME_GAP) / (tileWidth + FRAME_GAP)));
  const rows = useMemo(() => Array.from({ length: Math.ceil(delays.length / perRow) }, (_, r) => r), [delays, perRow]);
  const strip = useListWindow(box, rows, rowKey, {
    estimateSize: () => ROW_HEIGHT,
    overscan: 2,
    // Before the box is measured (and where nothing is laid out) the first rows are drawn.
    initialRect: UNMEASURED_STRIP,
    observeElementRect: (instance, cb) => observeElementRect(instance, (rect: Rect) => cb(rect.height > 0 ? rect : UNMEASURED_STRIP)),
  });
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 6 } }));

  useEffect(() => {
    setChosen(new Set());
    setAnchor(0);
    if (gif) setCrop({ x: 0, y: 0, width: gif.width, height: gif.height });
  }, [gif]);

  if (!gif) return <p className="tvl-panel-error">{t("editor.framesUnreadable")}</p>;
  const count = delays.length;
  const picked = [...chosen].sort((a, b) => a - b);

  const edit = (command: EditCommand, req: Record<string, unknown>) =>
    attempt(async () => {
      const answer: unknown = await invoke(command, { req: { inputPath: path, ...req } });
      const written = answer !== null && typeof answer === "object" ? (answer as { path?: unknown }).path : undefined;
      if (typeof written === "string") replace(written);
    });
  const choose = (index: number, extend: boolean, toggle: boolean) => {
    if (extend) {
      const [from, to] = [Math.min(anchor, index), Math.max(anchor, index)];
      setChosen(new Set(Array.from({ length: to - from + 1 }, (_, k) => from + k)));
      return;
    }
    setAnchor(index);
    if (toggle) {
      const next = new Set(chosen);
      if (next.has(index)) next.delete(index);
      else next.add(index);
      setChosen(next);
    } else {
      setChosen(new Set([index]));
    }
  };
  const dropped = ({ active, over }: DragEndEvent) => {
    if (!over || active.id === over.id) return;
    void edit("reorder_gif_frames", { order: movedOrder(count, Number(active.id), Number(over.id)) });
  };
  const insertAt = () => (picked.length > 0 ? picked[picked.length - 1]! + 1 : count);
  const insertFile = () =>
    attempt(async () => {
      const image = await invoke("show_open_image_dialog");
      if (typeof image === "string" && image !== "") await edit("insert_gif_frame", { insertAtIndex: insertAt(), imagePath: image, delayCentisec: null });
    });
  const pasted = (e: ClipboardEvent) => {
    const file = [...e.clipboardData.items].find((item) => item.type.startsWith("image/"))?.getAsFile();
    if (!file) return;
    e.preventDefault();
    void attempt(async () => {
      const base64 = toBase64(new Uint8Array(await file.arrayBuffer()));
      const image = await invoke("write_temp_image_from_base64", { base64 });
      if (typeof image === "string") await edit("insert_gif_frame", { insertAtIndex: insertAt(), imagePath: image, delayCentisec: null });
    });
  };
  const stamp = () =>
    attempt(async () => {
      const image = await invoke("show_open_image_dialog");
      if (typeof image === "string" && image !== "") await edit("add_gif_image_watermark", { watermarkImagePath: image, position });
    });
  const none = picked.length === 0;

  return (
    <section className="tvl-editor-frames" aria-label={t("editor.frames")} data-path={path} data-frames={count} onPaste={pasted}>
      <div className="tvl-editor-toolbar" role="toolbar" aria-label={t("editor.frameTools")}>
        <span aria-live="polite">{none ? t("editor.framesCount", { n: count }) : t("editor.framesChosen", { n: picked.length, of: count })}</span>
        <button type="button" disabled={none} onClick={() => void edit("delete_gif_frames", { indices: picked })}>
          {t("editor.frameDelete")}
        </button>
        <button type="button" disabled={none} onClick={() => void edit("duplicate_gif_frame", { frameIndex: picked[0], delayCentisec: null })}>
          {t("editor.frameDuplicate")}
        </button>
        <button type="button" disabled={none} onClick={() => void edit("set_gif_frame_delays", { delaysCentisec: shiftedDelays(delays, chosen, -1) })}>
          {t("editor.frameShorter")}
        </button>
        <button type="button" disabled={none} onClick={() => void edit("set_gif_frame_delays", { delaysCentisec: shiftedDelays(delays, chosen, 1) })}>
          {t("editor.frameLonger")}
        </button>
        <button type="button" onClick={() => void insertFile()}>
          {t("editor.frameInsert")}
        </button>
        <MenuButton
          label={t("editor.effects")}
          entries={[
            { label: t("editor.effectGrayscale"), onSelect: () => void edit("apply_gif_effect", { effect: "grayscale" }) },
            { label: t("editor.effectReverse"), onSelect: () => void edit("apply_gif_effect", { effect: "reverse" }) },
          ]}
        />
      </div>
      {/* The drag's spoken announcements live at the end of the page, after the panels' own notes. */}
      <DndContext sensors={sensors} onDragEnd={dropped} accessibility={{ container: document.body }}>
        <div ref={box} className="tvl-editor-strip" role="listbox" aria-multiselectable="true" aria-label={t("editor.frames")} style={{ maxHeight: ROW_HEIGHT * 4 }}>
          <div style={{ position: "relative", height: strip.getTotalSize() }}>
            {strip.getVirtualItems().map((row) =>
              Array.from({ length: Math.min(perRow, count - row.index * perRow) }, (_, k) => {
                const index = row.index * perRow + k;
                return (
                  <FrameTile
                    key={index}
                    index={index}
                    delayCs={delays[index]!}
                    thumb={thumbs[index]}
                    chosen={chosen.has(index)}
                    width={tileWidth}
                    left={k * (tileWidth + FRAME_GAP)}
                    top={row.start}
                    choose={choose}
                  />
                );
              }),
            )}
          </div>
        </div>
      </DndContext>
      <fieldset className="tvl-editor-export">
        <legend>{t("editor.crop")}</legend>
        {(["x", "y", "width", "height"] as const).map((k) => (
          <input
            key={k}
            type="number"
            min={0}
            aria-label={t(`editor.crop.${k}`)}
            value={crop[k]}
            onChange={(e) => setCrop({ ...crop, [k]: Math.max(0, Math.round(Number(e.target.value) || 0)) })}
          />
        ))}
        <button type="button" onClick={() => void edit("crop_gif", crop)}>
          {t("editor.cropButton")}
        </button>
      </fieldset>
      <fieldset className="tvl-editor-export">
        <legend>{t("editor.watermark")}</legend>
        <select aria-label={t("editor.watermarkPosition")} value={position} onChange={(e) => setPosition(e.target.value as (typeof POSITIONS)[number])}>
          {POSITIONS.map((p) => (
            <option key={p} value={p}>
              {t(`editor.position.${p}`)}
            </option>
          ))}
        </select>
        <button type="button" onClick={() => void stamp()}>
          {t("editor.watermarkChoose")}
        </button>
      </fieldset>
    </section>
  );
}

const rowKey = (row: number) => String(row);

/** The width of the box's content, or that of a typical editor where it is not laid out. */
function useBoxWidth(box: RefObject<HTMLDivElement | null>): number {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const element = box.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(([entry]) => entry && setWidth(entry.contentRect.width));
    observer.observe(element);
    return () => observer.disconnect();
  }, [box]);
  return width > 0 ? width : UNMEASURED_STRIP.width;
}
