// A capture as the back end stores it: the width and height as unsigned
// 32-bit little-endian numbers, the length of the RGBA pixels the same way,
// then one LZ4 block (the plain block format, no frame) that expands to
// those pixels.
import { decompressBlock } from "lz4js";

export interface Lz4Image {
  width: number;
  height: number;
  rgba: Uint8Array;
}

const HEADER = 12;

/** The pixels of a ".lz4" capture; a short, cut or damaged file is refused. */
export function unpackLz4Image(bytes: Uint8Array): Lz4Image {
  if (bytes.length < HEADER) throw new Error("LZ4 decode failed: file too short");
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  const size = view.getUint32(8, true);
  // The stated length is what is allocated: it must be the image's, so a
  // damaged header cannot ask for gigabytes.
  if (width === 0 || height === 0 || size !== width * height * 4) {
    throw new Error(`LZ4 decode failed: ${size} bytes stated for a ${width}×${height} image`);
  }
  const rgba = new Uint8Array(size);
  const end = decompressBlock(bytes, rgba, HEADER, bytes.length - HEADER, 0);
  // The decoder neither stops at the end of its output nor checks its input:
  // anything but the exact length means a cut or damaged block.
  if (end !== size) throw new Error(`LZ4 decode failed: the block gave ${end} of ${size} bytes`);
  return { width, height, rgba };
}
