// The overlay's colour picker: the colour of the monitor image under the
// pointer, written in the forms the capture settings offer, and where the
// magnifier stands beside the pointer.

export type ColourFormat = "hex" | "rgb" | "hsl" | "oklch";

export const COLOUR_FORMATS: readonly ColourFormat[] = ["hex", "rgb", "hsl", "oklch"];

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

/** The form the settings start the picker in; "hex" when they name none the picker knows. */
export function defaultColourFormat(captureConfig: unknown): ColourFormat {
  const picker = captureConfig !== null && typeof captureConfig === "object" ? (captureConfig as { colorPicker?: unknown }).colorPicker : undefined;
  const format = picker !== null && typeof picker === "object" ? (picker as { defaultFormat?: unknown }).defaultFormat : undefined;
  return COLOUR_FORMATS.includes(format as ColourFormat) ? (format as ColourFormat) : "hex";
}

export const nextColourFormat = (format: ColourFormat): ColourFormat => COLOUR_FORMATS[(COLOUR_FORMATS.indexOf(format) + 1) % COLOUR_FORMATS.length]!;

const hex2 = (n: number) => n.toString(16).toUpperCase().padStart(2, "0");
/** Rounded to `digits` places, without a trailing "-0" or zeros. */
const fixed = (n: number, digits: number) => String(Number(n.toFixed(digits)) + 0);

function hsl({ r, g, b }: Rgb): [number, number, number] {
  const [rr, gg, bb] = [r / 255, g / 255, b / 255];
  const max = Math.max(rr, gg, bb);
  const min = Math.min(rr, gg, bb);
  const light = (max + min) / 2;
  const delta = max - min;
  if (delta === 0) return [0, 0, light];
  const saturation = delta / (1 - Math.abs(2 * light - 1));
  const hue = max === rr ? ((gg - bb) / delta) % 6 : max === gg ? (bb - rr) / delta + 2 : (rr - gg) / delta + 4;
  return [(hue * 60 + 360) % 360, saturation, light];
}

/** sRGB to OKLCH: lightness 0 to 1, chroma, hue in degrees (0 for greys). */
function oklch({ r, g, b }: Rgb): [number, number, number] {
  const linear = (c: number) => {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  const [lr, lg, lb] = [linear(r), linear(g), linear(b)];
  const l = Math.cbrt(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb);
  const m = Math.cbrt(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb);
  const s = Math.cbrt(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb);
  const L = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
  const a = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const bb = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  const chroma = Math.hypot(a, bb);
  // Greys have no hue; rounding noise must not invent one.
  const hue = chroma < 0.0005 ? 0 : ((Math.atan2(bb, a) * 180) / Math.PI + 360) % 360;
  return [L, chroma < 0.0005 ? 0 : chroma, hue];
}

/** The colour as its text in `format`, as CSS writes it. */
export function formatColour(colour: Rgb, format: ColourFormat): string {
  const { r, g, b } = colour;
  if (format === "rgb") return `rgb(${r}, ${g}, ${b})`;
  if (format === "hsl") {
    const [h, s, l] = hsl(colour);
    return `hsl(${Math.round(h) % 360}, ${Math.round(s * 100)}%, ${Math.round(l * 100)}%)`;
  }
  if (format === "oklch") {
    const [L, c, h] = oklch(colour);
    return `oklch(${fixed(L * 100, 1)}% ${fixed(c, 3)} ${fixed(h, 1)})`;
  }
  return `#${hex2(r)}${hex2(g)}${hex2(b)}`;
}

/** A colour written "#RRGGBB" (either case), as the back end's picker sends it; null for anything else. */
export function parseHex(text: unknown): Rgb | null {
  if (typeof text !== "string" || !/^#[0-9a-fA-F]{6}$/.test(text)) return null;
  const n = Number.parseInt(text.slice(1), 16);
  return { r: (n >> 16) & 0xff, g: (n >> 8) & 0xff, b: n & 0xff };
}

/**
 * The colour of the monitor image at a point of the page: the image is
 * painted at device pixels, `scale` of them to a page pixel. Null outside
 * the image, or when no image is painted.
 */
export function colourAt(canvas: HTMLCanvasElement | null, point: { x: number; y: number }, scale: number): Rgb | null {
  if (!canvas || canvas.width === 0 || canvas.height === 0) return null;
  const x = Math.floor(point.x * scale);
  const y = Math.floor(point.y * scale);
  if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return null;
  let pixel: Uint8ClampedArray | undefined;
  try {
    pixel = canvas.getContext("2d")?.getImageData(x, y, 1, 1).data;
  } catch {
    // A canvas whose pixels cannot be read back shows no colour.
    return null;
  }
  if (!pixel || pixel.length < 3) return null;
  return { r: pixel[0]!, g: pixel[1]!, b: pixel[2]! };
}

/** Image pixels shown across the magnifier, and how large each is drawn. */
export const MAGNIFIER_PIXELS = 11;
export const MAGNIFIER_ZOOM = 10;
const GAP = 20;

/**
 * Where the magnifier (with the readout under it, `width` by `height`)
 * stands: below and right of the pointer, turning to the other side at an
 * edge of the overlay so that it never leaves it.
 */
export function magnifierPlace(pointer: { x: number; y: number }, size: { width: number; height: number }, viewport: { width: number; height: number }) {
  let left = pointer.x + GAP;
  let top = pointer.y + GAP;
  if (left + size.width > viewport.width) left = pointer.x - GAP - size.width;
  if (top + size.height > viewport.height) top = pointer.y - GAP - size.height;
  return { left: Math.max(0, left), top: Math.max(0, top) };
}
