import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { ShareImport } from "./ShareImport";
import { encodeSharePack, type SharePack } from "./sharePack";
import { seed, testLibrary, type TestLibrary } from "./testLibrary";

let rejections: unknown[];
const onRejection = (e: PromiseRejectionEvent) => rejections.push(e.reason);

beforeEach(() => {
  rejections = [];
  window.addEventListener("unhandledrejection", onRejection);
});
afterEach(() => {
  cleanup();
  window.removeEventListener("unhandledrejection", onRejection);
  delete window.__TAVREL__;
});

const pack: SharePack = {
  type: "tavrel-share-pack",
  version: 1,
  exportedAt: "2026-12-18T00:00:00Z",
  kind: "group",
  group: {
    title: "Shared",
    snippets: [
      { description: "hello", files: [{ filename: "h", content: "Hi" }] },
      { description: "widget", pluginMode: true, files: [{ filename: "plugin.json", content: "{}" }, { filename: "index.html", content: "" }] },
    ],
    groups: [{ title: "Scripts", snippets: [{ description: "cleanup", files: [{ filename: "c.sh", content: "rm x", env: "shell" }] }] }],
  },
};

const WRITES = ["create_group", "create_snippet", "update_snippet_plugin_options", "import_data"];
const writes = (bridge: FakeBridge) => bridge.calls.filter((c) => WRITES.includes(c.cmd));

async function arrive(bridge: FakeBridge, payload: unknown) {
  await act(async () => {
    bridge.fire("share-pack:import", payload);
    await new Promise((r) => setTimeout(r, 0));
  });
}

function withLibrary(): { lib: TestLibrary; bridge: FakeBridge } {
  const lib = testLibrary();
  seed(lib, "Inbox", lib.root.key as string, []);
  const bridge = installFakeBridge(lib.handlers);
  render(<ShareImport />);
  return { lib, bridge };
}

describe("share pack confirmation", () => {
  it("shows the pack with plug-in and code snippets flagged, writing nothing", async () => {
    const { bridge } = withLibrary();
    await arrive(bridge, encodeSharePack(pack));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByTestId("share-counts").textContent).toBe("2 groups, 3 snippets, 4 files");
    const rows = within(dialog).getAllByRole("listitem");
    expect(rows.map((r) => [r.textContent, r.dataset.plugin, r.dataset.code])).toEqual([
      ["Shared · hello", "false", "false"],
      ["Shared · widget Plug-in", "true", "false"],
      ["Shared / Scripts · cleanup Runs code", "false", "true"],
    ]);
    expect(writes(bridge)).toEqual([]);
    expect(rejections).toEqual([]);
  });

  it("cancelling writes nothing", async () => {
    const { lib, bridge } = withLibrary();
    await arrive(bridge, encodeSharePack(pack));
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(writes(bridge)).toEqual([]);
    expect(lib.snippets.size).toBe(0);
  });

  it("starts the keyboard on Cancel, and Escape closes it writing nothing", async () => {
    const { lib, bridge } = withLibrary();
    await arrive(bridge, encodeSharePack(pack));
    const cancel = await screen.findByRole("button", { name: "Cancel" });
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(cancel, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(writes(bridge)).toEqual([]);
    expect(lib.snippets.size).toBe(0);
  });

  it("confirming imports into the chosen group once", async () => {
    const { lib, bridge } = withLibrary();
    await arrive(bridge, `tavrel://import?d=${encodeSharePack(pack)}`);
    const inbox = [...lib.groups.values()].find((g) => g.title === "Inbox")!;
    fireEvent.change(await screen.findByRole("combobox"), { target: { value: inbox.key } });
    const button = screen.getByRole("button", { name: "Import" });
    await act(async () => {
      fireEvent.click(button);
      fireEvent.click(button);
    });
    expect(await screen.findByText("Imported 3 snippets.")).toBeTruthy();
    expect(bridge.count("create_group")).toBe(2);
    const shared = lib.groups.get((inbox.children as string[])[0]!)!;
    expect(shared.title).toBe("Shared");
    expect([...lib.snippets.values()].filter((s) => s.pluginMode).map((s) => s.description)).toEqual(["widget"]);
  });

  it("a damaged link shows why and writes nothing", async () => {
    const { bridge } = withLibrary();
    await arrive(bridge, "tavrel://import?x=1");
    expect((await screen.findByRole("alertdialog")).textContent).toContain("This share pack cannot be read: invalid share link");
    await arrive(bridge, encodeSharePack({ ...pack, group: { title: "x", snippets: [{ description: "", files: [{ filename: "../evil", content: "" }] }] } }));
    expect(screen.getByRole("alertdialog").textContent).toContain("invalid filename: ../evil");
    expect(writes(bridge)).toEqual([]);
  });

  it("without a library back end shows the not-available state and cannot import", async () => {
    const bridge = installFakeBridge({});
    render(<ShareImport />);
    await arrive(bridge, encodeSharePack(pack));
    const state = await vi.waitFor(() => {
      const found = document.querySelector<HTMLElement>('[data-command="get_groups"]');
      expect(found).not.toBeNull();
      return found!;
    });
    expect(state.dataset.state).toBe("not-available");
    expect((screen.getByRole("button", { name: "Import" }) as HTMLButtonElement).disabled).toBe(true);
    expect(rejections).toEqual([]);
  });
});
