// Drawings over a capture: the shapes, their undo history, and how they
// are painted onto the picture that is copied, pinned or saved.

export const TOOLS = ["select", "rectangle", "ellipse", "arrow", "line", "pen", "text", "highlight", "number", "blur", "mosaic", "eraser"] as const;
export type Tool = (typeof TOOLS)[number];

/** Tools that leave a shape behind (select and eraser act on shapes instead). */
export const DRAWING_TOOLS: readonly Tool[] = TOOLS.filter((t) => t !== "select" && t !== "eraser");

export interface Point {
  x: number;
  y: number;
}

export interface Shape {
  id: number;
  tool: Exclude<Tool, "select" | "eraser">;
  color: string;
  width: number;
  /** Two corners or ends; every point of the stroke for the pen. */
  points: Point[];
  text?: string;
  /** The number of a numbered marker. */
  n?: number;
  fontSize?: number;
}

export interface History {
  snapshots: Shape[][];
  index: number;
}

export const emptyHistory = (): History => ({ snapshots: [[]], index: 0 });

export const current = (h: History): Shape[] => h.snapshots[h.index] ?? [];

/** A new state of the drawing; whatever was undone before it is gone. */
export function commit(h: History, shapes: Shape[]): History {
  return { snapshots: [...h.snapshots.slice(0, h.index + 1), shapes], index: h.index + 1 };
}

export const canUndo = (h: History) => h.index > 0;
export const canRedo = (h: History) => h.index < h.snapshots.length - 1;
export const undo = (h: History): History => (canUndo(h) ? { ...h, index: h.index - 1 } : h);
export const redo = (h: History): History => (canRedo(h) ? { ...h, index: h.index + 1 } : h);

/** Clearing is a step of its own: it can be undone. */
export const clearAll = (h: History): History => (current(h).length === 0 ? h : commit(h, []));

