import { describe, expect, it, vi } from "vitest";
import { runInSlices, SLICE_MS } from "./slices";

/** Steps that each take `ms` of the clock, counting the tasks they ran in. */
function* busySteps(count: number, ms: number, tasks: Set<number>, task: { current: number }): Generator<void, string, void> {
  for (let i = 0; i < count; i++) {
    const until = performance.now() + ms;
    while (performance.now() < until);
    tasks.add(task.current);
    yield;
  }
  return "built";
}

describe("work in slices between frames", () => {
  /** Counts the tasks: a timer that comes again as soon as it may marks each turn of the page. */
  const turns = () => {
    const task = { current: 0 };
    let going = true;
    const beat = () => {
      if (!going) return;
      task.current++;
      setTimeout(beat, 0);
    };
    setTimeout(beat, 0);
    return { task, stop: () => void (going = false) };
  };

  it("runs every step, in several tasks with others between them, and hands over what the last returns once", async () => {
    const tasks = new Set<number>();
    const { task, stop } = turns();
    const done = vi.fn();
    runInSlices(busySteps(40, 1, tasks, task), done);
    expect(done).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(done).toHaveBeenCalledTimes(1), { timeout: 10_000 });
    stop();
    expect(done).toHaveBeenCalledWith("built");
    // 40 ms of work in slices of about SLICE_MS: the page's other tasks ran between them.
    expect(tasks.size).toBeGreaterThanOrEqual(Math.floor(40 / (SLICE_MS + 2)));
  });

  it("stopped, runs no further step and never hands anything over", async () => {
    const tasks = new Set<number>();
    const { task, stop } = turns();
    const done = vi.fn();
    let ran = 0;
    const steps = (function* () {
      const inner = busySteps(40, 1, tasks, task);
      while (!inner.next().done) {
        ran++;
        yield;
      }
      return "built";
    })();
    const halt = runInSlices(steps, done);
    // Stopped between two slices, as a newer library stops an older one's build.
    let at = -1;
    setTimeout(() => {
      halt();
      at = ran;
    }, 0);
    await new Promise((r) => setTimeout(r, 100));
    stop();
    expect(ran).toBe(at);
    expect(ran).toBeGreaterThan(0);
    expect(ran).toBeLessThan(40);
    expect(done).not.toHaveBeenCalled();
  });
});
