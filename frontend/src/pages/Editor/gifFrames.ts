// A GIF's frames as the editor's frame strip shows them: each one the whole
// picture after it was drawn (the file stores most of them as the part that
// changed), with its delay. The file is read by omggif; what each frame's
// disposal leaves for the next is done here.
import { GifReader } from "omggif";

export interface GifFrame {
  index: number;
  /** Hundredths of a second, as stored. */
  delayCs: number;
  /** The whole picture, RGBA; the buffer is reused for the next frame. */
  rgba: Uint8ClampedArray;
}

export interface GifFrames {
  width: number;
  height: number;
  delays: number[];
  /** The frames one after another; stop early by not asking for more. */
  frames: () => Generator<GifFrame>;
}

/** The frames of a GIF file's bytes, or an error for bytes that are no GIF. */
export function readGifFrames(bytes: Uint8Array): GifFrames {
  const reader = new GifReader(bytes);
  const count = reader.numFrames();
  const delays = Array.from({ length: count }, (_, i) => reader.frameInfo(i).delay);
  const { width, height } = reader;
  function* frames(): Generator<GifFrame> {
    const canvas = new Uint8ClampedArray(width * height * 4);
    let saved: Uint8ClampedArray | null = null;
    for (let i = 0; i < count; i++) {
      const info = reader.frameInfo(i);
      if (info.disposal === 3) saved = canvas.slice();
      reader.decodeAndBlitFrameRGBA(i, canvas);
      yield { index: i, delayCs: info.delay, rgba: canvas };
      // What this frame leaves for the next one.
      if (info.disposal === 2) {
        for (let y = info.y; y < Math.min(info.y + info.height, height); y++) {
          canvas.fill(0, (y * width + info.x) * 4, (y * width + Math.min(info.x + info.width, width)) * 4);
        }
      } else if (info.disposal === 3 && saved) {
        canvas.set(saved);
      }
    }
  }
  return { width, height, delays, frames };
}

/** The bytes of a data URL's base64 payload. */
export function bytesOfDataUrl(url: string): Uint8Array {
  const comma = url.indexOf(",");
  const text = atob(comma >= 0 ? url.slice(comma + 1) : url);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

/** The order after moving the frame at `from` to `to`, as `reorder_gif_frames` takes it. */
export function movedOrder(count: number, from: number, to: number): number[] {
  const order = Array.from({ length: count }, (_, i) => i);
  if (from < 0 || from >= count || to < 0 || to >= count) return order;
  const [moved] = order.splice(from, 1);
  order.splice(to, 0, moved!);
  return order;
}

/** Every delay, those of the chosen frames changed by `stepCs` and kept within 1 … 65535. */
export function shiftedDelays(delays: readonly number[], chosen: ReadonlySet<number>, stepCs: number): number[] {
  return delays.map((d, i) => (chosen.has(i) ? Math.min(65535, Math.max(1, d + stepCs)) : d));
}
