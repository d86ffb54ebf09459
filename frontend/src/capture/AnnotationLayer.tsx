import { useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent } from "react";
import { useT } from "../i18n/i18n";
import "./annotations.css";
import {
  arrowHead,
  canRedo,
  canUndo,
  clearAll,
  commit,
  current,
  eraseAt,
  meaningful,
  nextNumber,
  redo,
  TOOLS,
  undo,
  type Box,
  type History,
  type Point,
  type Shape,
  type Tool,
} from "./annotations";

export interface Pen {
  tool: Tool;
  color: string;
  width: number;
  fontSize: number;
}

export const DEFAULT_PEN: Pen = { tool: "select", color: "#e53935", width: 3, fontSize: 18 };

const WIDTHS = [2, 3, 5, 8];

/** The tools, the pen's colour and width, and undo, redo and clear. */
export function AnnotationToolbar({ pen, setPen, history, setHistory }: { pen: Pen; setPen: (p: Pen) => void; history: History; setHistory: (h: History) => void }) {
  const t = useT();
  return (
    <div className="tvl-annotation-tools" role="toolbar" aria-label={t("annotate.tools")} data-capture-ui>
      {TOOLS.map((tool) => (
        <button key={tool} type="button" aria-pressed={pen.tool === tool} onClick={() => setPen({ ...pen, tool })}>
          {t(`annotate.tool.${tool}`)}
        </button>
      ))}
      <input type="color" aria-label={t("annotate.color")} value={pen.color} onChange={(e) => setPen({ ...pen, color: e.target.value })} />
      <select aria-label={t("annotate.width")} value={pen.width} onChange={(e) => setPen({ ...pen, width: Number(e.target.value) })}>
        {WIDTHS.map((w) => (
          <option key={w} value={w}>
            {w}
          </option>
        ))}
      </select>
      <button type="button" disabled={!canUndo(history)} onClick={() => setHistory(undo(history))}>
        {t("annotate.undo")}
      </button>
      <button type="button" disabled={!canRedo(history)} onClick={() => setHistory(redo(history))}>
        {t("annotate.redo")}
      </button>
      <button type="button" disabled={current(history).length === 0} onClick={() => setHistory(clearAll(history))}>
        {t("annotate.clear")}
      </button>
    </div>
  );
}

