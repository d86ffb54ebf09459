import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { App } from "../../App";
import { installFakeBridge, type FakeBridge, type Handler } from "../../test/fakeBridge";
import { watchPages } from "../../test/pageHarness";
import { sameCapsule } from "./VoicePage";

const rejections = watchPages();

/** The voice window renders its page whatever the route, without waiting for the back end. */
async function open(handlers: Record<string, Handler>, hash = "#/voice"): Promise<FakeBridge> {
  const bridge = installFakeBridge(handlers, "voice");
  window.location.hash = hash;
  render(<App label="voice" />);
  await screen.findByText("Ready");
  return bridge;
}
const fire = (bridge: FakeBridge, payload: unknown) => act(async () => bridge.fire("voice:state", payload));

describe("the voice capsule", () => {
  it("shows the voice page whatever the route", async () => {
    await open({}, "#/settings");
    expect(document.querySelector("[data-voice-state='idle']")).not.toBeNull();
  });

  it("renders each state, the countdown and the level apart", async () => {
    const bridge = await open({});
    await fire(bridge, { state: "recording", remaining: 4.2, level: 0.5 });
    expect(screen.getByText("Listening…")).toBeTruthy();
    expect(screen.getByText("5 s left")).toBeTruthy();
    const meter = document.querySelector(".tvl-voice-meter > span") as HTMLElement;
    expect(meter.style.width).toBe("50%");
    await fire(bridge, { state: "recording", remaining: 4.2, level: 0.25 });
    expect(meter.style.width).toBe("25%");
    await fire(bridge, { state: "error", error: "empty", canRetry: true });
    expect(screen.getByText("Nothing was heard.")).toBeTruthy();
  });

  it.each([
    [{ state: "pick", pills: [{ fileKey: "a" }] }, { state: "pick", pills: [{ fileKey: "a" }] }, true],
    [{ state: "pick", pills: [{ fileKey: "a" }] }, { state: "pick", pills: [{ fileKey: "b" }] }, false],
    [{ state: "recording", remaining: 3 }, { state: "recording", remaining: 2 }, false],
    [{ state: "recording", error: null }, { state: "recording" }, true],
  ])("update %j then %j is the same capsule: %s", (a, b, same) => {
    expect(sameCapsule(a, b)).toBe(same);
  });

  it("picks a candidate and retries through their commands, and says when they are not available", async () => {
    const bridge = await open({});
    await fire(bridge, { state: "pick", transcript: "sign off", pills: [{ fileKey: "f1", description: "Regards" }], canRetry: true });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Regards" }));
    });
    expect(bridge.calls.at(-1)).toEqual({ cmd: "pick_voice_candidate", args: { fileKey: "f1" } });
    expect((await screen.findByRole("note")).getAttribute("data-command")).toBe("pick_voice_candidate");
    expect(rejections).toEqual([]);
  });

  it("the retry button asks for the transcription again", async () => {
    const bridge = await open({ retry_voice_transcription: () => null });
    await fire(bridge, { state: "error", error: "asr", canRetry: true });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    });
    expect(bridge.calls.at(-1)!.cmd).toBe("retry_voice_transcription");
  });
});
