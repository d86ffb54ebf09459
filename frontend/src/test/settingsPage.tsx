// Opening one page of the settings window in a test, with the back end
// answering from a table, and the waits those tests share.
import { act, render } from "@testing-library/react";
import { beforeAll, expect, vi } from "vitest";
import { App } from "../App";
import { installFakeBridge, type FakeBridge, type Handler } from "./fakeBridge";
import { ready } from "./pageHarness";

// The window loads the settings page on demand; compiling its modules once,
// before the first test, keeps that cost out of every test's own limit.
beforeAll(() => import("../pages/Settings/SettingsPage"), 120_000);

export const until = (check: () => void) => vi.waitFor(check, { timeout: 5000 });

/** Lets the answers already on their way arrive. */
export const settle = () =>
  act(async () => {
    await new Promise((r) => setTimeout(r, 60));
  });

export async function openPage(page: string, handlers: Record<string, Handler>): Promise<FakeBridge> {
  const bridge = installFakeBridge({ ...ready, ...handlers }, "settings");
  localStorage.setItem("tavrel-settings-selected", JSON.stringify(page));
  window.location.hash = "#/settings";
  render(<App label="settings" />);
  // The lazily loaded page, then its answers. The first test of a run
  // compiles the page's modules here, which on a loaded machine takes far
  // longer than any later step.
  await vi.waitFor(() => expect(document.querySelector(".tvl-settings-page")).not.toBeNull(), { timeout: 25_000 });
  await until(() => expect(document.querySelector(".tvl-settings-page .tvl-spinner")).toBeNull());
  await settle();
  return bridge;
}

/** The settings record as the store answers it, written back by `set_config`. */
export function storedConfig(initial: Record<string, unknown>, refuse?: string): { handlers: Record<string, Handler>; current: () => Record<string, unknown> } {
  let config = initial;
  return {
    current: () => config,
    handlers: {
      get_config: () => config,
      set_config: (args) => {
        if (refuse) throw refuse;
        config = args.config as Record<string, unknown>;
        return null;
      },
    },
  };
}
