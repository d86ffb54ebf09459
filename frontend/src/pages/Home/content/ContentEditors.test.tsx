import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, within } from "@testing-library/react";
import { settle } from "../../../test/homeHarness";
import { watchPages } from "../../../test/pageHarness";
import { homeLibrary, type HomeLibrary } from "../homeTestLibrary";
import { EditorView } from "@codemirror/view";
import type { Editor } from "@tiptap/react";
import { cleanHtml } from "../../../html/sanitize";
import { eventually as until, openFile } from "./testEditor";

const rejections = watchPages();
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

/** One snippet with one file of this kind, opened; `stored` reads that file from the store. */
async function open(lib: HomeLibrary, file: Record<string, unknown>, extra = {}) {
  const bridge = await openFile(lib, file, extra);
  return { bridge, stored: () => [...lib.files.values()][0]! };
}

const editable = () => screen.findByRole("textbox", { name: "Content" });
/** The rich-text editor of the open file, once its chunk has loaded. */
const rich = async (): Promise<Editor> => ((await editable()) as HTMLElement & { editor: Editor }).editor;
/** The code editor of the open file, once its chunk has loaded. */
const code = async (): Promise<EditorView> => EditorView.findFromDOM((await editable()).closest<HTMLElement>(".cm-editor")!)!;

describe("rich-text content", () => {
  it("shows stored HTML without anything that could run, and saves the edit cleaned", async () => {
    const lib = homeLibrary();
    const { stored } = await open(lib, { env: "rich", content: '<p>Hi <b>you</b></p><img src="x" onerror="window.ran=1"><script>window.ran=2</script>' });
    const editor = await rich();
    expect((await editable()).getAttribute("contenteditable")).toBe("true");
    expect(editor.getHTML()).toBe("<p>Hi <strong>you</strong></p>");
    expect(document.querySelector("[onerror], script")).toBeNull();

    await act(async () => {
      editor.chain().focus("end").insertContent('<i onclick="x()"> now</i>').run();
      editor.commands.blur();
    });
    await until(() => expect(stored().content).toBe("<p>Hi <strong>you</strong><em> now</em></p>"));
    expect(rejections).toEqual([]);
  });

  it("takes a paste as cleaned markup, and plain text as text", async () => {
    const lib = homeLibrary();
    const { stored } = await open(lib, { env: "rich", content: "" });
    const editor = await rich();
    const paste = (data: Record<string, string>) =>
      act(async () => {
        fireEvent.paste(editor.view.dom, { clipboardData: { getData: (type: string) => data[type] ?? "", types: Object.keys(data) } });
      });
    await paste({ "text/html": '<b>bold</b><img src=x onerror="window.ran=1">', "text/plain": "bold" });
    await paste({ "text/plain": "<i>not markup</i>" });
    // Text pasted after bold text is bold, as typed text would be.
    expect(editor.getHTML()).toBe("<p><strong>bold&lt;i&gt;not markup&lt;/i&gt;</strong></p>");
    expect((window as unknown as { ran?: number }).ran).toBeUndefined();
    await act(async () => void editor.commands.blur());
    await until(() => expect(stored().content).toBe("<p><strong>bold&lt;i&gt;not markup&lt;/i&gt;</strong></p>"));
  });

  it("inserts fill-in tokens as text shown as chips, and shows the HTML source on request", async () => {
    const lib = homeLibrary();
    const { stored } = await open(lib, { env: "rich", content: "<p>a</p>" });
    const editor = await rich();
    await act(async () => {
      fireEvent.change(screen.getByRole("combobox", { name: "Insert…" }), { target: { value: "text" } });
    });
    expect(editor.getHTML()).toBe("<p>a%filltext&amp;name=field%</p>");
    expect([...document.querySelectorAll(".tvl-token-chip")].map((c) => c.textContent)).toEqual(["%filltext&name=field%"]);
    await act(async () => screen.getByRole("button", { name: "HTML source" }).click());
    const source = await code();
    expect(source.state.doc.toString()).toBe("<p>a%filltext&amp;name=field%</p>");
    await act(async () => void source.contentDOM.dispatchEvent(new FocusEvent("blur")));
    await until(() => expect(stored().content).toBe("<p>a%filltext&amp;name=field%</p>"));
  });

  it("offers the tokens on a slash, narrowed by what follows it", async () => {
    const lib = homeLibrary();
    const { stored } = await open(lib, { env: "rich", content: "<p>Dear</p>" });
    const editor = await rich();
    await act(async () => void editor.chain().focus("end").insertContent(" /clip").run());
    const menu = await screen.findByRole("listbox", { name: "Insert…" });
    expect(within(menu).getAllByRole("option").map((o) => o.textContent)).toEqual(["Clipboard text"]);
    await act(async () => void editor.view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true })));
    expect(editor.getHTML()).toBe("<p>Dear %cv%</p>");
    expect(screen.queryByRole("listbox")).toBeNull();
    await act(async () => void editor.commands.blur());
    await until(() => expect(stored().content).toBe("<p>Dear %cv%</p>"));
  });

  it("formats from icon buttons whose tooltips give the editor's own shortcut for the same change", async () => {
    const lib = homeLibrary();
    await open(lib, { env: "rich", content: "<p>word</p>" });
    const editor = await rich();
    const toolbar = screen.getByRole("toolbar", { name: /formatting/i });
    const buttons = within(toolbar).getAllByRole("button");
    // Icons only: each named by its label, no text of its own.
    for (const b of buttons) expect([b.getAttribute("aria-label"), b.textContent]).toEqual([expect.stringMatching(/\S/), ""]);
    const shifted: Record<string, string> = { "7": "&", "8": "*" };
    const press = (keys: string) => {
      const parts = keys.split("+");
      const last = parts.at(-1)!;
      const shift = parts.includes("Shift");
      const key = shift ? (shifted[last] ?? last.toUpperCase()) : last.toLowerCase();
      const init = { key, keyCode: last.toUpperCase().charCodeAt(0), ctrlKey: parts.includes("Ctrl"), altKey: parts.includes("Alt"), shiftKey: shift, bubbles: true, cancelable: true };
      editor.view.dom.dispatchEvent(new KeyboardEvent("keydown", init));
    };
    const after = async (act1: () => void) => {
      await act(async () => void editor.chain().setContent("<p>word</p>").focus().selectAll().run());
      await act(async () => act1());
      return editor.getHTML();
    };
    const withKeys = buttons.filter((b) => b.getAttribute("aria-keyshortcuts"));
    expect(withKeys.map((b) => b.getAttribute("aria-label"))).toEqual(["Bold", "Italic", "Underline", "Strike through", "Heading", "Bulleted list", "Numbered list", "Code"]);
    for (const b of withKeys) {
      const clicked = await after(() => b.click());
      expect(clicked, b.getAttribute("aria-label")!).not.toBe("<p>word</p>");
      expect(await after(() => press(b.getAttribute("aria-keyshortcuts")!)), b.getAttribute("aria-keyshortcuts")!).toBe(clicked);
    }
  });

  it("adds only links to web, mail and phone addresses", async () => {
    const lib = homeLibrary();
    await open(lib, { env: "rich", content: "" });
    const editor = await rich();
    await act(async () => screen.getByRole("button", { name: "Link" }).click());
    const address = screen.getByRole("textbox", { name: /Link address/ });
    const add = screen.getByRole("button", { name: "Add link" });
    await act(async () => fireEvent.change(address, { target: { value: "javascript:alert(1)" } }));
    expect(add).toHaveProperty("disabled", true);
    await act(async () => fireEvent.change(address, { target: { value: "https://example.org" } }));
    await act(async () => add.click());
    expect(editor.getHTML()).toBe('<p><a rel="noopener noreferrer" href="https://example.org">https://example.org</a></p>');
  });
});

