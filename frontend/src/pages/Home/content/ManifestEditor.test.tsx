import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, within } from "@testing-library/react";
import { watchPages } from "../../../test/pageHarness";
import { homeLibrary, type HomeLibrary } from "../homeTestLibrary";
import { codeView, eventually as until, leaveCode, openFile, typeCode } from "./testEditor";

const rejections = watchPages();
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

const manifest = { main: "index.html", title: "Clock", future: { kept: [1, 2] }, features: [{ code: "clock", cmds: ["time", { type: "img" }] }] };

async function openManifest(content: unknown = manifest, filename = "plugin.json") {
  const lib = homeLibrary();
  await openFile(lib, { filename, env: "json", content: typeof content === "string" ? content : JSON.stringify(content) });
  return lib;
}
const storedManifest = (lib: HomeLibrary) => JSON.parse([...lib.files.values()][0]!.content as string);
const type = (name: string | RegExp, value: string) => act(async () => fireEvent.change(screen.getByLabelText(name), { target: { value } }));

describe("the plug-in manifest editor", () => {
  it("edits the manifest as a form, keeping the keys the form does not show", async () => {
    const lib = await openManifest();
    expect(screen.getByText("The manifest passes every check.")).toBeTruthy();
    await type("Title", "World clock");
    await type("Order", "3");
    // A line break just typed stays, so the next permission can follow it.
    await type("Permissions (one a line)", "core:window:allow-set-size\n");
    expect((screen.getByLabelText("Permissions (one a line)") as HTMLTextAreaElement).value).toBe("core:window:allow-set-size\n");
    await until(() =>
      expect(storedManifest(lib)).toEqual({
        ...manifest,
        title: "World clock",
        order: 3,
        pluginSetting: { permissions: ["core:window:allow-set-size"] },
      }),
    );
    expect(rejections).toEqual([]);
  });

  it("shows the first rule a form change breaks", async () => {
    await openManifest();
    await type("Entry file (main)", " ");
    expect(screen.getByRole("alert").textContent).toBe("main must be a non-empty string");
    await type("Entry file (main)", "index.html");
    await act(async () => screen.getByRole("button", { name: "Add feature" }).click());
    expect(screen.getByRole("alert").textContent).toBe("features[1].code must be a non-empty string");
  });

  it("edits a feature's text commands and keeps its object commands", async () => {
    const lib = await openManifest();
    const feature = screen.getByRole("group", { name: "Feature 1" });
    expect(within(feature).getByText("1 more commands are objects: edit them in JSON mode.")).toBeTruthy();
    await act(async () => fireEvent.change(within(feature).getByLabelText("Commands (one a line)"), { target: { value: "now\ntime" } }));
    await until(() => expect(storedManifest(lib).features).toEqual([{ code: "clock", cmds: ["now", "time", { type: "img" }] }]));
  });

  it("turns window flags on and leaves no empty settings behind", async () => {
    const lib = await openManifest({ main: "index.html" });
    const top = screen.getByRole("checkbox", { name: "Always on top" });
    await act(async () => top.click());
    await until(() => expect(storedManifest(lib).pluginSetting).toEqual({ alwaysOnTop: true }));
    await act(async () => top.click());
    await until(() => expect(storedManifest(lib)).toEqual({ main: "index.html" }));
  });

  it("keeps JSON as typed, says what is wrong, and remembers the mode", async () => {
    const lib = await openManifest(manifest, "plugin.meta.json");
    await act(async () => screen.getByRole("radio", { name: "JSON" }).click());
    expect(localStorage.getItem("tavrel-plugin-manifest-mode")).toBe('"json"');
    await screen.findByRole("textbox", { name: "Content" });
    const view = codeView();
    await typeCode(view, '{"main": "index.html",');
    await leaveCode(view);
    expect(screen.getByRole("alert").textContent).toMatch(/^invalid JSON: /);
    await until(() => expect([...lib.files.values()][0]!.content).toBe('{"main": "index.html",'));
    await act(async () => screen.getByRole("radio", { name: "Form" }).click());
    expect(screen.getByText(/correct it in JSON mode first/)).toBeTruthy();
    expect(screen.queryByLabelText("Title")).toBeNull();
  });

  it("opens in the mode last chosen", async () => {
    localStorage.setItem("tavrel-plugin-manifest-mode", '"json"');
    await openManifest();
    expect(screen.getByRole("radio", { name: "JSON" }).getAttribute("aria-checked")).toBe("true");
    await screen.findByRole("textbox", { name: "Content" });
    expect(codeView().state.doc.toString()).toContain('"title":"Clock"');
  });

  it("is only for the manifest's own file names", async () => {
    await openManifest(manifest, "Plugin.json");
    expect(screen.queryByRole("radiogroup")).toBeNull();
  });
});
