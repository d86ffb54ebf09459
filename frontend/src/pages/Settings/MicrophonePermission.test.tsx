import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, within } from "@testing-library/react";
import type { Handler } from "../../test/fakeBridge";
import { watchPages } from "../../test/pageHarness";
import { openPage, storedConfig, until } from "../../test/settingsPage";

vi.setConfig({ testTimeout: 30_000 });
const rejections = watchPages();

const base: Record<string, Handler> = {
  ...storedConfig({}).handlers,
  get_voice_status: () => ({ state: "idle", enabled: true, permission: "granted", remainingSecs: 120, level: 0, error: null }),
};
const part = () => within(document.querySelector<HTMLElement>('[data-part="microphone-permission"]')!);
const status = () => part().getByRole("status").textContent;

describe("the microphone permission", () => {
  it.each([
    ["granted", "Tavrel may use the microphone."],
    ["noDevice", "No microphone is connected."],
    ["denied", "Tavrel may not use the microphone. Allow it in the system settings."],
    ["something new", "Tavrel has not asked for the microphone yet."],
  ])("%s is said as it is", async (answer, text) => {
    await openPage("voice-input", { ...base, check_microphone_permission: () => answer });
    await until(() => expect(status()).toBe(text));
    expect(rejections).toEqual([]);
  });

  it("is asked again after a microphone was plugged in", async () => {
    let answer = "noDevice";
    const bridge = await openPage("voice-input", { ...base, check_microphone_permission: () => answer });
    await until(() => expect(status()).toBe("No microphone is connected."));
    answer = "granted";
    await act(async () => void fireEvent.click(part().getByRole("button", { name: "Check again" })));
    await until(() => expect(status()).toBe("Tavrel may use the microphone."));
    expect(bridge.count("check_microphone_permission")).toBe(2);
  });

  it("is requested where it was never asked for, and the answer shown", async () => {
    const bridge = await openPage("voice-input", {
      ...base,
      check_microphone_permission: () => "notDetermined",
      request_microphone_permission: () => "granted",
    });
    await until(() => expect(status()).toBe("Tavrel has not asked for the microphone yet."));
    await act(async () => void fireEvent.click(part().getByRole("button", { name: "Allow the microphone" })));
    await until(() => expect(status()).toBe("Tavrel may use the microphone."));
    expect(bridge.count("request_microphone_permission")).toBe(1);
    expect(part().queryByRole("button", { name: "Allow the microphone" })).toBeNull();
  });
});
