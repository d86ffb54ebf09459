// Opening one panel page in its own window, as the back end does, for tests
// of whole pages.
import { createElement } from "react";
import { render } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, expect, vi } from "vitest";
import { App } from "../App";
import { installFakeBridge, type FakeBridge, type Handler } from "./fakeBridge";
import { ready, watchPages } from "./pageHarness";

/** Renders `hash` in the window `label` and waits until the page has called `firstCommand`. */
export async function openPanel(hash: string, label: string, handlers: Record<string, Handler>, firstCommand: string): Promise<FakeBridge> {
  const bridge = installFakeBridge({ ...ready, ...handlers }, label);
  window.location.hash = hash;
  render(createElement(App, { label }));
  // The page loads its script first: on a loaded machine that takes seconds.
  await vi.waitFor(() => expect(bridge.count(firstCommand)).toBeGreaterThan(0), { timeout: 20_000 });
  return bridge;
}

/** A promise the test settles when it chooses: an answer that arrives late. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

/**
 * Holds the shell's confirmation of every subscription until the returned
 * function is called: the real shell confirms them in a round trip.
 */
export function holdSubscriptions(bridge: FakeBridge): () => void {
  const gate = deferred<void>();
  const listen = bridge.listen.bind(bridge);
  bridge.listen = async (event, handler) => {
    const stop = await listen(event, handler);
    await gate.promise;
    return stop;
  };
  return () => gate.resolve();
}

/**
 * The set-up of a test file for one large page: the page's script is
 * compiled on first use, and on a loaded machine that alone can pass a
 * test's limit, so it is compiled once before the tests (`load`) and each
 * test keeps a generous limit of its own. Warnings are kept out of the
 * output. Answers the unhandled rejections the pages leave, as `watchPages`.
 */
export function preparePageTests(load: () => Promise<unknown>): unknown[] {
  vi.setConfig({ testTimeout: 30_000 });
  beforeAll(load, 120_000);
  const rejections = watchPages();
  beforeEach(() => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });
  return rejections;
}
