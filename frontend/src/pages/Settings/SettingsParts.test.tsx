import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, within } from "@testing-library/react";
import type { FakeBridge, Handler } from "../../test/fakeBridge";
import { watchPages } from "../../test/pageHarness";
import { openPage, settle, storedConfig, until } from "../../test/settingsPage";
import { ocrModelConfig } from "../../settings/ocrModel";
import { gpuNames } from "./pages/OcrModels";
import { devicesOf, lastSeen } from "./pages/CloudLibrary";
import { engineState, progressText } from "./pages/LocalSpeech";

vi.setConfig({ testTimeout: 30_000 });
const rejections = watchPages();
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

const click = (element: HTMLElement) => act(async () => void fireEvent.click(element));
const choose = (label: string, value: string) => act(async () => void fireEvent.change(screen.getByLabelText(label), { target: { value } }));
const argsOf = (bridge: FakeBridge, cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const notAvailable = (command: string) =>
  until(() =>
    expect(Array.from(document.querySelectorAll('[data-state="not-available"]')).some((e) => e.getAttribute("data-command") === command && !e.textContent?.includes(command))).toBe(true),
  );

describe("text recognition models", () => {
  it("reads a missing or damaged model record as the defaults, and names graphics cards", () => {
    const defaults = { modelsDir: "models", autoDownload: true, paddleModelVersion: "server", paddleDevice: "cpu", paddleGpuDeviceId: null };
    expect(ocrModelConfig({})).toEqual(defaults);
    expect(ocrModelConfig({ ocrModelConfig: ["mobile"] })).toEqual(defaults);
    expect(ocrModelConfig({ ocrModelConfig: { paddleDevice: "gpu" } })).toEqual({ ...defaults, paddleDevice: "gpu" });
    expect(gpuNames(["RTX", { id: 1, name: "Arc" }, {}])).toEqual(["RTX", "1: Arc", "GPU 2"]);
    expect(gpuNames(null)).toEqual([]);
  });

  it("changes one model setting inside the record, and asks for the card's number only on a graphics card", async () => {
    const store = storedConfig({ language: "en", ocrModelConfig: { modelsDir: "/m", paddleDevice: "cpu" } });
    const bridge = await openPage("capture-ocr", {
      ...store.handlers,
      "plugin:ocr|is_paddle_ocr_supported": () => true,
      get_capture_config: () => ({ ocrProvider: "auto" }),
      "plugin:ocr|list_gpu_devices": () => [{ id: 0, name: "Card A" }],
    });
    // With the engine there, its models' settings are offered.
    expect(await screen.findByLabelText("Model set")).toBeTruthy();
    expect(screen.queryByLabelText("Graphics card number")).toBeNull();
    await choose("Model set", "mobile");
    expect(store.current().ocrModelConfig).toEqual({ modelsDir: "/m", autoDownload: true, paddleModelVersion: "mobile", paddleDevice: "cpu", paddleGpuDeviceId: null });
    expect(store.current().language).toBe("en");
    await choose("Compute on", "gpu");
    await until(() => expect(screen.getByLabelText("Graphics card number")).toBeTruthy());
    expect(await screen.findByText("0: Card A")).toBeTruthy();
    const number = screen.getByLabelText("Graphics card number");
    await act(async () => {
      fireEvent.change(number, { target: { value: "1" } });
      fireEvent.blur(number);
    });
    expect((store.current().ocrModelConfig as Record<string, unknown>).paddleGpuDeviceId).toBe(1);
    await click(screen.getByRole("button", { name: "Download the models now" }));
    await notAvailable("plugin:ocr|download_ocr_models");
    expect(argsOf(bridge, "plugin:ocr|download_ocr_models")).toEqual([{ modelVersion: "mobile" }]);
    expect(rejections).toEqual([]);
  });

  it("a refused model change keeps the stored value and says why", async () => {
    const store = storedConfig({ ocrModelConfig: {} }, "ERR_DB_LOCKED");
    await openPage("capture-ocr", { ...store.handlers, "plugin:ocr|is_paddle_ocr_supported": () => true, get_capture_config: () => ({}) });
    await choose("Model set", "mobile");
    expect(await screen.findByText("ERR_DB_LOCKED")).toBeTruthy();
    expect((screen.getByLabelText("Model set") as HTMLSelectElement).value).toBe("server");
  });
});

describe("cloud devices and organisations", () => {
  it("lists devices with an id and says when each was last seen", () => {
    expect(
      devicesOf({ devices: [{ device_id: "d1", machine_id: "m1", name: "Laptop", last_seen: 1700000000 }, { name: "no id" }, null] }),
    ).toEqual([{ device_id: "d1", machine_id: "m1", name: "Laptop", last_seen: 1700000000 }]);
    expect(devicesOf(null)).toEqual([]);
    expect(lastSeen(1700000000)).toBe(new Date(1700000000 * 1000).toLocaleString());
    expect(lastSeen("soon")).toBe("soon");
    expect(lastSeen(null)).toBe("");
  });

  const signedIn = { accountType: "local", cloudToken: "t", cloudPersonalSyncEnabled: false, cloudPersonalSyncConfirmed: false };

  it("shows the account, marks this device, and removes another only when asked twice", async () => {
    let devices = [
      { device_id: "d1", machine_id: "me", name: "This laptop", last_seen: null },
      { device_id: "d2", machine_id: "other", name: "Old desktop", last_seen: null },
    ];
    const store = storedConfig(signedIn);
    const bridge = await openPage("account", {
      ...store.handlers,
      cloud_me: () => ({ id: "u", email: "ann@example.org", name: null }),
      get_machine_id: () => "me",
      cloud_list_devices: () => ({ devices }),
      cloud_unbind_device: ({ deviceId }) => {
        devices = devices.filter((d) => d.device_id !== deviceId);
        return null;
      },
      cloud_list_orgs: () => [{ id: "o1", name: "Acme", role: "admin" }],
      cloud_list_org_teams: ({ orgId }) => (orgId === "o1" ? [{ id: "t1", name: "Helpdesk" }] : []),
    });
    expect(await screen.findByText("Signed in as ann@example.org")).toBeTruthy();
    const list = await screen.findByRole("list", { name: "Devices" });
    expect(within(list).getByText(/This laptop \(this device\)/)).toBeTruthy();
    await click(screen.getByRole("button", { name: "Remove Old desktop" }));
    expect(argsOf(bridge, "cloud_unbind_device")).toEqual([]);
    await click(screen.getByRole("button", { name: "Remove Old desktop" }));
    expect(argsOf(bridge, "cloud_unbind_device")).toEqual([{ deviceId: "d2" }]);
    await until(() => expect(screen.queryByText("Old desktop")).toBeNull());

    await click(screen.getByRole("button", { name: "Acme" }));
    expect(await screen.findByText("Helpdesk")).toBeTruthy();
    expect(argsOf(bridge, "cloud_list_org_teams")).toEqual([{ orgId: "o1" }]);
    expect(rejections).toEqual([]);
  });

  it("switches personal sync on only after the user accepts that the service can read the snippets", async () => {
    const store = storedConfig(signedIn);
    // As the service does: this computer is listed once the list is read
    // with personal sync on.
    const handlers: Record<string, Handler> = {
      ...store.handlers,
      get_machine_id: () => "me",
      cloud_list_devices: () => ({
        devices: store.current().cloudPersonalSyncEnabled ? [{ device_id: "d1", machine_id: "me", name: "This laptop", last_seen: null }] : [],
      }),
      set_cloud_personal_sync: ({ enabled, confirmed }) => {
        if (enabled && !confirmed) throw "Must confirm that official servers can read snippet plaintext";
        store.handlers.set_config!({ config: { ...store.current(), cloudPersonalSyncEnabled: enabled, cloudPersonalSyncConfirmed: confirmed } });
        return null;
      },
    };
    const bridge = await openPage("account", handlers);
    const toggle = await screen.findByRole("switch", { name: "Sync my snippets through the cloud service" });
    await click(toggle);
    expect(argsOf(bridge, "set_cloud_personal_sync")).toEqual([]);
    await click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await click(toggle);
    await click(screen.getByRole("button", { name: "I accept, switch it on" }));
    expect(argsOf(bridge, "set_cloud_personal_sync")).toEqual([{ enabled: true, confirmed: true }]);
    await until(() => expect((screen.getByRole("switch", { name: "Sync my snippets through the cloud service" }) as HTMLInputElement).checked).toBe(true));
    // The devices are read again: this computer now takes part.
    await until(() => expect(within(screen.getByRole("list", { name: "Devices" })).getByText(/This laptop \(this device\)/)).toBeTruthy());
    await click(screen.getByRole("switch", { name: "Sync my snippets through the cloud service" }));
    expect(argsOf(bridge, "set_cloud_personal_sync").at(-1)).toEqual({ enabled: false, confirmed: true });
    await until(() => expect(screen.queryByText(/This laptop/)).toBeNull());
  });

  it("with the cloud commands unbound, each part shows its not-available state", async () => {
    const store = storedConfig(signedIn);
    await openPage("account", store.handlers);
    for (const command of ["cloud_me", "cloud_list_devices", "cloud_list_orgs"]) await notAvailable(command);
    expect(rejections).toEqual([]);
  });
});

describe("the local speech engine", () => {
  it.each([
    [{ supported: false }, "settings.localAsr.unsupported"],
    [{ supported: true, downloading: true }, "settings.localAsr.downloading"],
    [{ supported: true, installed: false }, "settings.localAsr.notInstalled"],
    [{ supported: true, installed: true, running: true, serverReady: false }, "settings.localAsr.starting"],
    [{ supported: true, installed: true, running: true, serverReady: true }, "settings.localAsr.running"],
    [{ supported: true, installed: true }, "settings.localAsr.stopped"],
  ])("%j reads as %s", (status, key) => {
    expect(engineState(status)).toBe(key);
  });

  it("says how far a download is", () => {
    expect(progressText({ phase: "model", bytes: 3 * 1048576, total: 12 * 1048576, file: "model.safetensors" })).toBe(
      "model model.safetensors: 25 % (3.0 / 12.0 MiB)",
    );
    expect(progressText({ phase: "runtime", bytes: 1048576, total: null, file: "" })).toBe("runtime: 1.0 MiB");
    expect(progressText(null)).toBe("");
  });

  it("downloads from the chosen source, shows its progress, and can stop it", async () => {
    let status = { supported: true, installed: false, downloading: false, mirror: "hf-mirror", root: "/data/local-asr", model: "qwen3-asr-0.6b" };
    let finish: (v: unknown) => void = () => {};
    const store = storedConfig({ voiceLocalAsrEnabled: false, voiceLocalAsrMirror: "hf-mirror", voiceLocalAsrKeepAliveSecs: 180 });
    const bridge = await openPage("voice-input", {
      ...store.handlers,
      get_voice_status: () => ({ available: true }),
      voice_local_asr_status: () => status,
      voice_local_asr_download: () => new Promise((r) => (finish = r)),
      voice_local_asr_cancel_download: () => {
        finish(Promise.reject("cancelled"));
        return null;
      },
    });
    expect(await screen.findByText("The engine is not downloaded yet. (qwen3-asr-0.6b)")).toBeTruthy();
    expect(screen.getByText("Engine folder: /data/local-asr")).toBeTruthy();
    await click(screen.getByRole("button", { name: "Download the engine" }));
    expect(argsOf(bridge, "voice_local_asr_download")).toEqual([{ mirror: "hf-mirror" }]);
    await act(async () => bridge.fire("voice-local-asr:progress", { phase: "model", bytes: 1048576, total: 4194304, file: "config.json" }));
    expect(screen.getByText("model config.json: 25 % (1.0 / 4.0 MiB)")).toBeTruthy();
    status = { ...status, downloading: false };
    await click(screen.getByRole("button", { name: "Stop the download" }));
    expect(bridge.count("voice_local_asr_cancel_download")).toBe(1);
    await until(() => expect(screen.getByRole("button", { name: "Download the engine" })).toBeTruthy());
    expect(rejections).toEqual([]);
  });

  it("keeps the engine running at most an hour after use, and writes its switches to the settings record", async () => {
    const store = storedConfig({ voiceLocalAsrEnabled: false, voiceLocalAsrMirror: "huggingface", voiceLocalAsrKeepAliveSecs: 180 });
    await openPage("voice-input", { ...store.handlers, get_voice_status: () => ({ available: true }), voice_local_asr_status: () => ({ supported: true, installed: true }) });
    const keep = await screen.findByLabelText("Keep the engine running after use (seconds, at most 3600)");
    await act(async () => {
      fireEvent.change(keep, { target: { value: "7200" } });
      fireEvent.blur(keep);
    });
    expect(store.current().voiceLocalAsrKeepAliveSecs).toBe(180);
    await click(screen.getByRole("switch", { name: "Recognise speech on this computer" }));
    await settle();
    expect(store.current().voiceLocalAsrEnabled).toBe(true);
    // Unbound engine commands say so where they were used.
    await click(screen.getByRole("button", { name: "Start the engine" }));
    await notAvailable("voice_local_asr_activate");
  });
});
