import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { App } from "../App";
import { homeLibrary, type HomeLibrary } from "../pages/Home/homeTestLibrary";
import { installFakeBridge, type FakeBridge, type Handler } from "../test/fakeBridge";
import { ready, watchPages } from "../test/pageHarness";
import { decodeSharePack } from "./sharePack";
import { seed } from "./testLibrary";

const rejections = watchPages();
configure({ asyncUtilTimeout: 15_000 });
// The main window's script is compiled on its first import, which beside the
// other suites took longer than a find waits: compiled once before the tests.
beforeAll(() => import("../pages/Home/HomePage"), 120_000);
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

const file = (filename: string, content: string) => ({ filename, content, env: "plain", abbr: "" });

/** The main window with "Team: tips" (two snippets, one with two files) chosen. */
async function openHome(extra: Record<string, Handler> = {}, content = "Hello there"): Promise<{ lib: HomeLibrary; bridge: FakeBridge }> {
  const lib = homeLibrary();
  const key = seed(lib, "Team: tips", lib.root.key as string, [
    { description: "greeting", public: false, files: [{ ...file("hello", content), abbr: "hlo" }] },
    { description: "widget", public: false, files: [file("plugin.json", "{}"), file("index.html", "<p>w</p>")] },
  ]);
  localStorage.setItem("tavrel-selected-group-keys", JSON.stringify([key]));
  const bridge = installFakeBridge(
    { ...ready, ...lib.handlers, "plugin:clipboard-x|write_text": () => null, save_file_dialog: () => true, ...extra },
    "main",
  );
  window.location.hash = "#/";
  render(<App label="main" />);
  await screen.findByRole("button", { name: "New group" });
  return { lib, bridge };
}

const share = async () => {
  const button = await screen.findByRole("button", { name: "Share as link or file…" });
  await act(async () => button.click());
  return screen.findByRole("dialog", { name: "Share “Team: tips”" });
};
const press = (dialog: HTMLElement, name: string) => act(async () => within(dialog).getByRole("button", { name }).click());

