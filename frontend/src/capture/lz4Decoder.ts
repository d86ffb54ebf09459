// The overlay's way to the LZ4 worker: each request is numbered and its
// answer found by the number. A worker says when its script runs, and is
// handed files only from then on: one that never starts (the page's policy
// refuses it, its script does not load) leaves them unsent, and they and
// every later file expand on the page's thread instead, which is said once.
// A worker that fails after it started (it dies) fails every request still
// waiting, and the next one starts a new worker.
import { unpackLz4Image, type Lz4Image } from "./lz4Image";

/** What the worker sends: that its script runs, then one answer per request. */
export type WorkerAnswer = { ready: true } | { id: number; image: Lz4Image } | { id: number; error: string };
interface Waiting {
  bytes: Uint8Array | null;
  resolve: (image: Lz4Image) => void;
  reject: (error: Error) => void;
}

export interface WorkerLike {
  onmessage: ((event: MessageEvent<WorkerAnswer>) => void) | null;
  onerror: ((event: Event) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
  terminate(): void;
}

export const WORKER_NOT_STARTED = "[Capture] the LZ4 worker did not start, captures expand on the page:";

// A refusal thrown by the constructor or an error event carry a message;
// an event of a script that did not load often carries none.
function reasonOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : "its script did not load";
}

export class Lz4Decoder {
  private worker: WorkerLike | null = null;
  private started = false;
  private onPage: boolean;
  private next = 1;
  private readonly waiting = new Map<number, Waiting>();

  /**
   * `start` makes the worker; without one (no worker support) files expand
   * on the page's thread. `warn` hears once that a worker did not start.
   */
  constructor(
    private readonly start: (() => WorkerLike) | null,
    private readonly warn: (line: string) => void = (line) => console.warn(line),
  ) {
    this.onPage = start === null;
  }

  decode(bytes: Uint8Array): Promise<Lz4Image> {
    const worker = this.onPage ? null : this.ensure();
    if (worker === null) return Promise.resolve().then(() => unpackLz4Image(bytes));
    const id = this.next++;
    return new Promise<Lz4Image>((resolve, reject) => {
      this.waiting.set(id, { bytes: this.started ? null : bytes, resolve, reject });
      if (this.started) this.send(worker, id, bytes);
    });
  }

  // The bytes are handed over, not copied: the caller reads them no more.
  private send(worker: WorkerLike, id: number, bytes: Uint8Array): void {
    worker.postMessage({ id, bytes }, [bytes.buffer]);
  }

  private ensure(): WorkerLike | null {
    if (this.worker) return this.worker;
    let worker: WorkerLike;
    try {
      worker = this.start!();
    } catch (error) {
      this.notStarted(error);
      return null;
    }
    worker.onmessage = (event) => {
      const answer = event.data;
      if ("ready" in answer) {
        this.started = true;
        for (const [id, w] of this.waiting) {
          if (w.bytes) this.send(worker, id, w.bytes);
          w.bytes = null;
        }
        return;
      }
      const waiting = this.waiting.get(answer.id);
      if (!waiting) return;
      this.waiting.delete(answer.id);
      if ("error" in answer) waiting.reject(new Error(answer.error));
      else waiting.resolve(answer.image);
    };
    worker.onerror = (event) => {
      worker.terminate();
      this.worker = null;
      const failed = [...this.waiting.values()];
      this.waiting.clear();
      if (!this.started) {
        // Nothing was handed over yet: the page expands what waits.
        this.notStarted(event);
        for (const w of failed) {
          try {
            w.resolve(unpackLz4Image(w.bytes!));
          } catch (error) {
            w.reject(error as Error);
          }
        }
        return;
      }
      this.started = false;
      for (const w of failed) w.reject(new Error("LZ4 worker failed"));
    };
    this.worker = worker;
    return worker;
  }

  private notStarted(error: unknown): void {
    this.onPage = true;
    this.warn(`${WORKER_NOT_STARTED} ${reasonOf(error)}`);
  }
}

/** The overlay's decoder: one worker for the page's life, where the browser has workers. */
export const lz4Decoder = new Lz4Decoder(
  typeof Worker === "undefined"
    ? null
    : () => new Worker(new URL("./lz4Worker.ts", import.meta.url), { type: "module" }) as unknown as WorkerLike,
);
