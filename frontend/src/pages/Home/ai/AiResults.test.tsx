import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, configure, render, screen } from "@testing-library/react";
import { App } from "../../../App";
import { insertAtFocus } from "../../../hooks/aiResults";
import { seed } from "../../../library/testLibrary";
import { installFakeBridge, type FakeBridge, type Handler } from "../../../test/fakeBridge";
import { ready, watchPages } from "../../../test/pageHarness";
import { codeView } from "../content/testEditor";
import { homeLibrary } from "../homeTestLibrary";

const rejections = watchPages();
configure({ asyncUtilTimeout: 15_000 });
// The main window's script is compiled on its first import, which beside the
// other suites took longer than a find waits: compiled once before the tests.
beforeAll(() => import("../HomePage"), 120_000);
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

const settle = () =>
  act(async () => {
    for (let i = 0; i < 3; i++) await new Promise((r) => setTimeout(r, 30));
  });

async function openMain(extra: Record<string, Handler> = {}) {
  const lib = homeLibrary();
  const key = seed(lib, "Inbox", lib.root.key as string, []);
  localStorage.setItem("tavrel-selected-group-keys", JSON.stringify([key]));
  const bridge = installFakeBridge({ ...ready, ...lib.handlers, ...extra }, "main");
  window.location.hash = "#/";
  render(<App label="main" />);
  await screen.findByRole("button", { name: "New group" });
  await settle();
  return { lib, bridge, key };
}

const fire = async (bridge: FakeBridge, event: string, payload?: unknown) => {
  await act(async () => bridge.fire(event, payload));
  await settle();
};

describe("snippets from AI answers reach the main window's library", () => {
  it("makes a snippet of a code block in the chosen group and opens it", async () => {
    const { lib, bridge, key } = await openMain();
    await fire(bridge, "create-snippet-from-code", { code: "print('hi')", language: "py", snippet: { description: "Greeting", abbr: ";hi" } });
    const snippet = [...lib.snippets.values()][0]!;
    expect(snippet).toMatchObject({ superKey: key, description: "Greeting" });
    expect(lib.files.get((snippet.files as string[])[0]!)).toMatchObject({ content: "print('hi')", env: "python", abbr: ";hi" });
    await screen.findByRole("textbox", { name: "Content" });
    expect(codeView().state.doc.toString()).toBe("print('hi')");
  });

  it("stores every file of a snippet artifact, in its order", async () => {
    const { lib, bridge } = await openMain();
    await fire(bridge, "apply-snippet-artifact", {
      snippet: {
        type: "tavrel/snippet",
        description: "Timer",
        files: [
          { filename: "plugin.json", content: '{"main":"index.html"}' },
          { filename: "index.html", content: "<p>t</p>", language: "html" },
        ],
      },
    });
    const snippet = [...lib.snippets.values()][0]!;
    expect(snippet.description).toBe("Timer");
    expect((snippet.files as string[]).map((k) => lib.files.get(k)!.filename)).toEqual(["plugin.json", "index.html"]);
    expect(lib.files.get((snippet.files as string[])[1]!)!.env).toBe("html");
  });

  it.each([
    ["create-snippet-from-code", { code: "  ", language: "js" }],
    ["apply-snippet-artifact", { snippet: { type: "tavrel/snippet", files: [{ filename: "a" }] } }],
    ["apply-snippet-artifact", null],
  ])("%s %j warns and stores nothing", async (event, payload) => {
    const { lib, bridge } = await openMain();
    await fire(bridge, event, payload);
    await vi.waitFor(() => expect(screen.getAllByRole("status").map((s) => s.textContent).join("\n")).toContain("no code"));
    expect(lib.snippets.size).toBe(0);
    expect(rejections).toEqual([]);
  });
});

describe("code from an AI answer", () => {
  it("replaces the selection of the focused text field, and the field's page hears it as typing", () => {
    const area = document.body.appendChild(Object.assign(document.createElement("textarea"), { value: "let x = OLD;" }));
    const heard: string[] = [];
    area.addEventListener("input", () => heard.push(area.value));
    area.focus();
    area.setSelectionRange(8, 11);
    expect(insertAtFocus("42")).toBe(true);
    expect(heard).toEqual(["let x = 42;"]);
    expect(area.selectionStart).toBe(10);
    area.readOnly = true;
    expect(insertAtFocus("1")).toBe(false);
    area.remove();
  });

  it("goes into a focused editable element at the caret", () => {
    const box = document.body.appendChild(Object.assign(document.createElement("div"), { contentEditable: "true", textContent: "ab" }));
    // The test document does not derive this from the attribute.
    Object.defineProperty(box, "isContentEditable", { value: true });
    box.tabIndex = 0;
    box.focus();
    const range = document.createRange();
    range.setStart(box.firstChild!, 1);
    range.collapse(true);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    expect(insertAtFocus("X")).toBe(true);
    expect(box.textContent).toBe("aXb");
    box.remove();
  });

  it.each([
    ["is put on the clipboard when no field has the focus, and the window says so", "main", true, "the code is on the clipboard"],
    ["says it could not be copied when the clipboard is not bound", "settings", false, "could not be put on the clipboard"],
  ])("%s", async (_, label, bound, said) => {
    const bridge = installFakeBridge({ ...ready, get_config: () => ({}), ...(bound ? { "plugin:clipboard-x|write_text": () => null } : {}) }, label);
    window.location.hash = label === "main" ? "#/" : "#/settings";
    render(<App label={label} />);
    await vi.waitFor(() => expect(bridge.listeners("apply-code-to-editor")).toBe(1), { timeout: 15_000 });
    await fire(bridge, "apply-code-to-editor", { code: "echo hi" });
    await vi.waitFor(() => expect(document.querySelector(".tvl-notice")?.textContent).toContain(said), { timeout: 15_000 });
    if (bound) expect(bridge.calls.find((c) => c.cmd === "plugin:clipboard-x|write_text")?.args).toEqual({ text: "echo hi" });
    expect(rejections).toEqual([]);
  });

  it("is left alone by the search window, whose page shows the answer itself", async () => {
    const bridge = installFakeBridge({ ...ready, get_config: () => ({}) }, "search");
    window.location.hash = "#/search";
    render(<App label="search" />);
    await vi.waitFor(() => expect(bridge.count("get_config")).toBeGreaterThan(0), { timeout: 15_000 });
    await settle();
    expect(bridge.listeners("apply-code-to-editor")).toBe(0);
    expect(bridge.listeners("create-snippet-from-code")).toBe(0);
  });
});