describe("stored rich contents", () => {
  it.each([
    ["text with no markup", "a &amp; b\u00a0c"],
    ["markup the editor writes otherwise", "<div><b>bold</b> and <i>it</i></div><br>"],
    ["a token with its arguments", "<p>%fillmenu&amp;name=menu&amp;opt=first&amp;opt=second%</p>"],
    ["a table, a list and a link", '<table><tbody><tr><td>1</td></tr></tbody></table><ul><li>x</li></ul><a href="https://e.org">e</a>'],
  ])("are saved as stored when an edit is undone: %s", async (_n, content) => {
    const lib = homeLibrary();
    const { bridge, stored } = await open(lib, { env: "rich", content });
    const editor = await rich();
    await act(async () => {
      editor.chain().focus("end").insertContent("x").run();
      editor.commands.undo();
      editor.commands.blur();
    });
    await settle();
    expect(bridge.count("update_file")).toBe(0);
    expect(stored().content).toBe(content);
  });

  it("saves the editor's own form once edited, pictures kept, and that form reads back unchanged", async () => {
    const lib = homeLibrary();
    const picture = '<img src="data:image/png;base64,iVBORw0KGgo=" alt="shot">';
    const { stored } = await open(lib, { env: "rich", content: `<div><b>bold</b></div>${picture}<table><tr><td>1</td></tr></table>` });
    const editor = await rich();
    await act(async () => {
      editor.chain().focus("end").insertContent("!").run();
      editor.commands.blur();
    });
    await until(() => expect(stored().content).toContain("!"));
    const saved = stored().content as string;
    expect(saved).toContain(picture);
    await act(async () => void editor.commands.setContent(saved, { emitUpdate: false }));
    expect(cleanHtml(editor.getHTML())).toBe(saved);
  });
});