function ShapeView({ shape }: { shape: Shape }) {
  const [a, b] = [shape.points[0]!, shape.points[shape.points.length - 1]!];
  const box = { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
  const stroke = { stroke: shape.color, strokeWidth: shape.width, fill: "none", strokeLinecap: "round" as const, strokeLinejoin: "round" as const };
  switch (shape.tool) {
    case "rectangle":
      return <rect {...box} {...stroke} />;
    case "ellipse":
      return <ellipse cx={box.x + box.width / 2} cy={box.y + box.height / 2} rx={box.width / 2} ry={box.height / 2} {...stroke} />;
    case "line":
      return <line x1={a.x} y1={a.y} x2={b.x} y2={b.y} {...stroke} />;
    case "arrow": {
      const [l, r] = arrowHead(a, b, 8 + shape.width * 2);
      return <path d={`M${a.x},${a.y} L${b.x},${b.y} M${l.x},${l.y} L${b.x},${b.y} L${r.x},${r.y}`} {...stroke} />;
    }
    case "pen":
      return <polyline points={shape.points.map((p) => `${p.x},${p.y}`).join(" ")} {...stroke} />;
    case "highlight":
      return <rect {...box} fill={shape.color} opacity={0.35} />;
    case "text":
      return (
        <text x={a.x} y={a.y} dominantBaseline="hanging" fill={shape.color} fontSize={shape.fontSize ?? 16} fontFamily="sans-serif">
          {shape.text}
        </text>
      );
    case "number":
      return (
        <g>
          <circle cx={a.x} cy={a.y} r={10 + shape.width} fill={shape.color} />
          <text x={a.x} y={a.y} textAnchor="middle" dominantBaseline="central" fill="#ffffff" fontWeight="bold" fontSize={(10 + shape.width) * 1.1}>
            {shape.n}
          </text>
        </g>
      );
    case "blur":
    case "mosaic":
      // Shown as a veil here; the picture itself is blurred or pixelated when it is made.
      return <rect {...box} fill="rgba(120,120,120,0.55)" stroke="#ffffff" strokeDasharray="4 3" />;
  }
}

/**
 * Draws over `box` (page or picture points): the shapes of the history, the
 * one being drawn, and the text being typed. Each finished shape is one
 * step of the history.
 */
export function AnnotationLayer({
  box,
  pen,
  history,
  setHistory,
  style,
  onTyping,
}: {
  box: Box;
  pen: Pen;
  history: History;
  setHistory: (h: History) => void;
  style?: CSSProperties;
  /** A text box opened: its window needs the keys (the overlay does not take them by itself). */
  onTyping?: () => void;
}) {
  const t = useT();
  const svg = useRef<SVGSVGElement | null>(null);
  const [draft, setDraft] = useState<Shape | null>(null);
  const [typing, setTyping] = useState<{ at: Point; text: string } | null>(null);
  const shapes = current(history);

  const local = (e: ReactPointerEvent): Point => {
    const rect = svg.current?.getBoundingClientRect();
    const sx = rect && rect.width > 0 ? box.width / rect.width : 1;
    const sy = rect && rect.height > 0 ? box.height / rect.height : 1;
    return { x: box.x + (e.clientX - (rect?.left ?? 0)) * sx, y: box.y + (e.clientY - (rect?.top ?? 0)) * sy };
  };
  const shape = (tool: Shape["tool"], points: Point[], extra: Partial<Shape> = {}): Shape => ({
    id: Date.now() + Math.random(),
    tool,
    color: pen.color,
    width: pen.width,
    points,
    ...extra,
  });

  const onDown = (e: ReactPointerEvent) => {
    e.stopPropagation();
    if (e.button !== 0) return;
    const at = local(e);
    if (pen.tool === "select") return;
    if (pen.tool === "eraser") {
      const left = eraseAt(shapes, at);
      if (left) setHistory(commit(history, left));
      return;
    }
    if (pen.tool === "number") return setHistory(commit(history, [...shapes, shape("number", [at], { n: nextNumber(shapes) })]));
    if (pen.tool === "text") {
      onTyping?.();
      return setTyping({ at, text: "" });
    }
    svg.current?.setPointerCapture?.(e.pointerId);
    setDraft(shape(pen.tool, [at, at]));
  };
  const onMove = (e: ReactPointerEvent) => {
    if (!draft) return;
    const at = local(e);
    setDraft({ ...draft, points: draft.tool === "pen" ? [...draft.points, at] : [draft.points[0]!, at] });
  };
  const onUp = () => {
    if (!draft) return;
    if (meaningful(draft)) setHistory(commit(history, [...shapes, draft]));
    setDraft(null);
  };
  const finishText = () => {
    if (typing && typing.text.trim() !== "") setHistory(commit(history, [...shapes, shape("text", [typing.at], { text: typing.text, fontSize: pen.fontSize })]));
    setTyping(null);
  };

  return (
    <div className="tvl-annotation-layer" style={style} data-capture-ui onMouseDown={(e) => e.stopPropagation()}>
      <svg
        ref={svg}
        role="img"
        aria-label={t("annotate.drawing")}
        viewBox={`${box.x} ${box.y} ${Math.max(1, box.width)} ${Math.max(1, box.height)}`}
        preserveAspectRatio="none"
        onPointerDown={onDown}
        onPointerMove={onMove}
        onPointerUp={onUp}
        data-tool={pen.tool}
        data-shapes={shapes.length}
      >
        {shapes.map((s) => (
          <ShapeView key={s.id} shape={s} />
        ))}
        {draft && <ShapeView shape={draft} />}
      </svg>
      {typing && (
        <input
          className="tvl-annotation-text"
          aria-label={t("annotate.text")}
          autoFocus
          value={typing.text}
          style={{ left: `${((typing.at.x - box.x) / Math.max(1, box.width)) * 100}%`, top: `${((typing.at.y - box.y) / Math.max(1, box.height)) * 100}%` }}
          onChange={(e) => setTyping({ ...typing, text: e.target.value })}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "Enter") finishText();
            if (e.key === "Escape") setTyping(null);
          }}
          onBlur={finishText}
        />
      )}
    </div>
  );
}
