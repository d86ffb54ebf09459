import { describe, expect, it } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import { type Handler } from "../../test/fakeBridge";
import { openPanel, preparePageTests } from "../../test/panelHarness";
import { chosenFolder } from "./PluginDevPage";

const rejections = preparePageTests(() => import("./PluginDevPage"));

const open = (handlers: Record<string, Handler>) => openPanel("#/plugin-dev", "main", handlers, "get_plugin_spec_doc");

const click = (name: string) =>
  act(async () => {
    fireEvent.click(screen.getByRole("button", { name }));
  });

describe("the plug-in developer page", () => {
  it.each([
    ["/home/u/plug", "/home/u/plug"],
    ["", null],
    ["  ", null],
    [null, null],
  ])("the dialog's answer %j is the folder %j", (answer, folder) => {
    expect(chosenFolder(answer)).toBe(folder);
  });

  it("shows its not-available state when the back end binds nothing", async () => {
    await open({});
    expect((await screen.findByRole("note")).getAttribute("data-command")).toBe("get_plugin_spec_doc");
    expect(rejections).toEqual([]);
  });

  it("shows the guide in the interface's language as text, never as markup", async () => {
    const bridge = await open({ get_plugin_spec_doc: () => "# Guide\n<img src=x onerror=alert(1)>" });
    const guide = await screen.findByRole("region", { name: "Plug-in guide" });
    await act(async () => {});
    expect(bridge.calls.find((c) => c.cmd === "get_plugin_spec_doc")!.args).toEqual({ lang: "en" });
    expect(guide.querySelector("pre")!.textContent).toContain("<img src=x onerror=alert(1)>");
    expect(guide.querySelector("img")).toBeNull();
  });

  it("imports a chosen folder as a copy or a link, and says why an import failed", async () => {
    let linked = 0;
    const bridge = await open({
      get_plugin_spec_doc: () => "guide",
      pick_folder_dialog: () => "/home/u/word-count",
      import_plugin_from_directory: () => Promise.reject("No plugin.json or plugin.meta.json found in directory"),
      import_plugin_from_directory_as_devlink: () => `sk${++linked}`,
      "plugin:event|emit": () => null,
    });
    expect((screen.getByRole("button", { name: "Import as a snippet" }) as HTMLButtonElement).disabled).toBe(true);
    await click("Choose folder…");
    expect(screen.getByText("/home/u/word-count")).toBeTruthy();

    await click("Import as a snippet");
    expect(bridge.calls.find((c) => c.cmd === "import_plugin_from_directory")!.args).toEqual({ path: "/home/u/word-count" });
    expect((await screen.findByRole("alert")).textContent).toContain("No plugin.json");
    expect(bridge.count("plugin:event|emit")).toBe(0);

    await click("Link for development");
    expect(bridge.calls.find((c) => c.cmd === "import_plugin_from_directory_as_devlink")!.args).toEqual({ path: "/home/u/word-count" });
    expect(screen.getByRole("status").textContent).toBe("The plug-in snippet was created.");
    expect(bridge.calls.find((c) => c.cmd === "plugin:event|emit")!.args).toEqual({ event: "plugin-list-changed", payload: {} });
    expect(rejections).toEqual([]);
  });

  it("a cancelled dialog keeps the folder chosen before", async () => {
    const answers = ["/a", null];
    const bridge = await open({ get_plugin_spec_doc: () => "guide", pick_folder_dialog: () => answers.shift() ?? null });
    await click("Choose folder…");
    await click("Choose folder…");
    expect(bridge.count("pick_folder_dialog")).toBe(2);
    expect(screen.getByText("/a")).toBeTruthy();
  });
});
