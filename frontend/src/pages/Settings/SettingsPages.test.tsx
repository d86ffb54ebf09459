import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import { watchPages } from "../../test/pageHarness";
import { openPage, settle, until } from "../../test/settingsPage";
import { SETTINGS_NAV } from "./navigation";
import { mcpJson } from "./pages/Developers";
import { updatesShown } from "../../settings/updates";
import { readableSize } from "./pages/DataManage";
import { EDITOR_DEFAULTS, editorConfig } from "../../settings/editorConfig";

// Opening a page compiles its modules on first use; on a loaded machine that
// alone can pass the default limit (each wait keeps its own).
vi.setConfig({ testTimeout: 30_000 });
const rejections = watchPages();
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

const pages = SETTINGS_NAV.flatMap((c) => c.pages.map((p) => p.key));

describe("every settings page against a back end that binds nothing", () => {
  const local = ["faq", "support", "editor-code"];
  // Export and import ask the back end only when the user starts them: their
  // not-available states are tested by starting them (SettingsEditors.test).
  const onDemand = ["data-transfer"];
  it.each(pages.filter((p) => !local.includes(p) && !onDemand.includes(p)))("%s shows its not-available state", async (page) => {
    await openPage(page, {});
    await vi.waitFor(
      () => expect(document.querySelector('.tvl-settings-page [data-state="not-available"]')).not.toBeNull(),
      { timeout: 5000 },
    );
    expect(rejections).toEqual([]);
  });

  it.each(local)("%s needs no back end", async (page) => {
    await openPage(page, {});
    expect(document.querySelector(".tvl-settings-page")?.textContent?.length).toBeGreaterThan(50);
    expect(rejections).toEqual([]);
  });
});