describe("pictures in rich text", () => {
  const hosts = {
    imageHosts: [
      { id: "a", type: "github", enabled: true },
      { id: "b", type: "s3", enabled: true },
      { id: "c", type: "imgur", enabled: false },
    ],
    defaultImageHostId: "b",
  };
  const notice = () => document.querySelector("[data-notice]")?.textContent ?? "";

  it("go to the default image host and are shown by their address", async () => {
    const lib = homeLibrary();
    const { bridge, stored } = await open(lib, { env: "rich", content: "<p>a</p>" }, {
      get_config: () => hosts,
      show_open_image_dialog: () => "/home/me/cat.png",
      "plugin:image-host|upload_image": () => ({ url: "https://img.example.org/cat.png", key: "k", provider: "s3", width: 1, height: 1, mime: "image/png" }),
    });
    await until(() => expect(bridge.count("get_config")).toBeGreaterThan(0));
    await act(async () => screen.getByRole("button", { name: "Picture" }).click());
    const editor = await rich();
    await until(() => expect(editor.getHTML()).toBe('<p>a<img src="https://img.example.org/cat.png" alt=""></p>'));
    expect(bridge.calls.find((c) => c.cmd === "plugin:image-host|upload_image")?.args).toEqual({ filePath: "/home/me/cat.png", host: hosts.imageHosts[1] });
    await act(async () => void editor.commands.blur());
    await until(() => expect(stored().content).toBe('<p>a<img src="https://img.example.org/cat.png" alt=""></p>'));
  });

  it.each<[string, Record<string, unknown>, Record<string, () => unknown>, RegExp]>([
    ["without an image host, say so and open no dialog", {}, {}, /Set up an image host/],
    ["with the dialog cancelled, change nothing", hosts, { show_open_image_dialog: () => null }, /^$/],
    ["with the upload not bound, say it is not available", hosts, { show_open_image_dialog: () => "/p.png" }, /^Uploading pictures is not available/],
    ["with an upload that answers no web address, say so", hosts, { show_open_image_dialog: () => "/p.png", "plugin:image-host|upload_image": () => ({ url: "file:///p.png" }) }, /^The picture is uploaded, but its host gave no web address for it \(file:\/\/\/p\.png\): .*Give the host a public address/],
  ])("%s", async (_name, config, handlers, message) => {
    const lib = homeLibrary();
    const { bridge } = await open(lib, { env: "rich", content: "<p>a</p>" }, { get_config: () => config, ...handlers });
    const editor = await rich();
    await until(() => expect(bridge.count("get_config")).toBeGreaterThan(0));
    await act(async () => screen.getByRole("button", { name: "Picture" }).click());
    await until(() => expect(notice()).toMatch(message));
    expect(editor.getHTML()).toBe("<p>a</p>");
    if (Object.keys(config).length === 0) expect(bridge.count("show_open_image_dialog")).toBe(0);
    expect(rejections).toEqual([]);
  });
});

describe("saving a picture of rich text", () => {
  it.each([
    [true, "Picture saved."],
    [false, ""],
  ])("downloads the clicked picture under its own name (saved: %s)", async (saved, message) => {
    const lib = homeLibrary();
    const { bridge } = await open(lib, { env: "rich", content: '<p>a</p><img src="https://img.example.org/a/My%20cat.png?x=1">' }, { download_image: () => saved });
    const area = await editable();
    const save = screen.getByRole("button", { name: "Save picture" });
    expect(save).toHaveProperty("disabled", true);
    await act(async () => fireEvent.click(area.querySelector("img[src]")!));
    await act(async () => save.click());
    await until(() => expect(bridge.count("download_image")).toBe(1));
    expect(bridge.calls.find((c) => c.cmd === "download_image")!.args).toEqual({ url: "https://img.example.org/a/My%20cat.png?x=1", defaultName: "My cat" });
    await until(() => expect(document.querySelector("[data-notice] span")?.textContent ?? "").toBe(message));
  });
});

