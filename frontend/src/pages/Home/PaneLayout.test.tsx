import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { App } from "../../App";
import { seed } from "../../library/testLibrary";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { ready, watchPages } from "../../test/pageHarness";
import { eventually as until } from "./content/testEditor";
import { homeLibrary, type HomeLibrary } from "./homeTestLibrary";

const rejections = watchPages();
// The page is loaded on first use; on a loaded machine that alone can take
// longer than a test's waits, so it is loaded once before them.
beforeAll(async () => {
  await import("./HomePage");
}, 120_000);
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

/** The main window opened on a library, with this layout kept from before when one is given. */
async function openHome(lib: HomeLibrary, kept?: Record<string, boolean>) {
  if (kept) localStorage.setItem("tsc-layout", JSON.stringify({ group: false, groupEditor: false, snippet: false, snippetEditor: false, welcome: false, ...kept }));
  installFakeBridge({ ...ready, ...lib.handlers }, "main");
  window.location.hash = "#/";
  render(<App label="main" />);
  await screen.findByRole("toolbar", { name: "Panes" });
}

const pane = (name: string) => within(screen.getByRole("toolbar", { name: "Panes" })).getByRole("button", { name });
const shown = () => ({
  groups: screen.queryByRole("navigation", { name: "Groups" }) !== null,
  snippets: screen.queryByRole("region", { name: "Snippets" }) !== null,
  editor: screen.queryByRole("region", { name: "Snippet editor" }) !== null,
  welcome: screen.queryByText("Welcome to your snippet library") !== null,
});
const kept = () => JSON.parse(localStorage.getItem("tsc-layout") ?? "null");

describe("the main window's panes", () => {
  it("start with the group tree and the welcome page, and show what the user goes on to use", async () => {
    const lib = homeLibrary();
    seed(lib, "Mail", lib.root.key as string, [{ description: "Sign-off", files: [{ filename: "", content: "Best", env: "plain", abbr: ";b", voiceAlias: [] }] }]);
    await openHome(lib);
    expect(shown()).toEqual({ groups: true, snippets: false, editor: false, welcome: true });

    await act(async () => (await screen.findByRole("button", { name: "Mail" })).click());
    await until(() => expect(shown()).toEqual({ groups: true, snippets: true, editor: false, welcome: true }));
    await act(async () => (await screen.findByText("Sign-off")).click());
    await until(() => expect(shown()).toEqual({ groups: true, snippets: true, editor: true, welcome: false }));
    expect(kept()).toEqual({ group: true, groupEditor: false, snippet: true, snippetEditor: true, welcome: false });
    // The pane switches come after the panes: the page's first stop is still the library's.
    expect(document.querySelector("button")?.textContent).toBe("New group");
    expect(rejections).toEqual([]);
  });

  it("keep the user's choice for the next start, and come back from the editor alone", async () => {
    const lib = homeLibrary();
    await openHome(lib, { group: true, snippet: true, welcome: true });
    await act(async () => pane("Groups").click());
    expect(shown().groups).toBe(false);
    cleanup();
    await openHome(lib);
    expect(shown()).toEqual({ groups: false, snippets: true, editor: false, welcome: true });

    await act(async () => pane("Editor only").click());
    expect(shown()).toEqual({ groups: false, snippets: false, editor: false, welcome: true });
    expect(JSON.parse(localStorage.getItem("tsc-last-layout")!)).toMatchObject({ group: false, snippet: true });
    await act(async () => pane("Editor only").click());
    expect(shown()).toEqual({ groups: false, snippets: true, editor: false, welcome: true });
  });

  it("after a restart with the editor shown and no snippet open, the editor keeps its column and says how to fill it", async () => {
    const lib = homeLibrary();
    await openHome(lib, { group: true, snippet: true, snippetEditor: true });
    const workbench = document.querySelector<HTMLElement>(".tvl-workbench")!;
    // The editor column is there: the status bar spans it under the lists.
    expect(workbench.style.gridTemplateColumns).toBe("minmax(160px, 260px) minmax(200px, 340px) minmax(360px, 1fr)");
    expect(document.querySelector("main.tvl-editor-pane")?.textContent).toBe("Choose a snippet in the list to edit it here.");
    expect(kept()).toMatchObject({ snippetEditor: true });
  });

  it("offer the settings, with their shortcut as this desktop names it", async () => {
    const lib = homeLibrary();
    lib.handlers.show_settings_window = () => null;
    await openHome(lib);
    const bridge = window.__TAVREL__ as FakeBridge;
    const settings = within(screen.getByRole("toolbar", { name: "Panes" })).getByRole("button", { name: "Settings" });
    expect(settings.getAttribute("title")).toBe("Settings (Ctrl+,)");
    await act(async () => settings.click());
    expect(bridge.count("show_settings_window")).toBe(1);
  });

  it("never hide the last pane", async () => {
    await openHome(homeLibrary(), { welcome: true });
    await act(async () => pane("Welcome").click());
    expect(shown().welcome).toBe(true);
    expect(pane("Welcome").getAttribute("aria-pressed")).toBe("true");
  });

  it("keep a pane's width for its layout", async () => {
    const lib = homeLibrary();
    await openHome(lib, { group: true, welcome: true });
    const edge = screen.getByRole("separator", { name: "Width of the group tree" });
    const workbench = document.querySelector<HTMLElement>(".tvl-workbench")!;
    // jsdom lays nothing out: the first step gives the narrowest width, the second one step more.
    await act(async () => fireEvent.keyDown(edge, { key: "ArrowRight" }));
    await act(async () => fireEvent.keyDown(edge, { key: "ArrowRight" }));
    expect(workbench.style.gridTemplateColumns).toBe("minmax(160px, 176px) minmax(360px, 1fr)");
    expect(JSON.parse(localStorage.getItem("tvl-home-workbench:group+welcome")!)).toEqual({ group: 176 });

    // Another layout has its own widths; coming back brings this one back.
    await act(async () => pane("Snippets").click());
    expect(workbench.style.gridTemplateColumns).toBe("minmax(160px, 260px) minmax(200px, 340px) minmax(360px, 1fr)");
    await act(async () => pane("Snippets").click());
    expect(workbench.style.gridTemplateColumns).toBe("minmax(160px, 176px) minmax(360px, 1fr)");
  });
});
