import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, within } from "@testing-library/react";
import type { FakeBridge, Handler } from "../../test/fakeBridge";
import { watchPages } from "../../test/pageHarness";
import { openPage, storedConfig, until } from "../../test/settingsPage";
import { percent } from "./pages/MicrophoneTest";

vi.setConfig({ testTimeout: 30_000 });
const rejections = watchPages();
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

const config = {
  voiceAsrProviders: [
    { id: "asr-1", name: "Office", endpoint: "https://a.example/v1", model: "whisper-1" },
    { id: "asr-2", name: "Home", endpoint: "https://b.example/v1", model: "large-v3" },
  ],
  voiceDefaultAsrProvider: "asr-2",
};

const idle = { recording: false, transcribing: false, hasAudio: false, playing: false, durationMs: 0, condition: null };

const probe: Record<string, Handler> = {
  ...storedConfig(config).handlers,
  get_voice_status: () => ({ available: true }),
  voice_probe_status: () => idle,
  voice_probe_record: () => null,
  voice_probe_cancel: () => null,
  voice_probe_play: () => null,
  voice_probe_stop_playback: () => null,
  voice_probe_discard: () => null,
  voice_probe_transcribe: (args) => ({ text: "the quick brown fox jumps over the lazy dog", providerId: args.providerId, providerLabel: "Home", model: "large-v3", elapsedMs: 812 }),
  voice_probe_score: () => ({ accuracy: 0.9777778, cer: 0.0222, distance: 1, refChars: 45, hypChars: 44 }),
};

const without = (cmd: string) => Object.fromEntries(Object.entries(probe).filter(([name]) => name !== cmd));
const part = () => within(document.querySelector<HTMLElement>('[data-part="microphone-test"]')!);
const press = (name: string) => act(async () => void fireEvent.click(part().getByRole("button", { name })));
const argsOf = (bridge: FakeBridge, cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe("the microphone test", () => {
  it("records for the chosen length, shows the level, plays back, and scores the default provider's transcript against the sentence", async () => {
    const bridge = await openPage("voice-input", probe);
    await until(() => expect(part().getByRole("button", { name: "Record" })).toBeTruthy());
    await act(async () => void fireEvent.change(part().getByLabelText("Length of the recording"), { target: { value: "10" } }));
    await press("Record");
    expect(argsOf(bridge, "voice_probe_record")).toEqual([{ durationSecs: 10 }]);
    await act(async () => bridge.fire("voice:probe", { state: "recording", level: 0.42, remainingSecs: 7 }));
    expect((part().getByRole("meter", { name: "Input level" }) as HTMLMeterElement).value).toBe(0.42);
    expect(part().getByText("Recording, 7 s left")).toBeTruthy();
    await act(async () => bridge.fire("voice:probe", { state: "recorded", durationMs: 5230, condition: { peakBefore: 0.2, peakAfter: 0.9, dcOffset: 0, gainDb: 12, gainApplied: true } }));
    expect(part().getByText("5.2 s recorded.")).toBeTruthy();

    await press("Play");
    await act(async () => bridge.fire("voice:probe-playback", { playing: true }));
    await press("Stop");
    expect(bridge.count("voice_probe_play")).toBe(1);
    expect(bridge.count("voice_probe_stop_playback")).toBe(1);
    await act(async () => bridge.fire("voice:probe-playback", { playing: false }));

    await act(async () => void fireEvent.change(part().getByLabelText("Sentence to read"), { target: { value: "The quick brown fox jumps over the lazy dog!" } }));
    await press("Transcribe");
    expect(argsOf(bridge, "voice_probe_transcribe")).toEqual([{ providerId: "asr-2", useLexicon: false }]);
    expect(argsOf(bridge, "voice_probe_score")).toEqual([
      { expected: "The quick brown fox jumps over the lazy dog!", hypothesis: "the quick brown fox jumps over the lazy dog" },
    ]);
    const result = part().getByRole("group", { name: "Transcript" });
    expect(result.textContent).toContain("the quick brown fox jumps over the lazy dog");
    expect(result.textContent).toContain("Home, large-v3, 812 ms");
    expect(within(result).getByRole("status").textContent).toBe("Accuracy 98 %");
    expect(rejections).toEqual([]);
  });

  it.each([
    ["a refused start", { voice_probe_record: () => Promise.reject("no-mic") }, null, "Tavrel may not use the microphone. Allow it in the system settings."],
    ["a recording that heard nothing", {}, { state: "error", error: "empty" }, "Nothing was recorded."],
    ["an error the page has no words for", { voice_probe_record: () => Promise.reject("spawn probe: out of threads") }, null, "spawn probe: out of threads"],
  ] as const)("%s is said, and the test can start again", async (_, handlers, event, message) => {
    const bridge = await openPage("voice-input", { ...probe, ...handlers });
    await until(() => expect(part().getByRole("button", { name: "Record" })).toBeTruthy());
    await press("Record");
    if (event) await act(async () => bridge.fire("voice:probe", event));
    expect(part().getByRole("alert").textContent).toBe(message);
    expect(part().getByRole("button", { name: "Record" })).toBeTruthy();
    expect(rejections).toEqual([]);
  });

  it("a recording kept from before is offered at once, with the other provider when chosen, and discarded on request", async () => {
    const bridge = await openPage("voice-input", { ...probe, voice_probe_status: () => ({ ...idle, hasAudio: true, durationMs: 3000 }) });
    await until(() => expect(part().getByText("3.0 s recorded.")).toBeTruthy());
    await act(async () => void fireEvent.change(part().getByLabelText("Provider"), { target: { value: "asr-1" } }));
    await act(async () => void fireEvent.click(part().getByLabelText("Send the spoken aliases along")));
    await press("Transcribe");
    expect(argsOf(bridge, "voice_probe_transcribe")).toEqual([{ providerId: "asr-1", useLexicon: true }]);
    await press("Discard");
    expect(bridge.count("voice_probe_discard")).toBe(1);
    expect(part().queryByRole("button", { name: "Transcribe" })).toBeNull();
    expect(part().queryByRole("group", { name: "Transcript" })).toBeNull();
  });

  it("shows the not-available state where the back end binds none of the test", async () => {
    await openPage("voice-input", without("voice_probe_status"));
    await until(() => expect(part().getByRole("note").getAttribute("data-command")).toBe("voice_probe_status"));
    expect(rejections).toEqual([]);
  });

  it("a step the back end does not bind shows the not-available state beside the test", async () => {
    await openPage("voice-input", { ...without("voice_probe_transcribe"), voice_probe_status: () => ({ ...idle, hasAudio: true, durationMs: 2000 }) });
    await until(() => expect(part().getByRole("button", { name: "Transcribe" })).toBeTruthy());
    await press("Transcribe");
    expect(part().getByRole("note").getAttribute("data-command")).toBe("voice_probe_transcribe");
    expect(part().getByRole("button", { name: "Record again" })).toBeTruthy();
    expect(rejections).toEqual([]);
  });

  it.each([
    [0.9777778, 98],
    [1.2, 100],
    [-0.1, 0],
    [Number.NaN, null],
    ["0.5", null],
  ])("an accuracy of %s is shown as %s %", (accuracy, shown) => {
    expect(percent(accuracy)).toBe(shown);
  });
});
