import { describe, expect, it } from "vitest";
import { act, fireEvent } from "@testing-library/react";
import { watchPages } from "../../../test/pageHarness";
import { renderPart, until } from "../../../test/homeHarness";
import { WELCOME_CHECKS, WelcomePage } from "./WelcomePage";

const rejections = watchPages();
const row = (id: string) => document.querySelector(`[data-permission="${id}"]`)!;

describe("first-run guide", () => {
  it("shows every check's not-available state against a back end that binds nothing", async () => {
    await renderPart(<WelcomePage />);
    for (const { id } of WELCOME_CHECKS) {
      await until(() => expect(row(id).querySelector('[data-state="not-available"]')).not.toBeNull());
    }
    expect(rejections).toEqual([]);
  });

  it("says what this desktop grants and that it has no per-application permissions", async () => {
    await renderPart(<WelcomePage />, {
      check_accessibility: () => true,
      is_keyboard_running: () => true,
      check_screen_capture_permission: () => true,
      get_monitors: () => [],
      check_automation_permission: () => true,
    });
    for (const { id } of WELCOME_CHECKS) await until(() => expect(row(id).getAttribute("data-granted")).toBe("true"));
    expect(document.querySelectorAll("[data-fix]")).toHaveLength(0);
    const note = document.querySelector("[data-platform-note]")!.textContent!;
    expect(note).toContain("RECORD and XTest");
    expect(note).toContain("no per-application screen");
  });

  it("a desktop that would allow screen capture in a build without it says capture is not there, not ready", async () => {
    const bridge = await renderPart(<WelcomePage />, { check_accessibility: () => true, check_screen_capture_permission: () => true });
    await until(() => expect(row("screen").textContent).toContain("Screen capture is not available in this version of Tavrel yet."));
    expect(row("screen").hasAttribute("data-granted")).toBe(false);
    expect(row("screen").textContent).not.toMatch(/granted|ready/i);
    expect(row("screen").querySelector("[data-fix]")).toBeNull();
    expect(bridge.count("check_screen_capture_permission")).toBe(0);
    await until(() => expect(row("accessibility").getAttribute("data-granted")).toBe("true"));
  });

  it("asks for what is missing and checks again afterwards", async () => {
    let trusted = false;
    let running = false;
    const bridge = await renderPart(<WelcomePage />, {
      check_accessibility: () => trusted,
      request_accessibility: () => {
        trusted = true;
        return true;
      },
      is_keyboard_running: () => running,
      retry_keyboard_init: () => {
        running = true;
        return true;
      },
      check_screen_capture_permission: () => true,
      check_automation_permission: () => true,
    });
    await until(() => expect(row("accessibility").getAttribute("data-granted")).toBe("false"));
    fireEvent.click(row("accessibility").querySelector('[data-fix="request_accessibility"]')!);
    await until(() => expect(row("accessibility").getAttribute("data-granted")).toBe("true"));
    fireEvent.click(row("keyboard").querySelector('[data-fix="retry_keyboard_init"]')!);
    await until(() => expect(row("keyboard").getAttribute("data-granted")).toBe("true"));
    expect(bridge.count("request_accessibility")).toBe(1);
    expect(bridge.count("retry_keyboard_init")).toBe(1);
  });

  it("checks again when the window comes back to the front", async () => {
    const bridge = await renderPart(<WelcomePage />, { check_accessibility: () => false });
    await until(() => expect(bridge.count("check_accessibility")).toBe(1));
    act(() => void window.dispatchEvent(new Event("focus")));
    await until(() => expect(bridge.count("check_accessibility")).toBe(2));
  });

  it("shows the log-in start and the usage statistics as they stand, and switches them", async () => {
    let autostart = true;
    const bridge = await renderPart(<WelcomePage />, {
      get_config: () => ({ autostart, analyticsEnabled: true }),
      set_autostart: (args: Record<string, unknown>) => {
        autostart = args.autostart === true;
        return null;
      },
    });
    const choice = (key: string) => document.querySelector<HTMLInputElement>(`[data-first-run-choices] [data-setting="${key}"] input`);
    await until(() => expect(choice("autostart")?.checked).toBe(true));
    expect(choice("analyticsEnabled")?.checked).toBe(true);
    act(() => void fireEvent.click(choice("autostart")!));
    await until(() => expect(bridge.calls.find((c) => c.cmd === "set_autostart")?.args).toEqual({ autostart: false }));
  });
});
