// Long work on the page in slices between frames: a slice runs for a few
// milliseconds, then the page draws and takes the keys and the pointer
// before the next one, so nothing a person does waits for the whole.

/** How long a slice runs: a frame's work beside it still fits one refresh. */
export const SLICE_MS = 6;

/**
 * Runs `steps` a slice at a time, each slice in a task of its own, and hands
 * `done` what the last step returns. Returns a function that stops it: no
 * slice runs after it, and `done` is never called.
 */
export function runInSlices<T>(steps: Generator<void, T, void>, done: (value: T) => void): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const slice = () => {
    const until = performance.now() + SLICE_MS;
    for (;;) {
      const step = steps.next();
      if (step.done) {
        timer = null;
        done(step.value);
        return;
      }
      if (performance.now() >= until) break;
    }
    timer = setTimeout(slice, 0);
  };
  timer = setTimeout(slice, 0);
  return () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}