describe("changing a value writes it through its command", () => {
  const config = {
    enableSound: false,
    language: "en",
    triggerKeys: ["Space"],
    inlineSearchCaretMaxHeight: 300,
    toggleSearchHotkey: "",
    localApiEnabled: false,
    localApiPort: 36677,
    customRuntimes: [{ id: "deno", name: "Deno", command: "deno", enabled: true }],
    imageHosts: [{ id: "gh", name: "GitHub", type: "github" }],
    aiSkills: [{ skillId: "translate", name: "Translate", pinned: false }, { id: "sum", name: "Summarise", pinned: true }],
  };
  const clipboardConfig = { enabled: true, maxSize: 0, copyPlain: false, autoSort: false, maxCount: 500 };
  const captureConfig = {
    ocrProvider: "tesseract",
    save: { imageQuality: 90, quickSave: { enabled: false, dir: "/home/u/Pictures", showNotification: true } },
  };

  type Step = (control: HTMLElement) => void;
  const click: Step = (c) => fireEvent.click(c);
  const choose = (value: string): Step => (c) => fireEvent.change(c, { target: { value } });
  const type = (value: string): Step => (c) => {
    fireEvent.change(c, { target: { value } });
    fireEvent.blur(c);
  };
  const cases: [string, string, Step, string, Record<string, unknown>][] = [
    ["general-interface", "Play a sound on expansion", click, "set_enable_sound", { enable: true }],
    ["general-interface", "Language", choose("fr"), "set_language", { language: "fr" }],
    // Keys written as the page shows them, kept as the keyboard listener names them.
    ["general-trigger", "Trigger keys (comma separated)", type("Space, Tab, Full stop,"), "set_trigger_keys", { keys: ["spacebar", "tab", "period"] }],
    ["general-trigger", "Tab stop keys (comma separated)", type("Alt, ;"), "set_tabstop_jump_keys", { keys: ["alt", "semi-colon"] }],
    // The rules the listener knows: the abbreviation ends the typed text, or is all of it.
    ["general-trigger", "Match abbreviations", choose("left"), "set_trigger_match_type", { matchType: "left" }],
    ["general-trigger", "Show the inline search at", choose("mouse"), "set_inline_search_position", { position: "mouse" }],
    ["general-trigger", "Open the fill-in window at", choose("cursor"), "set_fillin_window_position", { position: "cursor" }],
    // Both bounds travel together: the stored height, and the default width where none is stored.
    ["general-trigger", "Widest text field the inline search follows (px)", type("900"), "set_inline_search_caret_bounds", { maxWidth: 900, maxHeight: 300 }],
    ["general-trigger", "Tallest text field the inline search follows (px)", type("250.5"), "set_inline_search_caret_bounds", { maxWidth: 1200, maxHeight: 250.5 }],
    // A record without start-up switches has them all on; a change sends the whole record.
    [
      "general-interface",
      "Prepare the search window",
      click,
      "set_startup_config",
      { config: { preheatCaptureWindow: true, preheatSearchWindow: false, enableClipboardIndex: true, enableStats: true, enablePeriodicCleanup: true } },
    ],
    // Written as the desktop names the keys, kept as the record writes them.
    ["shortcuts-window", "Search window", type("Alt+Space"), "set_toggle_search_hotkey", { hotkey: "⌥+space" }],
    ["general-interface", "Theme", choose("dark"), "set_theme", { theme: "dark" }],
    ["localApi", "Local API port", type("4000"), "set_config", { config: { ...config, localApiPort: 4000 } }],
    ["clipboard-basic", "Largest entry to record (MiB, 0 for any)", type("5"), "set_clipboard_config", { config: { ...clipboardConfig, maxSize: 5 } }],
    ["ai-mcp", "MCP server port", type("9000"), "set_config", { config: { ...config, mcpServerPort: 9000 } }],
    ["runtimes", "Deno", click, "set_config", { config: { ...config, customRuntimes: [{ id: "deno", name: "Deno", command: "deno", enabled: false }] } }],
    // A nested setting changes only its own field of the record.
    ["capture-display", "Quick save folder", type("/tmp/shots"), "set_capture_config", { config: { ...captureConfig, save: { ...captureConfig.save, quickSave: { ...captureConfig.save.quickSave, dir: "/tmp/shots" } } } }],
    ["capture-ocr", "Text recognition engine", choose("paddle"), "set_capture_config", { config: { ...captureConfig, ocrProvider: "paddle" } }],
    ["ai-skills", "Translate", click, "set_config", { config: { ...config, aiSkills: [{ skillId: "translate", name: "Translate", pinned: true }, config.aiSkills[1]] } }],
    ["account", "Keep the library in", choose("gitlab"), "set_account_type", { accountType: "gitlab" }],
    ["editor-image", "Upload pictures to", choose("gh"), "set_config", { config: { ...config, defaultImageHostId: "gh" } }],
    ["voice-input", "Push-to-talk", choose("toggle"), "set_config", { config: { ...config, voicePttMode: "toggle" } }],
    ["data-backup", "Back-ups to keep", type("20"), "set_config", { config: { ...config, localBackupMaxCount: 20 } }],
  ];

  it.each(cases)("%s: %s", async (page, label, step, command, args) => {
    const bridge = await openPage(page, {
      get_config: () => config,
      get_clipboard_config: () => clipboardConfig,
      get_capture_config: () => captureConfig,
      get_voice_status: () => ({ available: true }),
      [command]: () => null,
    });
    const loads = () => bridge.count("get_config") + bridge.count("get_clipboard_config") + bridge.count("get_capture_config");
    const loadsBefore = loads();
    await act(async () => step(screen.getByLabelText(label)));
    await until(() => expect(bridge.calls.filter((c) => c.cmd === command).map((c) => c.args)).toEqual([args]));
    // The page reads the stored record again rather than trusting its own copy.
    await until(() => expect(loads()).toBeGreaterThan(loadsBefore));
    if (command === "set_language") expect(localStorage.getItem("tavrel-language")).toBe('"fr"');
    expect(rejections).toEqual([]);
  });

  it("a refused change shows why and keeps the stored value; an unbound one says it is not available", async () => {
    const bridge = await openPage("general-trigger", {
      get_config: () => ({ ...config, searchWindowDefaultWidth: 720 }),
      set_search_window_default_width: () => Promise.reject("the width must be at least 300"),
    });
    const width = screen.getByLabelText("Search window width") as HTMLInputElement;
    await act(async () => type("310")(width));
    await until(() => expect(screen.getByRole("alert").textContent).toBe("the width must be at least 300"));
    expect(width.value).toBe("720");

    await act(async () => type("wide")(width));
    await until(() => expect(screen.getByRole("alert").textContent).toBe("Enter a number."));
    expect(bridge.count("set_search_window_default_width")).toBe(1);

    await act(async () => click(screen.getByLabelText("Jump between tab stops")));
    await until(() =>
      expect(document.querySelector('[data-setting="tabstopJumpEnabled"] [data-state="not-available"]')?.getAttribute("data-command")).toBe(
        "set_tabstop_jump_enabled",
      ),
    );
    expect(rejections).toEqual([]);
  });

  it("clearing the clipboard history asks first", async () => {
    const bridge = await openPage("clipboard-basic", {
      get_clipboard_config: () => clipboardConfig,
      clear_clipboard_history: () => null,
    });
    await act(async () => click(screen.getByRole("button", { name: "Clear the history" })));
    expect(bridge.count("clear_clipboard_history")).toBe(0);
    await act(async () => click(screen.getByRole("button", { name: "Click again to clear the whole history" })));
    await until(() => expect(bridge.count("clear_clipboard_history")).toBe(1));
    await until(() => expect(screen.getByRole("status").textContent).toBe("The history is empty."));
  });
});

