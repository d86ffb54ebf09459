import { describe, expect, it, vi } from "vitest";
import { act, screen } from "@testing-library/react";
import { watchPages } from "../../test/pageHarness";
import { openPanel } from "../../test/panelHarness";
import { pillWidth } from "./ToolbarPage";

const rejections = watchPages();

describe("the abbreviation pill", () => {
  it.each([
    ["", 30],
    ["abcdefghij", 210],
    [";sig", 102],
    ["日本", 66],
  ])("%j is %i px wide", (text, width) => {
    expect(pillWidth(text)).toBe(width);
  });

  it("shows the typed text and sizes its window to it", async () => {
    const bridge = await openPanel("#/toolbar", "toolbar", { "plugin:window|set_size": () => null }, "get_config");
    // The page listens once its script has run, which beside the other
    // suites can take longer than the second a wait has by default.
    await vi.waitFor(() => expect(bridge.listeners("toolbar-code")).toBe(1), { timeout: 10_000 });
    await act(async () => bridge.fire("toolbar-code", ";addr"));
    expect(await screen.findByText(";addr")).toBeTruthy();
    expect(bridge.calls.at(-1)).toEqual({ cmd: "plugin:window|set_size", args: { width: 120, height: 50 } });
    await act(async () => bridge.fire("toolbar-code", null));
    expect(screen.queryByText(";addr")).toBeNull();
    expect(bridge.calls.at(-1)).toEqual({ cmd: "plugin:window|set_size", args: { width: 30, height: 50 } });
    expect(rejections).toEqual([]);
  });
});
