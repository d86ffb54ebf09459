// Renders one part of the main window the way the window holds it: under
// the settings store, against a fake bridge that answers the back end's
// readiness and whatever the test binds.
import type { ReactElement } from "react";
import { act, render } from "@testing-library/react";
import { vi } from "vitest";
import { GlobalConfigProvider } from "../settings/GlobalConfig";
import { loadPageTexts } from "../i18n/i18n";
import { installFakeBridge, type FakeBridge, type Handler } from "./fakeBridge";
import { ready } from "./pageHarness";

export const until = (check: () => void) => vi.waitFor(check, { timeout: 5000 });

/** Lets pending answers and effects run (moving fake clocks along when a test installed them). */
export const settle = () =>
  act(async () => {
    if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(50);
    else for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 10));
  });

export async function renderPart(ui: ReactElement, handlers: Record<string, Handler> = {}): Promise<FakeBridge> {
  const bridge = installFakeBridge({ ...ready, ...handlers }, "main");
  // The main window's page renders once its texts are loaded.
  await loadPageTexts();
  render(<GlobalConfigProvider>{ui}</GlobalConfigProvider>);
  await settle();
  return bridge;
}

/** A promise the test settles itself, for commands that are still running. */
export function pending<T>(): { promise: Promise<T>; resolve: (value: T) => void; reject: (error: unknown) => void } {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