describe("tokens", () => {
  it("are never shown; a typed one replaces the stored one, and leaving the field empty keeps it", async () => {
    const bridge = await openPage("account", {
      get_config: () => ({ accountType: "github", githubToken: "ghp_stored" }),
      set_github_token: () => null,
    });
    const token = screen.getByLabelText("GitHub token") as HTMLInputElement;
    expect(token.type).toBe("password");
    expect(token.value).toBe("");
    expect(document.body.innerHTML).not.toContain("ghp_stored");
    await act(async () => {
      fireEvent.focus(token);
      fireEvent.blur(token);
    });
    expect(bridge.count("set_github_token")).toBe(0);
    await act(async () => {
      fireEvent.change(token, { target: { value: "ghp_new" } });
      fireEvent.blur(token);
    });
    await until(() => expect(bridge.calls.filter((c) => c.cmd === "set_github_token").map((c) => c.args)).toEqual([{ token: "ghp_new" }]));
    await until(() => expect(token.value).toBe(""));
  });

  it("the npm publish token is kept the same way and never shown", async () => {
    let kept = "npm_secret";
    const bridge = await openPage("plugin-npm", {
      plugin_npm_get_publish_token: () => kept,
      plugin_npm_set_publish_token: ({ token }) => {
        kept = token as string;
        return null;
      },
      plugin_npm_list: () => ["tavrel-plugin-x", "@scope/tavrel-plugin-y"],
    });
    expect(document.body.innerHTML).not.toContain("npm_secret");
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual(["tavrel-plugin-x", "@scope/tavrel-plugin-y"]);
    const token = screen.getByLabelText("npm publish token") as HTMLInputElement;
    await act(async () => {
      fireEvent.change(token, { target: { value: "npm_new" } });
      fireEvent.blur(token);
    });
    await until(() => expect(bridge.calls.filter((c) => c.cmd === "plugin_npm_set_publish_token").map((c) => c.args)).toEqual([{ token: "npm_new" }]));
    await until(() => expect(document.body.innerHTML).not.toContain("npm_new"));
  });
});

