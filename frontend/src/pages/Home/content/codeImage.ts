// A picture of code, drawn on a canvas in the editor's monospace font, for
// the code-image command to save as a PNG.

export interface CodeImage {
  /** The PNG, base64 without the data-URL prefix. */
  base64: string;
  width: number;
  height: number;
}

export interface ImageLayout {
  lines: string[];
  width: number;
  height: number;
  lineHeight: number;
  padding: number;
}

/** Longer code is cut here: the image stays within what a canvas can hold. */
export const MAX_IMAGE_LINES = 400;
const MAX_SIDE = 8192;

/**
 * Where each line goes: tabs as `tabSize` blanks, at most MAX_IMAGE_LINES
 * lines, the picture as wide as the widest line (as `measure` gives it) plus
 * the padding, both sides kept within a canvas's reach.
 */
export function codeImageLayout(text: string, fontSize: number, tabSize: number, measure: (line: string) => number): ImageLayout {
  const all = text.replace(/\r\n?/g, "\n").replace(/\t/g, " ".repeat(tabSize)).split("\n");
  const lines = all.length > MAX_IMAGE_LINES ? [...all.slice(0, MAX_IMAGE_LINES - 1), "…"] : all;
  const padding = Math.round(fontSize * 1.5);
  const lineHeight = Math.round(fontSize * 1.5);
  const widest = Math.max(0, ...lines.map(measure));
  return {
    lines,
    lineHeight,
    padding,
    width: Math.min(MAX_SIDE, Math.ceil(widest) + 2 * padding),
    height: Math.min(MAX_SIDE, lines.length * lineHeight + 2 * padding),
  };
}

const FONT = "ui-monospace, 'DejaVu Sans Mono', monospace";

/** The code drawn light on dark; null where the page cannot draw (no canvas). */
export function drawCodeImage(text: string, fontSize: number, tabSize: number): CodeImage | null {
  const canvas = document.createElement("canvas");
  let context: CanvasRenderingContext2D | null = null;
  try {
    context = canvas.getContext("2d");
  } catch {
    context = null;
  }
  if (!context) return null;
  const font = `${fontSize}px ${FONT}`;
  context.font = font;
  const layout = codeImageLayout(text, fontSize, tabSize, (line) => context.measureText(line).width);
  canvas.width = layout.width;
  canvas.height = layout.height;
  // Resizing the canvas resets its state.
  context.fillStyle = "#1e1e2e";
  context.fillRect(0, 0, layout.width, layout.height);
  context.font = font;
  context.fillStyle = "#e6e6ef";
  context.textBaseline = "top";
  layout.lines.forEach((line, i) => context.fillText(line, layout.padding, layout.padding + i * layout.lineHeight));
  const url = canvas.toDataURL("image/png");
  const comma = url.indexOf(",");
  if (!url.startsWith("data:image/png") || comma === -1) return null;
  return { base64: url.slice(comma + 1), width: layout.width, height: layout.height };
}
