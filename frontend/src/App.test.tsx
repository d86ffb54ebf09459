import { beforeAll, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { App, startSetupWait } from "./App";
import { installFakeBridge } from "./test/fakeBridge";
import { ready, watchPages } from "./test/pageHarness";
import { useGlobal } from "./settings/GlobalConfig";
import { runEarlyCalls, settle } from "./test/earlyCalls";

const rejections = watchPages();

async function show(hash: string, label: string) {
  window.location.hash = hash;
  render(<App label={label} />);
  // Let lazy pages load and every answer arrive.
  await act(async () => {
    await new Promise((r) => setTimeout(r, 50));
  });
}

describe("pages against a back end that binds nothing", () => {
  // The main window's script is compiled on its first import, which beside
  // the other suites took longer than a find waits: compiled here, once, the
  // test waits only for the page to show.
  beforeAll(() => import("./pages/Home/HomePage"), 120_000);
  it("the main window shows its not-available state", async () => {
    installFakeBridge(ready);
    await show("#/", "main");
    const state = await screen.findByRole("note");
    expect(state.getAttribute("data-command")).toBe("get_groups");
    // The user reads what is missing, not the command asked.
    expect(state.textContent).not.toContain("get_groups");
    expect(screen.getByText("Choose a group to see its snippets.")).toBeTruthy();
    expect(rejections).toEqual([]);
  });

  it("the settings window lists its pages", async () => {
    installFakeBridge(ready);
    await show("#/settings", "settings");
    expect(await screen.findByRole("button", { name: "Local API" })).toBeTruthy();
    expect(rejections).toEqual([]);
  });

  it.each(["#/search", "#/clipboard", "#/fillin", "#/capture", "#/toast?action=x", "#/plugin-runner?snippetKey=k"])(
    "%s says its page is not in this build",
    async (hash) => {
      installFakeBridge(ready);
      await show(hash, "main");
      expect((await screen.findByRole("note")).getAttribute("data-state")).toBe("not-available");
      expect(rejections).toEqual([]);
    },
  );
});

describe("main window with the library bound", () => {
  it("shows groups and the snippets of the chosen one", async () => {
    installFakeBridge({
      ...ready,
      // As the store lists them: the root last.
      get_groups: () => [
        { key: "g1", superKey: "group_root_id_1", title: "Greetings", children: [] },
        { key: "group_root_id_1", superKey: "", title: "", children: ["g1"] },
      ],
      get_group_all_snippets: ({ key }) =>
        key === "g1" ? [{ key: "s1", superKey: "g1", description: "Hello", files: [] }] : [],
      "plugin:app|version": () => "1.2.3",
    });
    await show("#/", "main");
    const group = await screen.findByRole("button", { name: "Greetings" });
    await act(async () => group.click());
    expect(await screen.findByText("Hello")).toBeTruthy();
    expect(screen.getByText("Version 1.2.3")).toBeTruthy();
    expect(JSON.parse(localStorage.getItem("tavrel-selected-group-keys")!)).toEqual(["g1"]);
  });
});

describe("clipboard recorder", () => {
  it.each([
    ["main", "#/", 1],
    ["settings", "#/settings", 0],
    ["clipboard", "#/clipboard", 0],
  ])("in the %s window starts the clipboard listener %i time(s)", async (label, hash, times) => {
    const bridge = installFakeBridge(ready, label);
    await show(hash, label);
    expect(bridge.count("plugin:clipboard-x|start_listening")).toBe(times);
    expect(bridge.listeners("clipboard-x://changed")).toBe(times);
  });
});

describe("the chosen theme", () => {
  const dark = () => document.body.getAttribute("theme-mode") === "dark";

  it("every window takes the record's theme, and a change another window made reaches it", async () => {
    let config: Record<string, unknown> = { theme: "dark" };
    const bridge = installFakeBridge({ ...ready, get_config: () => config, "plugin:window|set_theme": () => null }, "settings");
    await show("#/settings", "settings");
    await vi.waitFor(() => expect(dark()).toBe(true));
    // The next window paints its first frame in it before its record arrives.
    expect(JSON.parse(localStorage.getItem("theme")!)).toBe("dark");
    config = { theme: "light" };
    await act(async () => bridge.fire("config:changed", { scope: "theme", keys: ["theme"] }));
    await vi.waitFor(() => expect(dark()).toBe(false));
    expect(bridge.count("set_theme")).toBe(0);
    expect(rejections).toEqual([]);
  });

  it("following the system asks the desktop, and a panel over other programs follows too", async () => {
    installFakeBridge({ ...ready, get_config: () => ({ theme: "system" }), get_system_theme: () => "dark" }, "search");
    await show("#/search", "search");
    await vi.waitFor(() => expect(dark()).toBe(true));
    expect(document.body.style.background).toBe("transparent");
  });
});

describe("routing", () => {
  it("#/plugin ends on / without a second history entry", async () => {
    installFakeBridge(ready);
    window.location.hash = "#/settings";
    const before = window.history.length;
    await show("#/plugin", "main");
    expect(window.location.hash).toBe("#/");
    expect(window.history.length).toBe(before + 1);
  });

  it("an unknown route renders nothing", async () => {
    installFakeBridge(ready);
    const { container } = render(<App label="main" />);
    window.location.hash = "#/nowhere";
    await act(async () => {
      window.dispatchEvent(new HashChangeEvent("hashchange"));
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(container.querySelector(".app-root")?.childElementCount).toBe(0);
  });
});

describe("the wait for the back end", () => {
  it("takes the wait started as the script ran, and the next window starts its own", async () => {
    const bridge = installFakeBridge(ready, "clipboard");
    startSetupWait();
    await vi.waitFor(() => expect(bridge.count("get_setup_status")).toBe(1));
    await show("#/nowhere", "clipboard");
    await vi.waitFor(() => expect(document.querySelector(".app-root")).not.toBeNull());
    expect(bridge.count("get_setup_status")).toBe(1);
    cleanup();
    await show("#/nowhere", "clipboard");
    await vi.waitFor(() => expect(document.querySelector(".app-root")).not.toBeNull());
    expect(bridge.count("get_setup_status")).toBe(2);
  });
});

describe("the calls the page makes before its script runs", () => {
  it.each([
    ["#/clipboard", 1],
    ["#/clipboard?from=tray", 1],
    ["#/", 0],
    ["#/settings", 0],
    ["#/clipboard-x", 0],
    ["#/search?q=/clipboard", 0],
  ])("at %s ask for the readiness and, once listening for new entries, the first history page %i time(s)", async (hash, times) => {
    // How many listened for new entries as each history page was asked for.
    const listening: number[] = [];
    const bridge = installFakeBridge(
      {
        ...ready,
        get_clipboard_history: () => {
          listening.push(bridge.listeners("clipboard:item-recorded"));
          return [];
        },
      },
      "clipboard",
    );
    window.location.hash = hash;
    runEarlyCalls();
    await settle();
    const page = { limit: 50, offset: 0, group: null, favoritesOnly: false };
    expect(bridge.calls).toEqual(
      times ? [{ cmd: "get_setup_status", args: {} }, { cmd: "get_clipboard_history", args: page }] : [],
    );
    expect(listening).toEqual(times ? [1] : []);
  });

  it("outside the program ask for nothing", () => {
    window.location.hash = "#/clipboard";
    runEarlyCalls();
    expect(window.__TAVREL_EARLY__).toBeUndefined();
  });

  it.each([
    ["ready", false, 1, { backendReady: true }],
    ["not ready yet", true, 2, { backendReady: false }],
  ])("a back end that said it was %s: the gate shut in the first render %s, readiness asked %i time(s)", async (_said, shut, asks, status) => {
    const answers = [status, { backendReady: true }];
    const bridge = installFakeBridge({ ...ready, get_setup_status: () => answers.shift() }, "clipboard");
    window.location.hash = "#/clipboard";
    runEarlyCalls();
    await settle();
    // Only the gate is looked at: the route shows no page.
    window.location.hash = "#/nowhere";
    startSetupWait();
    render(<App label="clipboard" />);
    expect(document.querySelector('[role="status"]') !== null).toBe(shut);
    expect(document.querySelector(".app-root") === null).toBe(shut);
    await vi.waitFor(() => expect(document.querySelector(".app-root")).not.toBeNull());
    expect(bridge.count("get_setup_status")).toBe(asks);
  });
});

describe("settings store outside its provider", () => {
  it("says so", () => {
    function Reader() {
      useGlobal();
      return null;
    }
    expect(() => render(<Reader />)).toThrow("useGlobal must be used within GlobalConfigProvider");
  });
});