describe("the code-host account check", () => {
  it("asks the host once a token just typed is saved, and shows whom it signs in as or why not", async () => {
    let stored: string | null = null;
    let release: () => void = () => {};
    const bridge = await openPage("account", {
      get_config: () => ({ accountType: "github", githubToken: stored }),
      // A slow save: the check must not read the settings before it lands.
      set_github_token: ({ token }) =>
        new Promise((resolve) => {
          release = () => {
            stored = token as string;
            resolve(null);
          };
        }),
      get_cloud_user: () => {
        if (stored !== "ghp_new") throw "Sync not configured";
        return { login: "octo", email: null, avatar_url: null };
      },
    });
    const token = screen.getByLabelText("GitHub token") as HTMLInputElement;
    const test = screen.getByRole("button", { name: "Test connection" });
    await act(async () => {
      fireEvent.change(token, { target: { value: "ghp_new" } });
      fireEvent.blur(token);
      fireEvent.click(test);
    });
    await settle();
    expect(bridge.count("get_cloud_user")).toBe(0);
    await act(async () => release());
    await until(() => expect(screen.getByText("Signed in as octo")).toBeTruthy());
    expect(bridge.count("get_cloud_user")).toBe(1);

    stored = "ghp_revoked";
    await act(async () => void fireEvent.click(test));
    await until(() => expect(screen.getByRole("alert").textContent).toContain("Sync not configured"));
    expect(screen.queryByText("Signed in as octo")).toBeNull();
  });
});

describe("hot keys", () => {
  const stored = { toggleClipboardHotkey: "⌘+⇧+C", toggleSearchHotkey: "⌃+⌥+F", toggleMainWindowHotkey: "", toggleAppHotkey: "⌃+⌥+B" };

  it("show the keys as this desktop names them, and record the keys pressed in a field", async () => {
    const bridge = await openPage("shortcuts-window", {
      get_config: () => stored,
      get_hotkey_failures: () => ({}),
      set_toggle_clipboard_hotkey: () => null,
    });
    const clipboard = screen.getByLabelText("Clipboard history") as HTMLInputElement;
    expect(clipboard.value).toBe("Ctrl+Shift+C");
    expect((screen.getByLabelText("Search window") as HTMLInputElement).value).toBe("Ctrl+Alt+F");
    expect((screen.getByLabelText("Show the main window") as HTMLInputElement).placeholder).toBe("None");
    expect(document.body.textContent).not.toMatch(/[⌘⌃⌥⇧]/);
    // Typing is typing; a press with Ctrl is the hot key itself.
    await act(async () => {
      fireEvent.keyDown(clipboard, { key: "v", code: "KeyV" });
      fireEvent.keyDown(clipboard, { key: "v", code: "KeyV", ctrlKey: true, altKey: true });
    });
    await until(() => expect(bridge.calls.filter((c) => c.cmd === "set_toggle_clipboard_hotkey").map((c) => c.args)).toEqual([{ hotkey: "⌃+⌥+V" }]));
    expect(clipboard.value).toBe("Ctrl+Alt+V");
  });

  it("a hot key the desktop did not take says why beside its field, until one is taken", async () => {
    let failures: Record<string, string> = { toggleClipboardHotkey: "Failed to register hotkey: another program holds these keys" };
    const bridge = await openPage("shortcuts-window", {
      get_config: () => stored,
      get_hotkey_failures: () => failures,
      set_toggle_clipboard_hotkey: () => {
        failures = {};
        return null;
      },
    });
    const row = document.querySelector('[data-setting="toggleClipboardHotkey"]')!;
    expect(row.querySelector('[role="alert"]')?.textContent).toBe("Failed to register hotkey: another program holds these keys");
    expect(document.querySelector('[data-setting="toggleSearchHotkey"] [role="alert"]')).toBeNull();
    await act(async () => {
      fireEvent.keyDown(screen.getByLabelText("Clipboard history"), { key: "k", code: "KeyK", ctrlKey: true, altKey: true });
    });
    await until(() => expect(bridge.count("set_toggle_clipboard_hotkey")).toBe(1));
    await until(() => expect(row.querySelector('[role="alert"]')).toBeNull());
  });

  it("keys that name no shortcut are refused before they reach the back end", async () => {
    const bridge = await openPage("shortcuts-window", { get_config: () => stored, get_hotkey_failures: () => ({}), set_toggle_search_hotkey: () => null });
    const search = screen.getByLabelText("Search window") as HTMLInputElement;
    await act(async () => {
      fireEvent.change(search, { target: { value: "Shift+K" } });
      fireEvent.blur(search);
    });
    expect(document.querySelector('[data-setting="toggleSearchHotkey"] [role="alert"]')?.textContent).toMatch(/Ctrl\+Alt\+K/);
    expect(bridge.count("set_toggle_search_hotkey")).toBe(0);
  });
});

