// The background tool: a screenshot set on a coloured canvas with padding,
// rounded corners and a shadow, at its own size or one of a fixed canvas.
// The choices of last time and the user's presets are kept locally.
import { request } from "../../bridge/bridge";
import { loadPicture } from "../../capture/picture";
import { readOptional, writeLocal } from "../../storage/local";

export interface BackgroundSettings {
  enabled: boolean;
  padding: number;
  color: string;
  radius: number;
  shadow: boolean;
  /** "auto": the picture's size plus the padding; else a fixed canvas such as "1920x1080". */
  canvas: string;
}

export const BACKGROUND_DEFAULTS: BackgroundSettings = { enabled: false, padding: 48, color: "#5b7cfa", radius: 12, shadow: true, canvas: "auto" };

export const CANVAS_SIZES = ["auto", "1280x720", "1920x1080", "1080x1080", "1080x1350"] as const;

export interface Preset {
  id: string;
  name: string;
  settings: BackgroundSettings;
}

export const BUILT_IN_PRESETS: readonly Preset[] = [
  { id: "builtin-ocean", name: "Ocean", settings: { ...BACKGROUND_DEFAULTS, enabled: true, color: "#2f80ed" } },
  { id: "builtin-sand", name: "Sand", settings: { ...BACKGROUND_DEFAULTS, enabled: true, color: "#f2d7a7", radius: 16 } },
  { id: "builtin-slate", name: "Slate", settings: { ...BACKGROUND_DEFAULTS, enabled: true, color: "#2d3340", shadow: false, radius: 8 } },
];

const clamp = (n: unknown, low: number, high: number, fallback: number) => (typeof n === "number" && Number.isFinite(n) ? Math.min(high, Math.max(low, Math.round(n))) : fallback);

/** Settings from storage or a preset, each field kept only when it is one the tool offers. */
export function validSettings(value: unknown): BackgroundSettings {
  const v = value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
  return {
    enabled: typeof v.enabled === "boolean" ? v.enabled : BACKGROUND_DEFAULTS.enabled,
    padding: clamp(v.padding, 0, 400, BACKGROUND_DEFAULTS.padding),
    color: typeof v.color === "string" && /^#[0-9a-fA-F]{6}$/.test(v.color) ? v.color : BACKGROUND_DEFAULTS.color,
    radius: clamp(v.radius, 0, 200, BACKGROUND_DEFAULTS.radius),
    shadow: typeof v.shadow === "boolean" ? v.shadow : BACKGROUND_DEFAULTS.shadow,
    canvas: typeof v.canvas === "string" && (CANVAS_SIZES as readonly string[]).includes(v.canvas) ? v.canvas : "auto",
  };
}

export const lastSettings = () => validSettings(readOptional("backgroundTool_lastSettings"));
export const keepLastSettings = (settings: BackgroundSettings) => writeLocal("backgroundTool_lastSettings", settings);

export function userPresets(): Preset[] {
  const stored = readOptional<unknown>("backgroundTool_userPresets");
  if (!Array.isArray(stored)) return [];
  return stored
    .filter((p): p is Record<string, unknown> => p !== null && typeof p === "object" && typeof p.id === "string" && typeof p.name === "string")
    .map((p) => ({ id: p.id as string, name: p.name as string, settings: validSettings(p.settings) }));
}

/** Keeps the settings as a preset of the user's; a preset of the same name is replaced. */
export function savePreset(name: string, settings: BackgroundSettings, now = Date.now()): Preset {
  const preset = { id: `user-${now.toString(36)}`, name: name.trim(), settings };
  writeLocal("backgroundTool_userPresets", [...userPresets().filter((p) => p.name !== preset.name), preset]);
  writeLocal("backgroundTool_selectedPresetId", preset.id);
  return preset;
}

/** The edge of a preset's thumbnail on the page, in points. */
export const THUMBNAIL_POINTS = 24;

/** A preset as the back end's thumbnail renderer reads it: a solid colour. */
export const thumbnailConfig = (preset: Preset) => ({ presetId: preset.id, presetType: "color", presetValue: preset.settings.color });

const thumbnails = new Map<string, Promise<string | null>>();

/**
 * The thumbnail of a preset as an address the page shows, rendered once
 * per colour and size by the back end (which keeps the file); null when it
 * cannot be had, and the preset is then shown by its colour alone. Asked
 * once per page (every editor draws the same presets), and again after a
 * failure.
 */
export function presetThumbnail(preset: Preset, pixels: number): Promise<string | null> {
  const config = thumbnailConfig(preset);
  const key = `${JSON.stringify(config)}@${pixels}`;
  let made = thumbnails.get(key);
  if (made === undefined) {
    made = request("get_background_thumbnail_path", { config, size: pixels }).then(async (answer) => {
      if (answer.kind === "error") {
        // Asked again when the tool is drawn next: a full disk may have room by then.
        console.warn("[Editor] no thumbnail for the preset:", answer.message);
        thumbnails.delete(key);
        return null;
      }
      if (answer.kind !== "ok" || typeof answer.value !== "string") return null;
      const picture = await loadPicture(answer.value).catch(() => null);
      return picture?.kind === "ok" ? picture.value : null;
    });
    thumbnails.set(key, made);
  }
  return made;
}

/** Forgets the thumbnails asked for (tests start each page afresh). */
export const forgetThumbnails = () => thumbnails.clear();

export interface Layout {
  width: number;
  height: number;
  /** Where the picture goes and at what size. */
  x: number;
  y: number;
  imageWidth: number;
  imageHeight: number;
}

/** The canvas and the picture's place on it: centred, shrunk (never enlarged) to fit inside the padding. */
export function backgroundLayout(imageWidth: number, imageHeight: number, s: BackgroundSettings): Layout {
  if (s.canvas === "auto") {
    return { width: imageWidth + 2 * s.padding, height: imageHeight + 2 * s.padding, x: s.padding, y: s.padding, imageWidth, imageHeight };
  }
  const [width, height] = s.canvas.split("x").map(Number) as [number, number];
  const room = { width: Math.max(1, width - 2 * s.padding), height: Math.max(1, height - 2 * s.padding) };
  const fit = Math.min(1, room.width / imageWidth, room.height / imageHeight);
  const w = Math.round(imageWidth * fit);
  const h = Math.round(imageHeight * fit);
  return { width, height, x: Math.round((width - w) / 2), y: Math.round((height - h) / 2), imageWidth: w, imageHeight: h };
}

/** Paints the background, the shadow and the picture with its rounded corners. */
export function paintBackground(context: CanvasRenderingContext2D, picture: CanvasImageSource, s: BackgroundSettings, layout: Layout): void {
  context.fillStyle = s.color;
  context.fillRect(0, 0, layout.width, layout.height);
  const rounded = () => {
    context.beginPath();
    // Older web views draw square corners rather than none.
    if (typeof context.roundRect === "function") context.roundRect(layout.x, layout.y, layout.imageWidth, layout.imageHeight, s.radius);
    else context.rect(layout.x, layout.y, layout.imageWidth, layout.imageHeight);
  };
  if (s.shadow) {
    context.save();
    context.shadowColor = "rgba(0, 0, 0, 0.35)";
    context.shadowBlur = 24;
    context.shadowOffsetY = 8;
    rounded();
    context.fill();
    context.restore();
  }
  context.save();
  rounded();
  context.clip();
  context.drawImage(picture, layout.x, layout.y, layout.imageWidth, layout.imageHeight);
  context.restore();
}
