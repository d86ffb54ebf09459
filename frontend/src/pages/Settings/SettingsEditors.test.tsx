import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import type { FakeBridge, Handler } from "../../test/fakeBridge";
import { watchPages } from "../../test/pageHarness";
import { openPage, settle, storedConfig, until } from "../../test/settingsPage";

// Each case walks a page through several answers; on a loaded machine that
// takes longer than the default limit, while each wait keeps its own.
vi.setConfig({ testTimeout: 30_000 });
const rejections = watchPages();
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

const click = (element: HTMLElement) => act(async () => void fireEvent.click(element));
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const typeInto = (label: string, value: string) =>
  act(async () => void fireEvent.change(screen.getByLabelText(label), { target: { value } }));
const argsOf = (bridge: FakeBridge, cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const emitted = (bridge: FakeBridge, event: string) =>
  bridge.calls.filter((c) => c.cmd === "plugin:event|emit" && c.args.event === event).map((c) => c.args.payload);
const notAvailable = (command: string) =>
  until(() =>
    expect(
      Array.from(document.querySelectorAll('[data-state="not-available"]')).some((e) => e.getAttribute("data-command") === command && !e.textContent?.includes(command)),
    ).toBe(true),
  );

async function chooseFile(name: string, text: string) {
  const input = screen.getByLabelText("Choose a file to import") as HTMLInputElement;
  const file = new File([text], name, { type: "application/json" });
  await act(async () => void fireEvent.change(input, { target: { files: [file] } }));
}

const backupDoc = JSON.stringify({
  version: "1.0",
  timestamp: "2026-01-01T00:00:00.000Z",
  kinds: { snippets: true, clipboard: "none" },
  root_group: { key: "group_id_root", children: ["snippet_id_1"] },
  groups: [],
  snippets: [{ key: "snippet_id_1", files: [] }],
  files: [],
});

describe("export and import of the library", () => {
  it("exports the library into the file the user names", async () => {
    const bridge = await openPage("data-transfer", {
      get_root_group: () => ({ key: "group_id_root", children: ["group_id_a", "shared_group_id_x"] }),
      get_groups: () => [{ key: "group_id_a", children: ["snippet_id_1"] }],
      get_snippets: () => [{ key: "snippet_id_1", files: ["file_id_1"] }],
      get_files: () => [{ key: "file_id_1", content: "hello" }],
      save_file_dialog: () => true,
    });
    await click(button("Export to a file…"));
    await until(() => expect(screen.getByRole("status").textContent).toBe("The back-up file is saved."));
    const [saved] = argsOf(bridge, "save_file_dialog");
    expect(saved?.defaultName).toMatch(/^tavrel-backup-\d{4}-\d{2}-\d{2}-\d{6}\.json$/);
    expect(saved?.extensions).toEqual(["json"]);
    const doc = JSON.parse(saved?.content as string) as Record<string, unknown>;
    expect(doc.kinds).toEqual({ snippets: true, clipboard: "none" });
    expect(doc.files).toEqual([{ key: "file_id_1", content: "hello" }]);

    // Neither the library nor the clipboard: nothing to write.
    await click(screen.getByLabelText("Include the snippet library"));
    await click(button("Export to a file…"));
    await until(() => expect(screen.getByRole("alert").textContent).toBe("Choose the library, the clipboard history, or both."));
    expect(bridge.count("save_file_dialog")).toBe(1);
  });

  it("imports a back-up after asking whether to merge or replace, and reports the counts", async () => {
    const bridge = await openPage("data-transfer", {
      import_data: () => ({ groups: 1, snippets: 1, files: 0 }),
      "plugin:event|emit": () => null,
    });
    await chooseFile("mine.json", backupDoc);
    const question = await screen.findByRole("alertdialog");
    expect(bridge.count("import_data")).toBe(0);
    await click(within(question).getByRole("button", { name: "Replace my library" }));
    await until(() => expect(screen.getByRole("status").textContent).toContain("Imported 1 of 1; 0 failed."));
    expect(argsOf(bridge, "import_data")).toEqual([{ backupJson: backupDoc, overwrite: true }]);
    expect(emitted(bridge, "snippets-imported")).toEqual([{ source: "backup", success: 1, fail: 0, total: 1 }]);
  });

  it("cancelling the question imports nothing", async () => {
    const bridge = await openPage("data-transfer", { import_data: () => ({}) });
    await chooseFile("mine.json", backupDoc);
    await click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Cancel" }));
    await settle();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(bridge.count("import_data")).toBe(0);
  });

  it("another expander's export: the snippets that fail are counted, the rest come in", async () => {
    let made = 0;
    const bridge = await openPage("data-transfer", {
      get_root_group: () => ({ key: "group_id_root", children: [] }),
      create_group: (args) => ({ key: `group_id_${String(args.title)}` }),
      create_snippet: () => {
        if (++made === 2) throw "the store is full";
        return "snippet_id_x";
      },
      "plugin:event|emit": () => null,
    });
    await chooseFile("export.csv", "abbreviation,content\n;a,Alpha\n;b,Beta\n;c,Gamma\n");
    await until(() => expect(screen.getByRole("status").textContent).toContain("Imported 2 of 3; 1 failed."));
    expect(emitted(bridge, "snippets-imported")).toEqual([{ source: "textexpander", success: 2, fail: 1, total: 3 }]);
  });

  it.each([
    ["broken.json", "{not json", "This file is not one Tavrel can import."],
    ["notes.json", JSON.stringify({ hello: 1 }), "This file is not one Tavrel can import."],
  ])("%s that is no library file says so and writes nothing", async (name, text, message) => {
    const bridge = await openPage("data-transfer", {});
    const before = bridge.calls.length;
    await chooseFile(name, text);
    await until(() => expect(screen.getByRole("alert").textContent).toBe(message));
    expect(bridge.calls.slice(before)).toEqual([]);
  });

  it("a share pack opens its confirmation, which writes nothing by itself", async () => {
    const pack = { type: "tavrel-share-pack", version: 1, kind: "snippet", snippets: [{ description: "Hi", files: [{ filename: "a.txt", content: "x" }] }] };
    const bridge = await openPage("data-transfer", {});
    await chooseFile("pack.json", JSON.stringify(pack));
    await screen.findByRole("dialog");
    expect(bridge.count("create_snippet")).toBe(0);
  });

  it("with nothing bound, export and import say they are not available", async () => {
    await openPage("data-transfer", {});
    await click(button("Export to a file…"));
    await notAvailable("get_root_group");
    await chooseFile("mine.json", backupDoc);
    await click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Add to my library" }));
    await notAvailable("import_data");
    expect(rejections).toEqual([]);
  });
});

describe("deleting and resetting", () => {
  it("each asks first; deleting tells the other windows; exported logs show where they went", async () => {
    const bridge = await openPage("data-advanced", {
      get_storage_overview: () => ({ locations: [] }),
      export_logs_command: () => "/home/u/tavrel-logs.zip",
      delete_all_data: () => null,
      reset_app: () => null,
      "plugin:event|emit": () => null,
    });
    await click(button("Delete all data"));
    expect(bridge.count("delete_all_data")).toBe(0);
    await click(button("Click again to delete every snippet, group and entry"));
    await until(() => expect(emitted(bridge, "data-cleared")).toEqual([null]));
    await click(button("Reset Tavrel"));
    expect(bridge.count("reset_app")).toBe(0);
    await click(button("Click again to remove all data and restart"));
    await until(() => expect(bridge.count("reset_app")).toBe(1));
    await click(button("Export logs"));
    await until(() => expect(document.querySelector("[data-logs-path]")?.textContent).toBe("/home/u/tavrel-logs.zip"));
  });
});

describe("lists of records in the settings record", () => {
  const providers = [
    { id: "p1", name: "Work", provider: "openai", apiKey: "sk-stored-secret", model: "m1" },
    { id: "p2", name: "Home", provider: "anthropic" },
  ];

  it("adds a provider; its key is typed blind", async () => {
    const store = storedConfig({ aiProviders: [], aiDefaultProviderId: null });
    const bridge = await openPage("ai-providers", store.handlers);
    await click(button("Add"));
    await typeInto("Name", "Lab");
    await act(async () => void fireEvent.change(screen.getByLabelText("Kind"), { target: { value: "custom" } }));
    const key = screen.getByLabelText("API key") as HTMLInputElement;
    expect(key.type).toBe("password");
    await typeInto("API key", "sk-new");
    await typeInto("Address (empty for the standard one)", "http://127.0.0.1:9/v1");
    await click(button("Save"));
    await until(() => expect(bridge.count("set_config")).toBe(1));
    const [added] = store.current().aiProviders as Record<string, unknown>[];
    expect(added).toMatchObject({ name: "Lab", provider: "custom", apiKey: "sk-new", endpoint: "http://127.0.0.1:9/v1" });
    expect(typeof added?.id).toBe("string");
    expect(added).not.toHaveProperty("model");
    await until(() => expect(screen.getByRole("button", { name: "Edit Lab" })).toBeTruthy());
    expect(document.body.innerHTML).not.toContain("sk-new");
  });

  it("editing keeps the stored key unless a new one is typed, and never shows it", async () => {
    const store = storedConfig({ aiProviders: providers, aiDefaultProviderId: "p1" });
    await openPage("ai-providers", store.handlers);
    await click(button("Edit Work"));
    expect(document.body.innerHTML).not.toContain("sk-stored-secret");
    expect((screen.getByLabelText("API key") as HTMLInputElement).value).toBe("");
    await typeInto("Model", "m2");
    await click(button("Save"));
    await until(() => expect((store.current().aiProviders as unknown[])[0]).toEqual({ ...providers[0], model: "m2" }));
    expect(document.body.innerHTML).not.toContain("sk-stored-secret");
  });

  it("removing asks first, and removing the default provider clears the default", async () => {
    const store = storedConfig({ aiProviders: providers, aiDefaultProviderId: "p1", aiPromptContext: "be brief" });
    const bridge = await openPage("ai-providers", store.handlers);
    await click(button("Remove Work"));
    expect(bridge.count("set_config")).toBe(0);
    await click(button("Click again to remove Work"));
    await until(() => expect(store.current().aiProviders).toEqual([providers[1]]));
    expect(store.current()).not.toHaveProperty("aiDefaultProviderId");
    expect(store.current().aiPromptContext).toBe("be brief");
  });

  it("a refused write shows why and keeps the stored list and the form", async () => {
    const store = storedConfig({ aiProviders: providers }, "provider id already used");
    await openPage("ai-providers", store.handlers);
    await click(button("Edit Home"));
    await typeInto("Name", "Elsewhere");
    await click(button("Save"));
    await until(() => expect(screen.getByRole("alert").textContent).toBe("provider id already used"));
    expect(store.current().aiProviders).toEqual(providers);
    expect(screen.getByRole("button", { name: "Edit Home" })).toBeTruthy();
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("Elsewhere");
  });

  it("an image host shows the fields of its kind; its credentials are never shown", async () => {
    const host = { id: "h1", name: "Bucket", type: "s3", enabled: true, bucket: "pics", accessKeyId: "AKIA-stored", secretAccessKey: "s3-stored-secret" };
    const store = storedConfig({ imageHosts: [host], defaultImageHostId: "h1" });
    await openPage("editor-image", store.handlers);
    await click(button("Edit Bucket"));
    expect(screen.getByLabelText("Secret access key")).toBeTruthy();
    expect(screen.queryByLabelText("Owner")).toBeNull();
    expect(document.body.innerHTML).not.toMatch(/AKIA-stored|s3-stored-secret/);
    await act(async () => void fireEvent.change(screen.getByLabelText("Kind"), { target: { value: "github" } }));
    expect(screen.getByLabelText("Owner")).toBeTruthy();
    expect(screen.queryByLabelText("Secret access key")).toBeNull();
    await typeInto("Owner", "me");
    await click(button("Save"));
    // The other kind's keys stay stored: switching back loses nothing.
    await until(() => expect((store.current().imageHosts as unknown[])[0]).toEqual({ ...host, type: "github", owner: "me" }));
  });

  it("a local image folder is chosen in the folder dialog", async () => {
    const store = storedConfig({ imageHosts: [{ id: "h2", name: "Disk", type: "local" }] });
    await openPage("editor-image", { ...store.handlers, pick_folder_dialog: () => "/home/u/pictures" });
    await click(button("Edit Disk"));
    await click(button("Choose…"));
    await until(() => expect((screen.getByLabelText("Folder") as HTMLInputElement).value).toBe("/home/u/pictures"));
    await click(button("Save"));
    await until(() => expect((store.current().imageHosts as Record<string, unknown>[])[0]?.localDir).toBe("/home/u/pictures"));
  });

  it("a speech provider's test goes out with the stored key; unbound, it says not available", async () => {
    const provider = { id: "a1", name: "Whisper", kind: "openai", endpoint: "http://127.0.0.1:9", apiKey: "asr-stored", model: "", language: "" };
    const store = storedConfig({ voiceAsrProviders: [provider], voiceDefaultAsrProvider: "a1" });
    await openPage("voice-input", { ...store.handlers, get_voice_status: () => ({ available: true }) });
    expect(document.body.innerHTML).not.toContain("asr-stored");
    await click(button("Test Whisper"));
    await notAvailable("voice_test_provider");
    await click(button("Remove Whisper"));
    await click(button("Click again to remove Whisper"));
    await until(() => expect(store.current().voiceAsrProviders).toEqual([]));
    // The record requires a text here: cleared, not removed.
    expect(store.current().voiceDefaultAsrProvider).toBe("");
    expect(rejections).toEqual([]);
  });

  it("a speech provider's test reports the answer", async () => {
    const provider = { id: "a1", name: "Whisper", kind: "openai", endpoint: "http://127.0.0.1:9", apiKey: "asr-stored", model: "whisper-1", language: "" };
    const bridge = await openPage("voice-input", { ...storedConfig({ voiceAsrProviders: [provider] }).handlers, get_voice_status: () => ({ available: true }), voice_test_provider: () => "" });
    await click(button("Test Whisper"));
    await until(() => expect(screen.getByText("The provider answered.")).toBeTruthy());
    expect(argsOf(bridge, "voice_test_provider")).toEqual([{ endpoint: "http://127.0.0.1:9", apiKey: "asr-stored", model: "whisper-1", kind: "openai" }]);
  });

  it.each([
    ["noDevice", "Not available on this machine."],
    ["granted", "Ready."],
    ["notDetermined", "Ready."],
  ])("the voice service's status with the microphone %s reads %s", async (permission, shown) => {
    const status = { state: "idle", enabled: true, permission, remainingSecs: 120, level: 0, error: null };
    await openPage("voice-input", { ...storedConfig({}).handlers, get_voice_status: () => status });
    await until(() => expect(screen.getByText(shown, { selector: "[role=status]" })).toBeTruthy());
  });
});

describe("the key each application pastes with", () => {
  it("an application added starts at the key it pastes with now; its choice and its removal are stored", async () => {
    const store = storedConfig({ pasteKeys: [{ app: "Gedit", pasteWith: "typeKeys" }] });
    const bridge = await openPage("general-trigger", {
      ...store.handlers,
      list_running_window_apps: () => ["XTerm", "gedit"],
      get_paste_keys: (args: Record<string, unknown>) => (args.apps as string[]).map((app) => (app === "XTerm" ? "shiftInsert" : "ctrlV")),
    });
    expect((screen.getByLabelText("Gedit pastes with") as HTMLSelectElement).value).toBe("typeKeys");
    await click(button("Running applications"));
    // Listed already under another case: not offered again.
    await until(() => expect(button("Choose how XTerm pastes")).toBeTruthy());
    expect(screen.queryByRole("button", { name: "Choose how gedit pastes" })).toBeNull();
    await click(button("Choose how XTerm pastes"));
    await until(() => expect(store.current().pasteKeys).toEqual([{ app: "Gedit", pasteWith: "typeKeys" }, { app: "XTerm", pasteWith: "shiftInsert" }]));
    await until(() => expect(screen.getByLabelText("XTerm pastes with")).toBeTruthy());
    await act(async () => void fireEvent.change(screen.getByLabelText("XTerm pastes with"), { target: { value: "ctrlShiftV" } }));
    await until(() => expect(store.current().pasteKeys).toEqual([{ app: "Gedit", pasteWith: "typeKeys" }, { app: "XTerm", pasteWith: "ctrlShiftV" }]));
    await click(button("Remove Gedit"));
    await until(() => expect(store.current().pasteKeys).toEqual([{ app: "XTerm", pasteWith: "ctrlShiftV" }]));
    expect(argsOf(bridge, "get_paste_keys")).toEqual([{ apps: ["XTerm"] }]);
  });

  it("a refused write keeps the stored choices and says why", async () => {
    const store = storedConfig({ pasteKeys: [] }, "the settings could not be written");
    await openPage("general-trigger", { ...store.handlers, get_paste_keys: () => ["ctrlShiftV"] });
    await typeInto("Application", "kitty");
    await click(screen.getAllByRole("button", { name: "Add" }).at(-1)!);
    await until(() => expect(screen.getByRole("alert").textContent).toContain("the settings could not be written"));
    expect(store.current().pasteKeys).toEqual([]);
  });
});

describe("capture folders and ignored applications", () => {
  const capture = () => ({ behavior: { autoDetectWindow: true, overlapWindowExcludeProcesses: ["Dock"] }, save: { quickSave: { enabled: true, dir: "" } } });

  function captureStore(refuse?: string) {
    let record: Record<string, unknown> = capture();
    return {
      current: () => record,
      handlers: {
        get_capture_config: () => record,
        set_capture_config: (args: Record<string, unknown>) => {
          if (refuse) throw refuse;
          record = args.config as Record<string, unknown>;
          return null;
        },
      } as Record<string, Handler>,
    };
  }

  it("adds and removes an ignored application, once whatever its case", async () => {
    const store = captureStore();
    const bridge = await openPage("capture-display", { ...store.handlers, list_running_window_apps: () => ["Firefox", "dock"] });
    await typeInto("Application to ignore", "Terminal");
    await click(screen.getAllByRole("button", { name: "Add" })[0]!);
    await until(() => expect((store.current().behavior as Record<string, unknown>).overlapWindowExcludeProcesses).toEqual(["Dock", "Terminal"]));
    await click(button("Running applications"));
    // Already ignored under another case: not offered again.
    await until(() => expect(button("Ignore Firefox")).toBeTruthy());
    expect(screen.queryByRole("button", { name: "Ignore dock" })).toBeNull();
    await click(button("Ignore Firefox"));
    await until(() => expect(screen.getByRole("button", { name: "Remove Firefox" })).toBeTruthy());
    await click(button("Remove Dock"));
    await until(() => expect((store.current().behavior as Record<string, unknown>).overlapWindowExcludeProcesses).toEqual(["Terminal", "Firefox"]));
    expect((store.current().behavior as Record<string, unknown>).autoDetectWindow).toBe(true);
    expect(bridge.count("set_capture_config")).toBe(3);
  });

  it("a save folder is chosen in the folder dialog; a refused write keeps the old one and says why", async () => {
    const good = captureStore();
    await openPage("capture-display", { ...good.handlers, pick_folder_dialog: () => "/home/u/shots" });
    await click(button("Choose the quick save folder…"));
    await until(() => expect(((good.current().save as Record<string, Record<string, unknown>>).quickSave)?.dir).toBe("/home/u/shots"));
    expect(((good.current().save as Record<string, Record<string, unknown>>).quickSave)?.enabled).toBe(true);
  });

  it("a refused write keeps the stored list and shows the error; unbound lookups say not available", async () => {
    const store = captureStore("the folder does not exist");
    await openPage("capture-display", { ...store.handlers, pick_folder_dialog: () => "/nowhere" });
    await click(button("Choose the quick save folder…"));
    await until(() => expect(screen.getByRole("alert").textContent).toContain("the folder does not exist"));
    expect(store.current()).toEqual(capture());
    await click(button("Running applications"));
    await notAvailable("list_running_window_apps");
    expect(screen.getByRole("button", { name: "Remove Dock" })).toBeTruthy();
    expect(rejections).toEqual([]);
  });

  it("a cancelled folder dialog changes nothing", async () => {
    const store = captureStore();
    const bridge = await openPage("capture-display", { ...store.handlers, pick_folder_dialog: () => null });
    await click(button("Choose the quick save folder…"));
    await settle();
    expect(bridge.count("set_capture_config")).toBe(0);
  });
});

describe("the account page", () => {
  const account = { accountType: "webdav", webdavEnabled: true, webdavUrl: "https://dav.example/", webdavUsername: "me", webdavPassword: "dav-stored-secret", webdavBackupPath: "tavrel" };

  it("saves the WebDAV server whole, keeping the stored password when none is typed", async () => {
    const bridge = await openPage("account", { get_config: () => account, set_webdav_config: () => null, test_webdav_connection: () => true });
    expect(document.body.innerHTML).not.toContain("dav-stored-secret");
    await typeInto("Folder on the server", "backups");
    await click(button("Save the WebDAV settings"));
    await until(() =>
      expect(argsOf(bridge, "set_webdav_config")).toEqual([
        { url: "https://dav.example/", username: "me", password: "dav-stored-secret", backupPath: "backups", enabled: true, includeClipboard: false, clipboardFavoritesOnly: false },
      ]),
    );
    await typeInto("WebDAV password", "dav-new");
    await click(button("Save the WebDAV settings"));
    await until(() => expect(argsOf(bridge, "set_webdav_config")[1]?.password).toBe("dav-new"));
    await until(() => expect((screen.getByLabelText("WebDAV password") as HTMLInputElement).value).toBe(""));
    await click(button("Test the connection"));
    await until(() => expect(screen.getByText("The server answered.")).toBeTruthy());
  });

  it("a code host's sign-in trades the code it hands back for a token that is never shown", async () => {
    const bridge = await openPage("account", { get_config: () => account, open_github_oauth: () => null, exchange_github_code: () => "gho_token_secret" });
    await click(button("Sign in with GitHub"));
    await until(() => expect(bridge.count("open_github_oauth")).toBe(1));
    await act(async () => bridge.fire("oauth-github-code", "code-123"));
    await until(() => expect(screen.getByText("Signed in with GitHub; the token is kept.")).toBeTruthy());
    expect(argsOf(bridge, "exchange_github_code")).toEqual([{ code: "code-123" }]);
    expect(document.body.innerHTML).not.toContain("gho_token_secret");
  });

  it.each([
    ["GitHub", "github"],
    ["Gitee", "gitee"],
  ])("a %s sign-in window closed before handing a code says so; one closed after its code does not", async (name, host) => {
    const bridge = await openPage("account", { get_config: () => account, [`open_${host}_oauth`]: () => null, [`exchange_${host}_code`]: () => null });
    const closedNote = `The ${name} sign-in window closed before signing in; nothing changed.`;
    // Closing a window the page never opened is none of its business.
    await act(async () => bridge.fire(`oauth-${host}-closed`));
    expect(screen.queryByText(closedNote)).toBeNull();

    await click(button(`Sign in with ${name}`));
    await until(() => expect(bridge.count(`open_${host}_oauth`)).toBe(1));
    await act(async () => bridge.fire(`oauth-${host}-closed`));
    await until(() => expect(screen.getByText(closedNote)).toBeTruthy());
    expect(bridge.count(`exchange_${host}_code`)).toBe(0);

    await click(button(`Sign in with ${name}`));
    await until(() => expect(screen.queryByText(closedNote)).toBeNull());
    await act(async () => bridge.fire(`oauth-${host}-code`, "code-9"));
    await act(async () => bridge.fire(`oauth-${host}-closed`));
    await until(() => expect(screen.getByText(`Signed in with ${name}; the token is kept.`)).toBeTruthy());
    expect(screen.queryByText(closedNote)).toBeNull();
  });

  it("a changed automatic sync restarts the sync task, and says so when the restart is not available", async () => {
    const restarted = await openPage("account", { get_config: () => account, set_auto_sync_second: () => null, restart_auto_sync: () => null });
    await typeInto("Sync every (seconds)", "900");
    await act(async () => void fireEvent.blur(screen.getByLabelText("Sync every (seconds)")));
    await until(() => expect(restarted.calls.map((c) => c.cmd).filter((c) => c.startsWith("set_auto") || c === "restart_auto_sync")).toEqual(["set_auto_sync_second", "restart_auto_sync"]));
    expect(document.querySelector('[data-part="auto-sync-restart"]')).toBeNull();
    cleanup();

    const unbound = await openPage("account", { get_config: () => ({ ...account, autoSync: true }), set_auto_sync: () => null });
    await click(screen.getByLabelText("Sync automatically"));
    await until(() => expect(unbound.count("restart_auto_sync")).toBe(1));
    await until(() => expect(document.querySelector('[data-part="auto-sync-restart"] [data-state="not-available"]')?.getAttribute("data-command")).toBe("restart_auto_sync"));
    expect(rejections).toEqual([]);
  });

  it.each([
    [{ success: true, action: "push", message: "" }, "status", "Sync finished.", 1],
    [{ success: false, action: "none", message: "No sync backend configured" }, "alert", "No sync backend configured", 0],
    [{ success: true, action: "conflict", message: "" }, "alert", "This library and the server's both changed", 0],
    // A failure in the status bar's one sentence, never the server's page
    // nor the transport's words.
    [{ success: false, action: "sync", message: '<!DOCTYPE HTML PUBLIC "-//IETF//DTD HTML 2.0//EN">\n<html>' }, "alert", "The WebDAV server gave an answer the program could not read.", 0],
    [{ success: false, action: "sync", message: "WebDAV error: 507 - <!DOCTYPE HTML PUBLIC><html><title>507</title>" }, "alert", "The server's disk is full.", 0],
    [new Error("HTTP error: Failed to connect to 127.0.0.1 port 18237 after 0 ms: Couldn't connect to server"), "alert", "The WebDAV server is not reachable.", 0],
  ])("a sync by hand says what came of it: %o", async (report, role, message, events) => {
    const sync_full = () => {
      if (report instanceof Error) throw report.message;
      return report;
    };
    const bridge = await openPage("account", { get_config: () => account, sync_full, "plugin:event|emit": () => null });
    await click(button("Sync both ways"));
    const sync = document.querySelector<HTMLElement>('[data-part="sync"]')!;
    await until(() => expect(within(sync).getByRole(role).textContent).toContain(message));
    expect(sync.textContent).not.toMatch(/DOCTYPE|127\.0\.0\.1/);
    expect(emitted(bridge, "sync-completed")).toHaveLength(events);
  });

  it("says what another place for the library does before it is chosen", async () => {
    await openPage("account", { get_config: () => ({ ...account, accountType: "local" }), get_snippets: () => [{ key: "s1" }, { key: "s2" }] });
    const row = document.querySelector<HTMLElement>('[data-setting="accountType"]')!;
    await until(() =>
      expect(row.textContent).toContain("Each choice shows a library of its own, empty until you add to it or sync it: This machine only holds the 2 snippets shown now."),
    );
  });

  it("is drawn with its note: no control below the note is there before the library is counted", async () => {
    let count: (list: unknown[]) => void = () => {};
    const counted = new Promise<unknown[]>((resolve) => (count = resolve));
    let asked = false;
    const get_snippets = () => {
      asked = true;
      return counted;
    };
    const opened = openPage("account", { get_config: () => ({ ...account, accountType: "local" }), get_snippets });
    await until(() => expect(asked).toBe(true));
    await settle();
    expect(document.querySelector("#webdav-enabled")).toBeNull();
    count([{ key: "s1" }, { key: "s2" }]);
    await opened;
    expect(document.querySelector('[data-setting="accountType"]')?.textContent).toContain("This machine only holds the 2 snippets shown now.");
    expect(document.querySelector("#webdav-enabled")).not.toBeNull();
  });

  it("a conflict met by a sync by hand is asked about here, and the choice settles it", async () => {
    const conflict = { localTimestamp: 1, remoteTimestamp: 2, local: { groups: 1, snippets: 2, lastChange: "" }, remote: { groups: 0, snippets: 0, lastChange: "" } };
    const bridge = await openPage("account", {
      get_config: () => account,
      sync_full: () => ({ success: false, action: "conflict", message: "Sync conflict detected - please choose resolution", conflict }),
      resolve_webdav_conflict: () => ({ success: true, action: "upload", message: "Merged" }),
      "plugin:event|emit": () => null,
    });
    await click(button("Sync both ways"));
    await until(() => expect(screen.getByRole("dialog", { name: /changed on both sides/ })).toBeTruthy());
    expect(document.querySelector('[data-side="local"]')?.textContent).toBe("2 snippets in 1 group");
    expect(document.querySelector('[data-part="sync"]')?.textContent).not.toContain("please choose resolution");
    await click(document.querySelector<HTMLElement>('[data-resolution="merge"]')!);
    await until(() => expect(document.querySelector(".tvl-conflict")).toBeNull());
    expect(bridge.calls.find((c) => c.cmd === "resolve_webdav_conflict")?.args).toEqual({ resolution: "merge" });
    const sync = document.querySelector<HTMLElement>('[data-part="sync"]')!;
    await until(() => expect(within(sync).getByRole("status").textContent).toBe("Sync finished."));
    expect(emitted(bridge, "sync-completed")).toHaveLength(1);
  });

  it("changing the lane tells the other windows; unbound sign-in, test and sync say not available", async () => {
    const bridge = await openPage("account", { get_config: () => account, set_account_type: () => null, "plugin:event|emit": () => null });
    await act(async () => void fireEvent.change(screen.getByLabelText("Keep the library in"), { target: { value: "local" } }));
    await until(() => expect(emitted(bridge, "account-type-changed")).toEqual([{ accountType: "local" }]));
    for (const [name, command] of [
      ["Sign in", "cloud_login_start"],
      ["Test the connection", "test_webdav_connection"],
      ["Send this library", "sync_push"],
      ["Sign in with Gitee", "open_gitee_oauth"],
      ["Open the local sync folder", "open_local_dir"],
    ] as const) {
      await click(button(name));
      await notAvailable(command);
    }
    expect(emitted(bridge, "sync-completed")).toEqual([]);
    expect(rejections).toEqual([]);
  });
});

describe("developer tools", () => {
  const ruby = { id: "ruby", name: "Ruby", executable: "ruby", args: ["-e", "{code}"], enabled: true };
  const runtimes = { customRuntimes: [ruby, { id: "nameless", name: "No program", executable: "", args: [] }] };
  const group = (name: string) => within(screen.getByRole("group", { name: `Check ${name}` }));

  it("finds a runtime's program and runs its sample program through the code plug-in", async () => {
    const bridge = await openPage("runtimes", {
      get_config: () => runtimes,
      "plugin:code|get_preset_runtimes": () => [],
      "plugin:code|check_executable": ({ path }) => (path === "ruby" ? "/usr/bin/ruby" : Promise.reject(`Executable not found: ${String(path)}`)),
      "plugin:code|test_custom_runtime": ({ runtime }) => `hello from ${(runtime as { id: string }).id}`,
    });
    await click(group("Ruby").getByRole("button", { name: "Find the program" }));
    await until(() => expect(group("Ruby").getByRole("status").textContent).toBe("/usr/bin/ruby"));
    expect(argsOf(bridge, "plugin:code|check_executable").filter((a) => a.path === "ruby")).toEqual([{ path: "ruby" }]);
    await click(group("Ruby").getByRole("button", { name: "Run the sample program" }));
    await until(() => expect(group("Ruby").getAllByRole("status").map((s) => s.textContent)).toContain("hello from ruby"));
    // The runtime goes over whole, as the record keeps it.
    expect(argsOf(bridge, "plugin:code|test_custom_runtime")).toEqual([{ runtime: ruby }]);
    // No program named, nothing to look for.
    expect(group("No program").queryByRole("button", { name: "Find the program" })).toBeNull();
  });

  it.each([
    ["Find the program", "plugin:code|check_executable"],
    ["Run the sample program", "plugin:code|test_custom_runtime"],
  ])("%s says not available when the code plug-in is not there", async (name, command) => {
    await openPage("runtimes", { get_config: () => runtimes });
    await click(group("Ruby").getByRole("button", { name }));
    await notAvailable(command);
    expect(rejections).toEqual([]);
  });

  it("lists the running back ends by snippet key, stops one, and calls a back end with a JSON payload", async () => {
    const bridge = await openPage("plugin-backend", {
      get_config: () => ({}),
      plugin_list_running_backends: () => ["snip-a"],
      plugin_stop_backend: () => null,
      run_plugin_backend: () => ({ ok: 1 }),
    });
    const running = document.querySelector<HTMLElement>('[data-backend="snip-a"]')!;
    await click(within(running).getByRole("button", { name: "Stop" }));
    await until(() => expect(argsOf(bridge, "plugin_stop_backend")).toEqual([{ snippetKey: "snip-a" }]));

    const call = within(document.querySelector<HTMLElement>('[data-part="backend-call"]')!);
    await typeInto("Plug-in snippet key", "snip-a");
    await typeInto("Payload (JSON, optional)", "{not json");
    await click(call.getByRole("button", { name: "Call" }));
    await until(() => expect(call.getByRole("alert").textContent).toContain("The payload is not valid JSON."));
    expect(bridge.count("run_plugin_backend")).toBe(0);

    await typeInto("Payload (JSON, optional)", '{"n": 1}');
    await click(call.getByRole("button", { name: "Call" }));
    // An empty method is left out, so the back end runs its default.
    await until(() => expect(argsOf(bridge, "run_plugin_backend")).toEqual([{ snippetKey: "snip-a", payload: { n: 1 } }]));
    await until(() => expect(JSON.parse(call.getByRole("status").textContent!)).toEqual({ ok: 1 }));

    await typeInto("Method (empty for run)", "ping");
    await typeInto("Payload (JSON, optional)", "");
    await click(call.getByRole("button", { name: "Call" }));
    await until(() => expect(argsOf(bridge, "run_plugin_backend")[1]).toEqual({ snippetKey: "snip-a", method: "ping" }));
  });

  it("keeps the folders searched first for a back end's program as a list", async () => {
    const bridge = await openPage("plugin-backend", { get_config: () => ({ pluginBackendPathPrefix: ["/opt/node/bin"] }), set_config: () => null });
    const field = "Folders searched first for a back end's program";
    expect((screen.getByLabelText(field) as HTMLInputElement).value).toBe("/opt/node/bin");
    await typeInto(field, "/usr/bin, /opt/py/bin");
    await act(async () => void fireEvent.blur(screen.getByLabelText(field)));
    await until(() => expect(bridge.count("set_config")).toBe(1));
    expect(JSON.stringify(argsOf(bridge, "set_config")[0])).toContain('"pluginBackendPathPrefix":["/usr/bin","/opt/py/bin"]');
  });

  it("a back-end call says not available when nothing runs back ends", async () => {
    await openPage("plugin-backend", { get_config: () => ({}) });
    await typeInto("Plug-in snippet key", "snip-a");
    await click(screen.getByRole("button", { name: "Call" }));
    await notAvailable("run_plugin_backend");
    expect(rejections).toEqual([]);
  });
});

describe("publishing a plug-in to npm", () => {
  const snippets = [
    { key: "s-plain", description: "Greeting", pluginMode: false },
    { key: "s-one", description: "Weather", pluginMode: true },
    { key: "s-two", description: "Timer", pluginMode: true },
  ];
  const base = { plugin_npm_get_publish_token: () => null, plugin_npm_list: () => [], get_snippets: () => snippets };

  it("offers only plug-in snippets and publishes the chosen one by the chosen step", async () => {
    const bridge = await openPage("plugin-npm", { ...base, plugin_npm_publish: () => "1.3.0" });
    const options = Array.from((screen.getByLabelText("Plug-in") as HTMLSelectElement).options).map((o) => o.textContent);
    expect(options).toEqual(["Weather", "Timer"]);
    await act(async () => void fireEvent.change(screen.getByLabelText("Plug-in"), { target: { value: "s-two" } }));
    await act(async () => void fireEvent.change(screen.getByLabelText("Raise the version by"), { target: { value: "minor" } }));
    await click(button("Publish"));
    // No name typed: the installed package's own name is used.
    await until(() => expect(argsOf(bridge, "plugin_npm_publish")).toEqual([{ snippetKey: "s-two", bumpType: "minor" }]));
    await until(() => expect(screen.getByText("Published version 1.3.0.")).toBeTruthy());

    await typeInto("Package name (for a plug-in not installed from npm)", " tavrel-plugin-timer ");
    await click(button("Publish"));
    await until(() => expect(argsOf(bridge, "plugin_npm_publish")[1]).toEqual({ snippetKey: "s-two", bumpType: "minor", packageNameOverride: "tavrel-plugin-timer" }));
  });

  it.each([
    ["a refusal shows its text", { plugin_npm_publish: () => Promise.reject("need package name") }, "need package name"],
    ["an unbound command says not available", {}, "The plug-in catalogue is not available in this version of Tavrel yet."],
  ])("%s", async (_, handlers: Record<string, Handler>, text) => {
    await openPage("plugin-npm", { ...base, ...handlers });
    await click(button("Publish"));
    const part = document.querySelector<HTMLElement>('[data-part="npm-publish"]')!;
    await until(() => expect(part.querySelector("[data-state]")?.textContent).toContain(text));
    expect(rejections).toEqual([]);
  });
});
