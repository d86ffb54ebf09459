// Effects laid on a capture when it is copied, pinned or saved: a drop
// shadow and rounded corners. The user's choice is kept in the front end's
// storage under "capture:effectSettings" and read again by every overlay.
import { readOptional, writeLocal } from "../storage/local";

export const EFFECTS_KEY = "capture:effectSettings";

export interface EffectSettings {
  /** A drop shadow around the picture. */
  shadow: boolean;
  /** How far the shadow spreads, in pixels of the picture (1 to 100). */
  shadowBlur: number;
  /** The shadow's colour, as CSS writes colours. */
  shadowColor: string;
  /** Radius of the rounded corners in pixels of the picture; 0 keeps them square. */
  cornerRadius: number;
}

export const DEFAULT_EFFECTS: EffectSettings = { shadow: false, shadowBlur: 24, shadowColor: "rgba(0, 0, 0, 0.35)", cornerRadius: 0 };

export const SHADOW_BLUR_RANGE = [1, 100] as const;
export const CORNER_RADIUS_RANGE = [0, 64] as const;

const within = (value: unknown, [low, high]: readonly [number, number], fallback: number) =>
  typeof value === "number" && Number.isFinite(value) && value >= low && value <= high ? value : fallback;

/**
 * The settings in a stored value: each field that is missing or does not
 * read (another type, out of range) takes its value in `base` (the
 * defaults), so one damaged field does not cost the others.
 */
export function effectsOf(stored: unknown, base: EffectSettings = DEFAULT_EFFECTS): EffectSettings {
  if (stored === null || typeof stored !== "object" || Array.isArray(stored)) return { ...base };
  const s = stored as Record<string, unknown>;
  return {
    shadow: typeof s.shadow === "boolean" ? s.shadow : base.shadow,
    shadowBlur: within(s.shadowBlur, SHADOW_BLUR_RANGE, base.shadowBlur),
    shadowColor: typeof s.shadowColor === "string" && s.shadowColor.trim() !== "" ? s.shadowColor : base.shadowColor,
    cornerRadius: within(s.cornerRadius, CORNER_RADIUS_RANGE, base.cornerRadius),
  };
}

export const loadEffects = (): EffectSettings => effectsOf(readOptional<unknown>(EFFECTS_KEY));

export const saveEffects = (effects: EffectSettings): void => writeLocal(EFFECTS_KEY, effects);

/** Whether the effects change the picture at all (without any, the screen can be copied as it is). */
export const hasEffects = (e: EffectSettings) => e.shadow || e.cornerRadius > 0;

/** The margin the shadow needs around the picture, so that it is not cut off. */
export const shadowMargin = (e: EffectSettings, scale: number) => (e.shadow ? Math.ceil(e.shadowBlur * scale * 1.5) : 0);

/**
 * The picture with the effects: drawn with rounded corners on a canvas
 * that leaves room for the shadow, which stays transparent elsewhere.
 * Without effects the picture itself is answered.
 */
export function withEffects(picture: HTMLCanvasElement, effects: EffectSettings, scale: number): HTMLCanvasElement {
  if (!hasEffects(effects)) return picture;
  const margin = shadowMargin(effects, scale);
  const out = document.createElement("canvas");
  out.width = picture.width + 2 * margin;
  out.height = picture.height + 2 * margin;
  const context = out.getContext("2d");
  if (!context) throw new Error("the effects cannot be drawn in this window");
  const radius = Math.min(effects.cornerRadius * scale, picture.width / 2, picture.height / 2);
  const outline = () => {
    context.beginPath();
    context.roundRect(margin, margin, picture.width, picture.height, radius);
  };
  if (effects.shadow) {
    context.save();
    context.shadowColor = effects.shadowColor;
    context.shadowBlur = effects.shadowBlur * scale;
    context.fillStyle = "#000000";
    outline();
    context.fill();
    context.restore();
  }
  context.save();
  outline();
  context.clip();
  context.drawImage(picture, margin, margin);
  context.restore();
  return out;
}