describe("trigger keys", () => {
  it("show the stored names as words; a word that names no key is refused, a stored name the page does not know is kept", async () => {
    const bridge = await openPage("general-trigger", { get_config: () => ({ triggerKeys: ["spacebar", "f13"], tabstopJumpKeys: ["alt"], triggerMatchType: "right" }), set_trigger_keys: () => null });
    const keys = screen.getByLabelText("Trigger keys (comma separated)") as HTMLInputElement;
    expect(keys.value).toBe("Space, f13");
    expect((screen.getByLabelText("Tab stop keys (comma separated)") as HTMLInputElement).value).toBe("Alt");
    const match = screen.getByLabelText("Match abbreviations") as HTMLSelectElement;
    expect(match.options[match.selectedIndex]?.text).toBe("At the end of what I type");
    await act(async () => {
      fireEvent.change(keys, { target: { value: "Space, Escape" } });
      fireEvent.blur(keys);
    });
    expect(document.querySelector('[data-setting="triggerKeys"] [role="alert"]')?.textContent).toMatch(/^"Escape" names no key here/);
    expect(bridge.count("set_trigger_keys")).toBe(0);
    await act(async () => {
      fireEvent.change(keys, { target: { value: "f13, Enter" } });
      fireEvent.blur(keys);
    });
    await until(() => expect(bridge.calls.filter((c) => c.cmd === "set_trigger_keys").map((c) => c.args)).toEqual([{ keys: ["f13", "enter"] }]));
  });
});

describe("parts this computer or build cannot serve", () => {
  it.each([
    ["voice-input", "get_voice_status"],
    ["capture-ocr", "plugin:ocr|is_paddle_ocr_supported"],
  ])("%s offers nothing to switch or download without its service", async (page, command) => {
    await openPage(page, { get_config: () => ({ voiceInputEnabled: false, ocrModelConfig: {} }), get_capture_config: () => ({}) });
    const part = () => document.querySelector(page === "voice-input" ? ".tvl-settings-page" : '.tvl-settings-page [data-part="ocr-models"]');
    await until(() => expect(part()?.querySelector(`[data-state="not-available"][data-command="${command}"]`)).not.toBeNull());
    expect([...part()!.querySelectorAll("input, select, button")].map((e) => e.getAttribute("aria-label") ?? e.textContent)).toEqual([]);
    expect(part()!.textContent).not.toMatch(/Download/);
  });

  it("the MCP page gives no address until a port is chosen", async () => {
    await openPage("ai-mcp", { get_config: () => ({ mcpServerEnabled: true, mcpServerPort: 0 }) });
    expect(document.body.textContent).not.toContain("127.0.0.1:0");
    expect(screen.getByTestId("mcp-json").textContent).toMatch(/^Choose a port/);
  });

  it("a built-in runtime whose program is not installed says it cannot run here", async () => {
    await openPage("runtimes", {
      get_config: () => ({ customRuntimes: [] }),
      "plugin:code|get_preset_runtimes": () => [
        { id: "ruby", name: "Ruby", executable: "ruby" },
        { id: "swift", name: "Swift", executable: "swift" },
      ],
      "plugin:code|check_executable": ({ path }) => (path === "ruby" || path === "python3" ? `/usr/bin/${String(path)}` : Promise.reject(`Executable not found: ${String(path)}`)),
    });
    const preset = (id: string) => document.querySelector(`[data-preset="${id}"]`)!;
    // The languages the runner starts itself are listed with the program each needs.
    await until(() => expect(preset("python").getAttribute("data-installed")).toBe("true"));
    expect(preset("python").textContent).toBe("Python");
    await until(() => expect(preset("js").getAttribute("data-installed")).toBe("false"));
    expect(preset("js").textContent).toBe("JavaScript (Node.js) — not installed on this computer (node was not found), so it cannot run snippets here");
    expect(preset("shell")).not.toBeNull();
    await until(() => expect(preset("swift").getAttribute("data-installed")).toBe("false"));
    expect(preset("swift").textContent).toBe("Swift — not installed on this computer (swift was not found), so it cannot run snippets here");
    await until(() => expect(preset("ruby").getAttribute("data-installed")).toBe("true"));
    expect(preset("ruby").textContent).toBe("Ruby");
  });
});

