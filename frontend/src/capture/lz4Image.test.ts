import { describe, expect, it } from "vitest";
import { TEST_IMAGE_HEIGHT, TEST_IMAGE_WIDTH, testImageFile, testImagePixels } from "./fixtures/lz4Image.fixture";
import { Lz4Decoder, WORKER_NOT_STARTED, type WorkerLike } from "./lz4Decoder";
import { unpackLz4Image } from "./lz4Image";

describe("a capture file the back end wrote", () => {
  it("expands to its pixels: long literal runs, a repeated colour and a repeated row", () => {
    const image = unpackLz4Image(testImageFile());
    expect([image.width, image.height]).toEqual([TEST_IMAGE_WIDTH, TEST_IMAGE_HEIGHT]);
    expect(image.rgba).toEqual(testImagePixels());
  });

  const damaged = (change: (bytes: Uint8Array) => Uint8Array) => () => unpackLz4Image(change(testImageFile()));
  const withHeader = (offset: number, value: number) => (bytes: Uint8Array) => {
    new DataView(bytes.buffer).setUint32(offset, value, true);
    return bytes;
  };
  it.each([
    ["cut short", (b: Uint8Array) => b.subarray(0, b.length - 9), /the block gave \d+ of 960 bytes/],
    ["a header only", (b: Uint8Array) => b.subarray(0, 11), /file too short/],
    ["a length that is not the image's", withHeader(8, 0xffff_fff0), /4294967280 bytes stated for a 40×6 image/],
    ["a width of nought", withHeader(0, 0), /stated for a 0×6 image/],
  ])("%s is refused", (_name, change, message) => {
    expect(damaged(change)).toThrow(message);
  });
});

/** A worker that answers when the test says, and can die. */
class FakeWorker implements WorkerLike {
  onmessage: WorkerLike["onmessage"] = null;
  onerror: WorkerLike["onerror"] = null;
  received: { id: number; bytes: Uint8Array }[] = [];
  terminated = false;
  postMessage(message: unknown) {
    this.received.push(message as { id: number; bytes: Uint8Array });
  }
  terminate() {
    this.terminated = true;
  }
  /** Its script has run. */
  ready() {
    this.onmessage!(new MessageEvent("message", { data: { ready: true } }));
  }
  answer(id: number) {
    const request = this.received.find((r) => r.id === id)!;
    this.onmessage!(new MessageEvent("message", { data: { id, image: unpackLz4Image(request.bytes) } }));
  }
}

describe("the overlay's LZ4 worker", () => {
  it("answers each request by its number, whatever the order", async () => {
    const workers: FakeWorker[] = [];
    const decoder = new Lz4Decoder(() => workers[workers.push(new FakeWorker()) - 1]!);
    const good = decoder.decode(testImageFile());
    const cut = decoder.decode(testImageFile().subarray(0, 20));
    const worker = workers[0]!;
    // Nothing is handed over before the worker's script runs.
    expect(worker.received).toEqual([]);
    worker.ready();
    worker.onmessage!(new MessageEvent("message", { data: { id: worker.received[1]!.id, error: "LZ4 decode failed: cut" } }));
    worker.answer(worker.received[0]!.id);
    await expect(cut).rejects.toThrow("LZ4 decode failed: cut");
    expect((await good).rgba).toEqual(testImagePixels());
    expect(workers).toHaveLength(1);
  });

  it("a failing worker fails every waiting request, and the next request has a new worker", async () => {
    const workers: FakeWorker[] = [];
    const decoder = new Lz4Decoder(() => workers[workers.push(new FakeWorker()) - 1]!);
    const waiting = [decoder.decode(testImageFile()), decoder.decode(testImageFile())];
    workers[0]!.ready();
    workers[0]!.onerror!(new Event("error"));
    for (const request of waiting) await expect(request).rejects.toThrow("LZ4 worker failed");
    expect(workers[0]!.terminated).toBe(true);

    const again = decoder.decode(testImageFile());
    expect(workers).toHaveLength(2);
    workers[1]!.ready();
    workers[1]!.answer(workers[1]!.received[0]!.id);
    expect((await again).width).toBe(TEST_IMAGE_WIDTH);
  });

  const failedStarts: [string, (workers: FakeWorker[]) => () => FakeWorker, string][] = [
    [
      "whose script does not load",
      (workers) => () => workers[workers.push(new FakeWorker()) - 1]!,
      "its script did not load",
    ],
    [
      "that the page's policy refuses",
      () => () => {
        throw new DOMException("The operation is insecure.", "SecurityError");
      },
      "The operation is insecure.",
    ],
  ];
  it.each(failedStarts)("with a worker %s the files expand on the page, and that is said once", async (_name, start, reason) => {
    const workers: FakeWorker[] = [];
    const said: string[] = [];
    const decoder = new Lz4Decoder(start(workers), (line) => said.push(line));
    const first = [decoder.decode(testImageFile()), decoder.decode(testImageFile().subarray(0, 20))];
    workers[0]?.onerror!(new Event("error"));
    expect((await first[0]!).rgba).toEqual(testImagePixels());
    await expect(first[1]!).rejects.toThrow(/LZ4 decode failed/);
    expect((await decoder.decode(testImageFile())).height).toBe(TEST_IMAGE_HEIGHT);
    expect(workers.length).toBeLessThanOrEqual(1);
    expect(workers[0]?.terminated ?? true).toBe(true);
    expect(said).toEqual([`${WORKER_NOT_STARTED} ${reason}`]);
  });

  it("without workers the page expands the file itself", async () => {
    expect((await new Lz4Decoder(null).decode(testImageFile())).rgba).toEqual(testImagePixels());
  });
});