/** The next numbered marker counts on from the highest one drawn. */
export function nextNumber(shapes: readonly Shape[]): number {
  return shapes.reduce((n, s) => (s.tool === "number" && typeof s.n === "number" ? Math.max(n, s.n) : n), 0) + 1;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The box a shape covers, with its stroke. */
export function bounds(shape: Shape): Box {
  const xs = shape.points.map((p) => p.x);
  const ys = shape.points.map((p) => p.y);
  const pad = shape.tool === "number" ? 12 + shape.width : shape.width / 2 + 2;
  const left = Math.min(...xs) - pad;
  const top = Math.min(...ys) - pad;
  let width = Math.max(...xs) + pad - left;
  let height = Math.max(...ys) + pad - top;
  if (shape.tool === "text") {
    const size = shape.fontSize ?? 16;
    width = Math.max(width, (shape.text ?? "").length * size * 0.6 + pad * 2);
    height = Math.max(height, size * 1.3 + pad * 2);
  }
  return { x: left, y: top, width, height };
}

/** The eraser takes the top-most shape under it. */
export function eraseAt(shapes: readonly Shape[], at: Point): Shape[] | null {
  for (let i = shapes.length - 1; i >= 0; i--) {
    const b = bounds(shapes[i]!);
    if (at.x >= b.x && at.y >= b.y && at.x <= b.x + b.width && at.y <= b.y + b.height) return shapes.filter((_, j) => j !== i);
  }
  return null;
}

/** Whether a shape is worth keeping: a click without a drag makes none (except markers and text). */
export function meaningful(shape: Shape): boolean {
  if (shape.tool === "number") return true;
  if (shape.tool === "text") return (shape.text ?? "").trim() !== "";
  const b = bounds({ ...shape, width: 0 });
  return b.width > 6 || b.height > 6;
}

/** The two ends of an arrow's head at `to`, coming from `from`. */
export function arrowHead(from: Point, to: Point, size: number): [Point, Point] {
  const angle = Math.atan2(to.y - from.y, to.x - from.x);
  const spread = Math.PI / 7;
  return [
    { x: to.x - size * Math.cos(angle - spread), y: to.y - size * Math.sin(angle - spread) },
    { x: to.x - size * Math.cos(angle + spread), y: to.y - size * Math.sin(angle + spread) },
  ];
}

const MOSAIC_BLOCK = 10;

/** Paints the shapes onto a picture whose top-left corner is `origin` in page points, at `scale` pixels a point. */
export function paintShapes(context: CanvasRenderingContext2D, shapes: readonly Shape[], origin: Point, scale: number): void {
  const at = (p: Point) => ({ x: (p.x - origin.x) * scale, y: (p.y - origin.y) * scale });
  for (const shape of shapes) {
    const points = shape.points.map(at);
    const [a, b] = [points[0]!, points[points.length - 1]!];
    const box = { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
    context.save();
    context.strokeStyle = shape.color;
    context.fillStyle = shape.color;
    context.lineWidth = shape.width * scale;
    context.lineCap = "round";
    context.lineJoin = "round";
    switch (shape.tool) {
      case "rectangle":
        context.strokeRect(box.x, box.y, box.width, box.height);
        break;
      case "ellipse":
        context.beginPath();
        context.ellipse(box.x + box.width / 2, box.y + box.height / 2, box.width / 2, box.height / 2, 0, 0, Math.PI * 2);
        context.stroke();
        break;
      case "line":
      case "arrow": {
        context.beginPath();
        context.moveTo(a.x, a.y);
        context.lineTo(b.x, b.y);
        if (shape.tool === "arrow") {
          const [l, r] = arrowHead(a, b, (8 + shape.width * 2) * scale);
          context.moveTo(l.x, l.y);
          context.lineTo(b.x, b.y);
          context.lineTo(r.x, r.y);
        }
        context.stroke();
        break;
      }
      case "pen":
        context.beginPath();
        points.forEach((p, i) => (i === 0 ? context.moveTo(p.x, p.y) : context.lineTo(p.x, p.y)));
        context.stroke();
        break;
      case "highlight":
        context.globalAlpha = 0.35;
        context.fillRect(box.x, box.y, box.width, box.height);
        break;
      case "text":
        context.font = `${(shape.fontSize ?? 16) * scale}px sans-serif`;
        context.textBaseline = "top";
        context.fillText(shape.text ?? "", a.x, a.y);
        break;
      case "number": {
        const radius = (10 + shape.width) * scale;
        context.beginPath();
        context.arc(a.x, a.y, radius, 0, Math.PI * 2);
        context.fill();
        context.fillStyle = "#ffffff";
        context.font = `bold ${radius * 1.1}px sans-serif`;
        context.textAlign = "center";
        context.textBaseline = "middle";
        context.fillText(String(shape.n ?? 1), a.x, a.y);
        break;
      }
      case "blur":
        if (box.width >= 1 && box.height >= 1) {
          context.filter = `blur(${6 * scale}px)`;
          context.drawImage(context.canvas, box.x, box.y, box.width, box.height, box.x, box.y, box.width, box.height);
        }
        break;
      case "mosaic":
        mosaic(context, box, Math.max(2, Math.round(MOSAIC_BLOCK * scale)));
        break;
    }
    context.restore();
  }
}

/** Each block of the box painted in its average colour. */
function mosaic(context: CanvasRenderingContext2D, box: Box, block: number): void {
  const x = Math.round(box.x);
  const y = Math.round(box.y);
  const width = Math.round(box.width);
  const height = Math.round(box.height);
  if (width < 1 || height < 1) return;
  const image = context.getImageData(x, y, width, height);
  const data = image.data;
  for (let by = 0; by < height; by += block) {
    for (let bx = 0; bx < width; bx += block) {
      const sum = [0, 0, 0, 0];
      let count = 0;
      for (let py = by; py < Math.min(by + block, height); py++) {
        for (let px = bx; px < Math.min(bx + block, width); px++) {
          const i = (py * width + px) * 4;
          for (let c = 0; c < 4; c++) sum[c]! += data[i + c]!;
          count++;
        }
      }
      for (let py = by; py < Math.min(by + block, height); py++) {
        for (let px = bx; px < Math.min(bx + block, width); px++) {
          const i = (py * width + px) * 4;
          for (let c = 0; c < 4; c++) data[i + c] = Math.round(sum[c]! / count);
        }
      }
    }
  }
  context.putImageData(image, x, y);
}