describe("code content", () => {
  it("numbers the lines, indents with Tab, keeps the indentation on Enter and saves", async () => {
    localStorage.setItem("tavrel-editor-config", JSON.stringify({ tabSize: 4 }));
    const lib = homeLibrary();
    const { stored } = await open(lib, { env: "python", content: "def f():\nreturn 1" });
    const view = await code();
    const numbers = () => [...document.querySelectorAll<HTMLElement>(".cm-lineNumbers .cm-gutterElement")].filter((n) => n.style.visibility !== "hidden").map((n) => n.textContent).filter((n) => /^\d+$/.test(n ?? ""));
    expect(numbers()).toEqual(["1", "2"]);
    const key = (k: string) => act(async () => void view.contentDOM.dispatchEvent(new KeyboardEvent("keydown", { key: k, keyCode: k === "Tab" ? 9 : 13, bubbles: true, cancelable: true })));
    await act(async () => view.dispatch({ selection: { anchor: 9 } }));
    await key("Tab");
    expect(view.state.doc.toString()).toBe("def f():\n    return 1");
    await act(async () => view.dispatch({ selection: { anchor: view.state.doc.length } }));
    await key("Enter");
    expect(view.state.doc.toString()).toBe("def f():\n    return 1\n    ");
    await until(() => expect(numbers()).toEqual(["1", "2", "3"]));
    await act(async () => void view.contentDOM.dispatchEvent(new FocusEvent("blur")));
    await until(() => expect(stored().content).toBe("def f():\n    return 1\n    "));
  });

  it("colours the file's language and inserts a token at the caret", async () => {
    const lib = homeLibrary();
    const { stored } = await open(lib, { env: "shell", content: "echo hi # note" });
    const view = await code();
    await until(() => expect(view.contentDOM.querySelector("span[class^=ͼ]")).not.toBeNull());
    await act(async () => view.dispatch({ selection: { anchor: 5, head: 7 } }));
    await act(async () => {
      fireEvent.change(screen.getByRole("combobox", { name: "Insert…" }), { target: { value: "clipboard" } });
    });
    expect(view.state.doc.toString()).toBe("echo %cv% # note");
    await until(() => expect(stored().content).toBe("echo %cv% # note"));
  });
});

describe("versions", () => {
  it("compares a saved version with the content being edited", async () => {
    const lib = homeLibrary();
    const version = { key: "v1", fileKey: "", content: "one\ntwo\nthree", source: "manual", createdAt: "2026-01-02T03:04:05Z" };
    await open(lib, { env: "plain", content: "one\n2\nthree\nfour" }, { list_file_versions: () => [version] });
    await act(async () => screen.getByRole("button", { name: "Versions" }).click());
    await act(async () => (await screen.findByRole("button", { name: "Compare" })).click());
    const diff = await screen.findByRole("figure");
    expect(within(diff).getByText(/2 lines added, 1 removed/)).toBeTruthy();
    const kinds = [...diff.querySelectorAll("[data-diff]")].map((l) => `${l.getAttribute("data-diff")}:${l.textContent?.replace(/^[\d\s]*[-+ ]/, "")}`);
    expect(kinds).toEqual(["same:one", "removed:two", "added:2", "same:three", "added:four"]);

    // A line changed in one word shows that word marked on both sides.
    await act(async () => fireEvent.change(await editable(), { target: { value: "one\ntwo\nthree and more" } }));
    const marked = screen.getByRole("figure");
    expect([...marked.querySelectorAll("ins")].map((w) => w.textContent)).toEqual([" and more"]);
    expect(marked.querySelector("del")).toBeNull();

    // What is typed shows in the comparison at once.
    await act(async () => fireEvent.change(await editable(), { target: { value: "one\ntwo\nthree" } }));
    expect(within(screen.getByRole("figure")).getByText(/no differences/)).toBeTruthy();
    await settle();
  });
});

describe("the keyboard path through a plain snippet", () => {
  it("goes name, file, add file, abbreviation, and eight stops on the content", async () => {
    const lib = homeLibrary();
    await open(lib, { env: "plain", content: "" });
    // A tab list is one stop, its own, which hands the keys to the chosen tab.
    const stops = [...document.querySelectorAll<HTMLElement>("input, select, textarea, button, [contenteditable=true], [tabindex]")].filter(
      (e) => !(e as HTMLButtonElement).disabled && e.tabIndex >= 0,
    );
    const at = (element: HTMLElement) => stops.indexOf(element);
    const name = at(screen.getByRole("textbox", { name: "Snippet name" }));
    expect(at(screen.getByRole("textbox", { name: "Abbreviation" })) - name).toBe(3);
    expect(at(await editable()) - at(screen.getByRole("textbox", { name: "Abbreviation" }))).toBe(8);
  });
});