describe("the code editor's look", () => {
  it("is kept on this machine over the defaults, and a damaged entry counts as none", async () => {
    localStorage.setItem("tavrel-editor-config", JSON.stringify({ fontSize: 18 }));
    const bridge = await openPage("editor-code", {});
    expect((screen.getByLabelText("Font size") as HTMLInputElement).value).toBe("18");
    await act(async () => fireEvent.click(screen.getByLabelText("Wrap long lines")));
    expect(JSON.parse(localStorage.getItem("tavrel-editor-config")!)).toEqual({ fontSize: 18, tabSize: 2, wordWrap: false, lineNumbers: true });
    expect(bridge.count("set_config")).toBe(0);
    localStorage.setItem("tavrel-editor-config", "[1, 2]");
    expect(editorConfig()).toEqual(EDITOR_DEFAULTS);
  });
});

describe("which page opens", () => {
  const heading = () => document.querySelector(".tvl-settings-page h2")?.textContent;

  it("a page that sent the user here names the page once; other windows name it by event", async () => {
    localStorage.setItem("tavrel-settings-section", JSON.stringify("clipboard"));
    const bridge = await openPage("version", {});
    expect(heading()).toBe("Clipboard");
    expect(localStorage.getItem("tavrel-settings-section")).toBeNull();
    expect(JSON.parse(localStorage.getItem("tavrel-settings-selected")!)).toBe("clipboard-basic");

    await act(async () => bridge.fire("settings-navigate", { tab: "developers", section: "port" }));
    expect(heading()).toBe("Local API");
    await act(async () => bridge.fire("settings-navigate", { tab: "shortcuts-capture" }));
    expect(heading()).toBe("Capture shortcuts");
    expect(JSON.parse(localStorage.getItem("tavrel-settings-selected")!)).toBe("shortcuts-capture");
    await act(async () => bridge.fire("settings-navigate", null));
    expect(heading()).toBe("Capture shortcuts");
  });
});

describe("pages' own rules", () => {
  it("the MCP client entry names the port and carries no token", () => {
    const entry = JSON.parse(mcpJson(8765)) as { mcpServers: { tavrel: Record<string, unknown> } };
    expect(entry.mcpServers.tavrel).toEqual({ url: "http://127.0.0.1:8765/mcp" });
    expect(mcpJson(8765)).not.toMatch(/token|authori[sz]ation|header/i);
  });

  it("sizes read as people read them", () => {
    expect([0, 1023, 1024, 1536, 5 * 1024 * 1024, 3 * 1024 ** 3].map(readableSize)).toEqual([
      "0 B",
      "1023 B",
      "1.0 KiB",
      "1.5 KiB",
      "5.0 MiB",
      "3.0 GiB",
    ]);
  });

  it("update checks are offered unless the distribution switches them off", () => {
    const cases: [Parameters<typeof updatesShown>[0], boolean][] = [
      [null, true],
      [{ kind: "not-available", command: "get_distribution_info" }, true],
      [{ kind: "error", message: "x" }, true],
      [{ kind: "ok", value: { channel: "direct", updaterEnabled: true, checkUpdatesUiEnabled: true } }, true],
      [{ kind: "ok", value: { channel: "store", updaterEnabled: false } }, false],
      [{ kind: "ok", value: { checkUpdatesUiEnabled: false } }, false],
    ];
    for (const [info, shown] of cases) expect(updatesShown(info)).toBe(shown);
  });
});
