import { describe, expect, it } from "vitest";
import { testGif } from "../../test/gifFixture";
import { bytesOfDataUrl, movedOrder, readGifFrames, shiftedDelays } from "./gifFrames";

const pixelAt = (rgba: Uint8ClampedArray, i: number) => Array.from(rgba.slice(i * 4, i * 4 + 3));

describe("a GIF's frames", () => {
  it("are whole pictures, each drawn over what the one before left", () => {
    const gif = readGifFrames(testGif());
    expect([gif.width, gif.height, gif.delays]).toEqual([4, 2, [10, 20, 30]]);
    const seen = Array.from(gif.frames(), (f) => [pixelAt(f.rgba, 0), pixelAt(f.rgba, 1), f.delayCs]);
    // The second frame stored only its first pixel; the others show the first frame's red.
    expect(seen[1]).toEqual([[0, 255, 0], [255, 0, 0], 20]);
  });

  it.each([
    // Kept: the transparent pixels of the third show the green pixel and the red.
    [1, [0, 255, 0]],
    // Cleared to the background: nothing shows under them.
    [2, [0, 0, 0]],
    // Restored to what came before the second frame: red.
    [3, [255, 0, 0]],
  ])("a frame of disposal %i leaves the next %j under its transparent pixels", (disposal, under) => {
    const third = { disposal, pixels: [3, 2, 2, 2, 2, 2, 2, 2] };
    const frames = Array.from(readGifFrames(testGif(third)).frames(), (f) => ({ first: pixelAt(f.rgba, 0), second: pixelAt(f.rgba, 1) }));
    expect(frames[2]).toEqual({ first: under, second: [0, 0, 255] });
  });

  it("are read from a data URL, and bytes that are no GIF are refused", () => {
    const bytes = testGif();
    const url = `data:image/gif;base64,${btoa(String.fromCharCode(...bytes))}`;
    expect(readGifFrames(bytesOfDataUrl(url)).delays).toEqual([10, 20, 30]);
    expect(() => readGifFrames(new Uint8Array([0x89, 0x50, 0x4e, 0x47]))).toThrow();
  });

  it.each([
    [4, 3, 0, [3, 0, 1, 2]],
    [4, 0, 3, [1, 2, 3, 0]],
    [3, 1, 1, [0, 1, 2]],
    [3, 5, 0, [0, 1, 2]],
  ])("%i frames, the one at %i moved to %i: %j", (count, from, to, order) => {
    expect(movedOrder(count, from, to)).toEqual(order);
  });

  it("delays change by 10 ms steps, only the chosen ones, within what a GIF holds", () => {
    expect(shiftedDelays([1, 10, 65535], new Set([0, 2]), -1)).toEqual([1, 10, 65534]);
    expect(shiftedDelays([1, 10, 65535], new Set([0, 2]), 1)).toEqual([2, 10, 65535]);
  });
});
