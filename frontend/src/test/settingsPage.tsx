// Opening one page of the settings window in a test, with the back end
// answering from a table, and the waits those tests share.
import { act, render } from "@testing-library/react";
import { expect, vi } from "vitest";
import { App } from "../App";
import { installFakeBridge, type FakeBridge, type Handler } from "./fakeBridge";
import { ready } from "./pageHarness";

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
  // The lazily loaded page, then its answers.
  await until(() => expect(document.querySelector(".tvl-settings-page")).not.toBeNull());
  await until(() => expect(document.querySelector(".tvl-settings-page .tvl-spinner")).toBeNull());
  await settle();
  return bridge;
}
