// A small GIF written by omggif for the editor's tests.
import { GifWriter } from "omggif";

// Palette: 0 red, 1 green, 2 blue, 3 black.
const PALETTE = [0xff0000, 0x00ff00, 0x0000ff, 0x000000];

/** A 4 × 2 GIF: all red for 10 cs, then its top left pixel green (the rest kept), then `third`. */
export function testGif(third: { disposal: number; pixels: number[] } = { disposal: 0, pixels: Array<number>(8).fill(2) }): Uint8Array {
  const buffer = new Uint8Array(4096);
  const writer = new GifWriter(buffer, 4, 2, { palette: PALETTE, loop: 0 });
  writer.addFrame(0, 0, 4, 2, Array<number>(8).fill(0), { delay: 10 });
  writer.addFrame(0, 0, 1, 1, [1], { delay: 20, disposal: third.disposal });
  writer.addFrame(0, 0, 4, 2, third.pixels, { delay: 30, transparent: 3 });
  return buffer.slice(0, writer.end());
}

