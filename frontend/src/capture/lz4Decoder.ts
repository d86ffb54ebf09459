// The overlay's way to the LZ4 worker: each request is numbered and its
// answer found by the number; a worker that fails (its script does not load,
// it dies) fails every request still waiting, and the next one starts a new
// worker.
import { unpackLz4Image, type Lz4Image } from "./lz4Image";

type Answer = { id: number; image: Lz4Image } | { id: number; error: string };
interface Waiting {
  resolve: (image: Lz4Image) => void;
  reject: (error: Error) => void;
}

export interface WorkerLike {
  onmessage: ((event: MessageEvent<Answer>) => void) | null;
  onerror: ((event: Event) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
  terminate(): void;
}

export class Lz4Decoder {
  private worker: WorkerLike | null = null;
  private next = 1;
  private readonly waiting = new Map<number, Waiting>();

  /** `start` makes the worker; without one (no worker support) files expand on the page's thread. */
  constructor(private readonly start: (() => WorkerLike) | null) {}

  decode(bytes: Uint8Array): Promise<Lz4Image> {
    if (this.start === null) return Promise.resolve().then(() => unpackLz4Image(bytes));
    const worker = this.ensure();
    const id = this.next++;
    return new Promise<Lz4Image>((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      // The bytes are handed over, not copied: the caller reads them no more.
      worker.postMessage({ id, bytes }, [bytes.buffer]);
    });
  }

  private ensure(): WorkerLike {
    if (this.worker) return this.worker;
    const worker = this.start!();
    worker.onmessage = (event) => {
      const answer = event.data;
      const waiting = this.waiting.get(answer.id);
      if (!waiting) return;
      this.waiting.delete(answer.id);
      if ("error" in answer) waiting.reject(new Error(answer.error));
      else waiting.resolve(answer.image);
    };
    worker.onerror = () => {
      worker.terminate();
      this.worker = null;
      const failed = [...this.waiting.values()];
      this.waiting.clear();
      for (const w of failed) w.reject(new Error("LZ4 worker failed"));
    };
    this.worker = worker;
    return worker;
  }
}

/** The overlay's decoder: one worker for the page's life, where the browser has workers. */
export const lz4Decoder = new Lz4Decoder(
  typeof Worker === "undefined"
    ? null
    : () => new Worker(new URL("./lz4Worker.ts", import.meta.url), { type: "module" }) as unknown as WorkerLike,
);
