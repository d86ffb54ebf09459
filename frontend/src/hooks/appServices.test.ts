import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { applyCustomCss, CUSTOM_CSS_ID, isSettingsShortcut, parseShortcut, startMainRelays, watchSettingsShortcut } from "./appServices";

afterEach(() => {
  delete window.__TAVREL__;
  document.getElementById(CUSTOM_CSS_ID)?.remove();
});

const press = (key: string, mods: Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey", boolean>> = {}) =>
  new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods });

describe("the user's style sheet", () => {
  it("is one element in the head, replaced on change and removed when emptied", () => {
    applyCustomCss("body { color: red }");
    applyCustomCss("body { color: blue }");
    const styles = document.head.querySelectorAll(`#${CUSTOM_CSS_ID}`);
    expect(styles).toHaveLength(1);
    expect(styles[0]?.textContent).toBe("body { color: blue }");
    for (const empty of ["  ", null, undefined]) {
      applyCustomCss("x {}");
      applyCustomCss(empty);
      expect(document.getElementById(CUSTOM_CSS_ID)).toBeNull();
    }
  });
});

describe("the settings shortcut", () => {
  it.each([
    ["Control and comma by default", press(",", { ctrlKey: true }), undefined, true],
    ["the full-width comma counts", press("，", { ctrlKey: true }), "", true],
    ["a Mac-written default means Control here", press(",", { ctrlKey: true }), "⌘+,", true],
    ["the comma alone is typing", press(","), undefined, false],
    ["an extra modifier is another shortcut", press(",", { ctrlKey: true, shiftKey: true }), undefined, false],
    ["a configured shortcut", press("S", { ctrlKey: true, altKey: true }), "Ctrl+Alt+S", true],
    ["a configured plus key", press("+", { ctrlKey: true }), "Ctrl++", true],
    ["an unreadable setting falls back to the default", press(",", { ctrlKey: true }), "Hyper+,", true],
  ])("%s", (_name, event, configured, matches) => {
    expect(isSettingsShortcut(event, configured)).toBe(matches);
  });

  it("opens the settings window, and stops when told", async () => {
    const bridge = installFakeBridge({ show_settings_window: () => null });
    const stop = watchSettingsShortcut(() => "Ctrl+Alt+S");
    const event = press("s", { ctrlKey: true, altKey: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    stop();
    window.dispatchEvent(press("s", { ctrlKey: true, altKey: true }));
    await vi.waitFor(() => expect(bridge.count("show_settings_window")).toBe(1));
    expect(parseShortcut("Bogus+X")).toBeNull();
  });
});

describe("the main window's relays", () => {
  it("pass sync results on under the pages' names and export logs for the tray", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = installFakeBridge({ "plugin:event|emit": () => null, export_logs_command: () => "/logs/x.zip" });
    const exported: string[] = [];
    const stop = startMainRelays((path) => exported.push(path));
    bridge.fire("auto-sync-completed", { pushed: 3 });
    bridge.fire("auto-sync-error", { message: "offline" });
    bridge.fire("tray:export-logs");
    await vi.waitFor(() => expect(exported).toEqual(["/logs/x.zip"]));
    const emitted = bridge.calls.filter((c) => c.cmd === "plugin:event|emit").map((c) => [c.args.event, c.args.payload]);
    expect(emitted).toEqual([
      ["sync-completed", { pushed: 3 }],
      ["sync-error", { message: "offline" }],
    ]);
    stop();
  });
});