describe("sharing a group from the main window", () => {
  it("copies a link that carries the group whole and saves the same pack as a file", async () => {
    const { bridge } = await openHome();
    const dialog = await share();
    expect(await within(dialog).findByTestId("share-counts")).toHaveProperty("textContent", "1 group, 2 snippets, 3 files");
    expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "Copy link" }));

    await press(dialog, "Copy link");
    expect(within(dialog).getByRole("status").textContent).toBe("The link is on the clipboard.");
    const link = String(bridge.calls.find((c) => c.cmd === "plugin:clipboard-x|write_text")!.args.text);
    const pack = decodeSharePack(link);
    expect(pack).toMatchObject({
      kind: "group",
      group: {
        title: "Team: tips",
        snippets: [
          { description: "greeting", files: [{ filename: "hello", content: "Hello there", abbr: "hlo" }] },
          { description: "widget", files: [{ filename: "plugin.json" }, { filename: "index.html" }] },
        ],
      },
    });

    await press(dialog, "Save as file…");
    expect(within(dialog).getByRole("status").textContent).toBe("The pack was saved.");
    const saved = bridge.calls.find((c) => c.cmd === "save_file_dialog")!.args;
    expect(saved).toMatchObject({ defaultName: "tavrel-share-Team_ tips.json", extensions: ["json"] });
    expect(JSON.parse(String(saved.content))).toEqual(pack);
    expect(rejections).toEqual([]);
  });

  it("shares one chosen snippet the same ways", async () => {
    const { lib, bridge } = await openHome();
    const greeting = [...lib.snippets.values()].find((s) => s.description === "greeting")!;
    // A wait ends once its callback stops throwing: the row's absence must throw.
    const row = await waitFor(() => {
      const shown = document.querySelector<HTMLElement>(`[data-snippet-key="${greeting.key}"]`);
      if (!shown) throw new Error("the snippet's row is not shown yet");
      return shown;
    });
    await act(async () => fireEvent.click(row));
    await act(async () => (await screen.findByRole("button", { name: "Share snippet as link or file…" })).click());
    const dialog = await screen.findByRole("dialog", { name: "Share “greeting”" });
    expect((await within(dialog).findByTestId("share-counts")).textContent).toBe("0 groups, 1 snippet, 1 file");
    await press(dialog, "Copy link");
    const link = String(bridge.calls.find((c) => c.cmd === "plugin:clipboard-x|write_text")!.args.text);
    expect(decodeSharePack(link)).toMatchObject({ kind: "snippet", snippets: [{ description: "greeting", files: [{ filename: "hello" }] }] });
    await press(dialog, "Save as file…");
    expect(bridge.calls.find((c) => c.cmd === "save_file_dialog")!.args.defaultName).toBe("tavrel-share-greeting.json");
  });

  it("a link over 7,000 characters is not offered; the file still is", async () => {
    const { bridge } = await openHome({}, "x".repeat(6_000));
    const dialog = await share();
    const copy = await within(dialog).findByRole("button", { name: "Copy link" });
    expect(copy).toHaveProperty("disabled", true);
    expect(within(dialog).getByRole("note").textContent).toMatch(/^The link would be 8,\d{3} characters long, more than the 7,000 .*Save the pack as a file/);
    expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "Save as file…" }));
    await press(dialog, "Save as file…");
    expect(bridge.count("save_file_dialog")).toBe(1);
    expect(bridge.count("plugin:clipboard-x|write_text")).toBe(0);
  });

  it.each<[string, Record<string, Handler>, string, string]>([
    ["the clipboard refusing", { "plugin:clipboard-x|write_text": () => Promise.reject(new Error("no clipboard")) }, "Copy link", "The link could not be copied: no clipboard"],
    ["the file failing to write", { save_file_dialog: () => Promise.reject(new Error("Failed to write file: disk full")) }, "Save as file…", "The pack could not be saved: Failed to write file: disk full"],
  ])("%s is said in a sentence", async (_name, extra, button, sentence) => {
    await openHome(extra);
    const dialog = await share();
    await within(dialog).findByTestId("share-counts");
    await press(dialog, button);
    expect(within(dialog).getByRole("alert").textContent).toBe(sentence);
  });

  it("a group the receiver would refuse says why and offers nothing to send", async () => {
    const { lib } = await openHome({}, "");
    const group = [...lib.groups.values()][0]!;
    const base = { description: "", public: false, files: [file("f", "")] };
    for (let i = 0; i < 200; i++) lib.handlers.create_snippet!({ rawSnippet: JSON.stringify(base), groupId: group.key });
    const dialog = await share();
    expect((await within(dialog).findByRole("alert")).textContent).toBe("This group cannot be shared: too many snippets");
    expect(within(dialog).queryByRole("button", { name: "Copy link" })).toBeNull();
    expect(within(dialog).queryByRole("button", { name: "Save as file…" })).toBeNull();
  });

  it("opens from the keyboard and gives the keyboard back to where it was opened", async () => {
    await openHome();
    await screen.findByRole("button", { name: "Share as link or file…" });
    await act(async () => {
      fireEvent.keyDown(document.body, { key: "E", ctrlKey: true, shiftKey: true });
    });
    const dialog = await screen.findByRole("dialog", { name: "Share “Team: tips”" });
    await within(dialog).findByTestId("share-counts");
    await act(async () => {
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    await vi.waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Share as link or file…" })));
  });

  it("is off while no group of one's own is chosen", async () => {
    localStorage.setItem("tavrel-selected-group-keys", "[]");
    const lib = homeLibrary();
    installFakeBridge({ ...ready, ...lib.handlers }, "main");
    window.location.hash = "#/";
    render(<App label="main" />);
    expect(await screen.findByRole("button", { name: "Share as link or file…" })).toHaveProperty("disabled", true);
    await act(async () => {
      fireEvent.keyDown(document.body, { key: "e", ctrlKey: true, shiftKey: true });
    });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
