// Expands ".lz4" captures off the overlay's thread: a monitor's pixels are
// tens of megabytes, and the overlay must keep drawing while they expand.
import { unpackLz4Image } from "./lz4Image";

interface Request {
  id: number;
  bytes: Uint8Array;
}

self.onmessage = (event: MessageEvent<Request>) => {
  const { id, bytes } = event.data;
  try {
    const image = unpackLz4Image(bytes);
    self.postMessage({ id, image }, { transfer: [image.rgba.buffer] });
  } catch (error) {
    self.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};

// The page hands files over only once it knows the script runs here.
self.postMessage({ ready: true });
