import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import type { FakeBridge } from "../../../test/fakeBridge";
import { renderPart, settle } from "../../../test/homeHarness";
import { watchPages } from "../../../test/pageHarness";
import { homeLibrary, type HomeLibrary } from "../homeTestLibrary";
import { NoticeArea } from "../notice";
import { SnippetEditor } from "../SnippetEditor";
import { eventually as until, openEditor, openFile, richEditor } from "./testEditor";

const rejections = watchPages();
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

const READONLY = "tavrel-snippet-editor-readonly";
const PINNED = "tavrel-snippet-edit-pinned-tools";

/** Commands that change the library; none may be sent while the editor is read-only. */
const CHANGING = [
  "update_file",
  "update_snippet_description",
  "create_file",
  "delete_file_from_snippet",
  "reorder_snippet_files",
  "create_file_version",
  "run_file",
];
const changes = (bridge: FakeBridge) => bridge.calls.filter((c) => CHANGING.includes(c.cmd)).map((c) => c.cmd);

/** The page closed and opened again on the same snippet, as on the next start. */
async function reopen(lib: HomeLibrary): Promise<FakeBridge> {
  cleanup();
  return openEditor(lib);
}

const switchButton = () => screen.getByRole("button", { name: "Read-only" });
const content = () => screen.getByRole("textbox", { name: "Content" });
const pinnedNames = () => {
  const group = screen.queryByRole("group", { name: "Pinned tools" });
  return group ? within(group).getAllByRole("button").map((b) => b.getAttribute("aria-label")) : [];
};
const press = (element: HTMLElement) => act(async () => element.click());
const stored = (lib: HomeLibrary) => [...lib.files.values()][0]!;

/** The snippet editor on a snippet shared with the user, of one plain file. */
async function openShared(): Promise<FakeBridge> {
  const file = { key: "shared_file_id_1", superKey: "shared_snippet_id_1", filename: "", content: "Team hello", env: "plain", abbr: ";th", voiceAlias: [] };
  const bridge = await renderPart(
    <NoticeArea>
      <SnippetEditor snippetKey="shared_snippet_id_1" onChanged={() => {}} />
    </NoticeArea>,
    {
      get_snippet: () => ({ key: "shared_snippet_id_1", superKey: "shared_group_id_7", description: "Team hello", files: [file.key] }),
      get_files_by_snippet: () => [file],
    },
  );
  await screen.findByRole("tabpanel");
  return bridge;
}

describe("read-only mode of the snippet editor", () => {
  it("is kept when switched, read back on the next opening, and lets edits through again when switched off", async () => {
    const lib = homeLibrary();
    await openFile(lib, { env: "plain", content: "Hi" });
    expect(switchButton().getAttribute("aria-pressed")).toBe("false");
    expect(screen.queryByRole("status")).toBeNull();
    await press(switchButton());
    expect(localStorage.getItem(READONLY)).toBe("true");
    expect(screen.getByRole("status").textContent).toMatch(/Read-only/);

    let bridge = await reopen(lib);
    expect(switchButton().getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("textbox", { name: "Abbreviation" })).toHaveProperty("disabled", true);
    expect(content()).toHaveProperty("readOnly", true);

    await press(switchButton());
    expect(localStorage.getItem(READONLY)).toBe("false");
    bridge = await reopen(lib);
    expect(switchButton().getAttribute("aria-pressed")).toBe("false");
    await act(async () => {
      fireEvent.change(content(), { target: { value: "Hello" } });
      fireEvent.blur(content());
    });
    await until(() => expect(stored(lib).content).toBe("Hello"));
    expect(changes(bridge)).toEqual(["update_file"]);
    expect(rejections).toEqual([]);
  });

  it.each<[string, Record<string, unknown>]>([
    ["plain text", { env: "plain", content: "Hi" }],
    ["rich text whose stored HTML the editor cleans", { env: "rich", content: "<p>Hi</p><script>x()</script>" }],
    ["code", { env: "python", content: "print(1)" }],
  ])("stops every way of changing %s", async (_kind, file) => {
    localStorage.setItem(READONLY, "true");
    const lib = homeLibrary();
    const bridge = await openFile(lib, file, { list_file_versions: () => [{ key: "v1", fileKey: "", content: "old", source: "manual", createdAt: "2026-01-02T03:04:05Z" }] });
    const before = structuredClone(stored(lib));
    const area = content();

    // Typing, pasting, the keys of the code editor, and leaving the field.
    await act(async () => {
      if (area instanceof HTMLTextAreaElement) {
        fireEvent.change(area, { target: { value: "typed" } });
      } else {
        area.innerHTML = "<p>typed</p>";
        fireEvent.input(area);
        fireEvent.paste(area, { clipboardData: { getData: () => "pasted" } });
      }
      fireEvent.keyDown(area, { key: "Tab" });
      fireEvent.blur(area);
    });
    // The insert bar, the pinned tools and the formatting buttons.
    await act(async () => fireEvent.change(screen.getByRole("combobox", { name: "Insert…" }), { target: { value: "cursor" } }));
    for (const tool of within(screen.getByRole("group", { name: "Pinned tools" })).getAllByRole("button")) {
      expect(tool).toHaveProperty("disabled", true);
      await press(tool);
    }
    const formatting = screen.queryByRole("toolbar", { name: "Formatting" });
    if (formatting) {
      for (const name of ["Bold", "Link", "Picture"]) expect(within(formatting).getByRole("button", { name })).toHaveProperty("disabled", true);
      expect(area.getAttribute("contenteditable")).toBe("false");
    }
    // Every field, the file's actions, saving and restoring versions, running.
    for (const name of ["Snippet name", "Abbreviation", "File name", "Hot key"]) expect(screen.getByRole("textbox", { name })).toHaveProperty("disabled", true);
    for (const name of ["Add file", "Delete file", "Save version", "Run"]) {
      const button = screen.queryByRole("button", { name });
      if (button) expect(button).toHaveProperty("disabled", true);
    }
    await press(screen.getByRole("button", { name: "Versions" }));
    expect(await screen.findByRole("button", { name: "Restore" })).toHaveProperty("disabled", true);
    await settle();

    expect(stored(lib)).toEqual(before);
    expect(changes(bridge)).toEqual([]);
    // Reading and copying stay open.
    expect(screen.getByRole("button", { name: "Copy files" })).toHaveProperty("disabled", false);
    expect(screen.getByRole("button", { name: "Compare" })).toHaveProperty("disabled", false);
    expect(rejections).toEqual([]);
  });

  it("is always on for a snippet shared with the user, whatever the kept choice", async () => {
    await openShared();
    expect(switchButton().getAttribute("aria-pressed")).toBe("true");
    expect(switchButton()).toHaveProperty("disabled", true);
    expect(screen.getByRole("status").textContent).toMatch(/Shared with you/);
    expect(content()).toHaveProperty("readOnly", true);
    expect(localStorage.getItem(READONLY)).toBeNull();
  });

  it("saves what was typed before it was switched on", async () => {
    const lib = homeLibrary();
    const bridge = await openFile(lib, { env: "plain", content: "Hi" });
    await act(async () => fireEvent.change(content(), { target: { value: "Hi there" } }));
    await press(switchButton());
    await act(async () => fireEvent.blur(content()));
    await until(() => expect(stored(lib).content).toBe("Hi there"));
    expect(changes(bridge)).toEqual(["update_file"]);
  });
});

describe("pinned tools of the snippet editor", () => {
  it("start with the fixed list, put their token at the caret, and are kept as the user pins them", async () => {
    const lib = homeLibrary();
    await openFile(lib, { env: "plain", content: "Dear ," });
    expect(pinnedNames()).toEqual(["Text field", "Today's date", "Clipboard text", "Caret position"]);
    (content() as HTMLTextAreaElement).setSelectionRange(5, 5);
    await press(screen.getByRole("button", { name: "Caret position" }));
    await act(async () => fireEvent.blur(content()));
    await until(() => expect(stored(lib).content).toBe("Dear %c%,"));

    await press(screen.getByRole("button", { name: "Pin tools…" }));
    const chooser = await screen.findByRole("group", { name: "Tools shown in the header" });
    await act(async () => within(chooser).getByRole("checkbox", { name: "Today's date" }).click());
    await act(async () => within(chooser).getByRole("checkbox", { name: "Menu" }).click());
    const order = ["Text field", "Menu", "Clipboard text", "Caret position"];
    expect(pinnedNames()).toEqual(order);
    expect(JSON.parse(localStorage.getItem(PINNED)!)).toEqual(["text", "menu", "clipboard", "cursor"]);

    await reopen(lib);
    expect(pinnedNames()).toEqual(order);
    await press(screen.getByRole("button", { name: "Menu" }));
    await act(async () => fireEvent.blur(content()));
    await until(() => expect(stored(lib).content).toMatch(/%fillmenu&name=menu&opt=first&opt=second%/));
    expect(rejections).toEqual([]);
  });

  it("are icons named by their labels, with a tooltip shown on keyboard focus naming them and the token they put", async () => {
    const lib = homeLibrary();
    await openFile(lib, { env: "plain", content: "Hi" });
    const date = screen.getByRole("button", { name: "Today's date" });
    expect(date.textContent).toBe("");
    expect(date.querySelector("svg")).not.toBeNull();
    await act(async () => fireEvent.focus(date));
    const tip = await screen.findByRole("tooltip");
    expect(tip.textContent).toBe("Today's date: puts %date% at the caretAlt+Shift+2");
    expect(tip.querySelector("kbd")?.textContent).toBe("Alt+Shift+2");
    await act(async () => fireEvent.blur(date));
    await until(() => expect(screen.queryByRole("tooltip")).toBeNull());
  });

  it("insert into rich text at its caret, and are closed to a plug-in's manifest", async () => {
    const lib = homeLibrary();
    await openFile(lib, { env: "rich", content: "<p>ab</p>" });
    const editor = richEditor();
    await act(async () => void editor.chain().focus().setTextSelection(2).run());
    await press(screen.getByRole("button", { name: "Clipboard text" }));
    expect(editor.getHTML()).toBe("<p>a%cv%b</p>");

    cleanup();
    await openFile(homeLibrary(), { filename: "plugin.json", env: "json", content: '{"main":"index.html"}' });
    for (const tool of within(screen.getByRole("group", { name: "Pinned tools" })).getAllByRole("button")) expect(tool).toHaveProperty("disabled", true);
  });

  it("come before the snippet's name on the keyboard, and Escape closes their chooser on its button", async () => {
    await openFile(homeLibrary(), { env: "plain", content: "" });
    const opener = screen.getByRole("button", { name: "Pin tools…" });
    const name = screen.getByRole("textbox", { name: "Snippet name" });
    for (const before of [switchButton(), screen.getByRole("button", { name: "Text field" }), opener]) {
      expect(before.compareDocumentPosition(name) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    }
    await press(opener);
    const box = await screen.findByRole("checkbox", { name: "Menu" });
    box.focus();
    await act(async () => fireEvent.keyDown(box, { key: "Escape" }));
    expect(screen.queryByRole("group", { name: "Tools shown in the header" })).toBeNull();
    await until(() => expect(document.activeElement).toBe(opener));
    expect(opener.getAttribute("aria-expanded")).toBe("false");
  });
});

/** A shortcut of the editor pressed where the keys are, as the keyboard gives it under Shift. */
const chord = (code: string, key: string) =>
  act(async () => void fireEvent.keyDown(document.activeElement!, { code, key, altKey: true, shiftKey: true }));

describe("the snippet editor's shortcuts", () => {
  it("switch read-only and put a pinned tool's token from the content, each named on its control", async () => {
    const lib = homeLibrary();
    await openFile(lib, { env: "plain", content: "Dear ," });
    expect(switchButton().getAttribute("aria-keyshortcuts")).toBe("Alt+Shift+R");
    const tools = within(screen.getByRole("group", { name: "Pinned tools" })).getAllByRole("button");
    expect(tools.map((b) => b.getAttribute("aria-keyshortcuts"))).toEqual(["Alt+Shift+1", "Alt+Shift+2", "Alt+Shift+3", "Alt+Shift+4"]);

    const area = content() as HTMLTextAreaElement;
    area.focus();
    area.setSelectionRange(5, 5);
    // Shift+2 reads "@" on this keyboard; the key's place is what counts.
    await chord("Digit2", "@");
    await chord("KeyR", "R");
    expect(switchButton().getAttribute("aria-pressed")).toBe("true");
    // Read-only: the tools' keys put nothing, as their buttons would not.
    await chord("Digit1", "!");
    await chord("KeyR", "R");
    expect(switchButton().getAttribute("aria-pressed")).toBe("false");
    // Past the pinned tools, a digit does nothing.
    await chord("Digit7", "&");
    await act(async () => fireEvent.blur(area));
    await until(() => expect(stored(lib).content).toBe("Dear %date%,"));
    expect(document.activeElement).toBe(area);
  });

  it("leave code switched read-only from its content focusable, so the keys stay in it", async () => {
    await openFile(homeLibrary(), { env: "shell", content: "echo hi" });
    const code = content();
    code.focus();
    await chord("KeyR", "R");
    expect(switchButton().getAttribute("aria-pressed")).toBe("true");
    expect(code.getAttribute("contenteditable")).toBe("false");
    expect(code.tabIndex).toBe(0);
    await chord("KeyR", "R");
    expect(code.getAttribute("contenteditable")).toBe("true");
  });

  it("add a file and open it, and add none while read-only", async () => {
    const lib = homeLibrary();
    const bridge = await openFile(lib, { env: "plain", filename: "one.txt", content: "" });
    const add = screen.getByRole("button", { name: "Add file" });
    expect(add.getAttribute("aria-keyshortcuts")).toBe("Alt+Shift+N");
    content().focus();
    await chord("KeyN", "N");
    await until(() => expect(screen.getByRole("tab", { name: "file2.txt" }).getAttribute("aria-selected")).toBe("true"));
    await chord("KeyR", "R");
    await chord("KeyN", "N");
    await settle();
    expect(screen.getAllByRole("tab").map((tab) => tab.textContent)).toEqual(["one.txt", "file2.txt"]);
    expect(changes(bridge)).toEqual(["create_file"]);
  });

  it("leave a snippet shared with the user read-only", async () => {
    const bridge = await openShared();
    content().focus();
    for (const [code, key] of [["KeyR", "R"], ["Digit1", "!"], ["KeyN", "N"]] as const) await chord(code, key);
    await settle();
    expect(switchButton().getAttribute("aria-pressed")).toBe("true");
    expect(localStorage.getItem(READONLY)).toBeNull();
    expect(changes(bridge)).toEqual([]);
  });
});

describe("a tool's token put in plain text before the page's next frame", () => {
  // On a busy machine the next frame can come long after a press, and the
  // person has typed on or taken the next control by then: the caret is
  // after the token, in the content, at once, and nothing pulls the keys
  // back when the frame comes.
  const frames: FrameRequestCallback[] = [];
  const frame = () => act(async () => frames.splice(0).forEach((callback) => callback(performance.now())));
  beforeEach(() => {
    frames.length = 0;
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
  });
  afterEach(() => vi.unstubAllGlobals());

  /** Typed where the content's caret is, as the engine puts a key. */
  const typeOn = (text: string) =>
    act(async () => {
      const area = document.activeElement as HTMLTextAreaElement;
      const at = area.selectionStart;
      fireEvent.change(area, { target: { value: area.value.slice(0, at) + text + area.value.slice(area.selectionEnd) } });
      area.setSelectionRange(at + text.length, at + text.length);
    });
  const name = () => screen.getByRole("textbox", { name: "Snippet name" });
  const chooser = () => screen.queryByRole("group", { name: "Tools shown in the header" });
  const pressDate = () => press(screen.getByRole("button", { name: "Today's date" }));

  it.each<[string, () => Promise<unknown>, () => Promise<unknown>, () => void, string]>([
    ["its shortcut, then keys typed on land after the token", () => chord("Digit2", "@"), () => typeOn(","), () => expect(document.activeElement).toBe(content()), "Due %date%, at noon"],
    [
      "its button, then the chooser pressed stays open",
      pressDate,
      async () => {
        await press(screen.getByRole("button", { name: "Pin tools…" }));
        await screen.findByRole("group", { name: "Tools shown in the header" });
      },
      () => expect(chooser()).not.toBeNull(),
      "Due %date% at noon",
    ],
    ["its button, then the name taken keeps the keys", pressDate, () => act(async () => name().focus()), () => expect(document.activeElement).toBe(name()), "Due %date% at noon"],
  ])("%s", async (_case, put, next, check, saved) => {
    const lib = homeLibrary();
    await openFile(lib, { env: "plain", content: "Due  at noon" });
    const area = content() as HTMLTextAreaElement;
    area.focus();
    area.setSelectionRange(4, 4);
    await put();
    await next();
    await frame();
    check();
    await act(async () => fireEvent.blur(area));
    await until(() => expect(stored(lib).content).toBe(saved));
  });
});

describe("kept values the editor cannot use", () => {
  it.each<[string, string | null, string, string[]]>([
    ["nothing kept", null, "false", ["Text field", "Today's date", "Clipboard text", "Caret position"]],
    ["text that is no JSON", "yes", "false", ["Text field", "Today's date", "Clipboard text", "Caret position"]],
    ["values of another shape", '"true"', "false", ["Text field", "Today's date", "Clipboard text", "Caret position"]],
    ["an object", "{}", "false", ["Text field", "Today's date", "Clipboard text", "Caret position"]],
  ])("fall back to the defaults: %s", async (_case, kept, pressed, tools) => {
    if (kept !== null) {
      localStorage.setItem(READONLY, kept);
      localStorage.setItem(PINNED, kept);
    }
    await openFile(homeLibrary(), { env: "plain", content: "" });
    expect(switchButton().getAttribute("aria-pressed")).toBe(pressed);
    expect(pinnedNames()).toEqual(tools);
    expect(content()).toHaveProperty("readOnly", false);
  });

  it.each<[string, string, string[]]>([
    ["tools this build lacks, repeats and other values are left out", '[1, "cursor", "ruler", "cursor", null, "text"]', ["Text field", "Caret position"]],
    ["an empty list is the user's choice", "[]", []],
  ])("in a kept list of tools, %s", async (_case, kept, tools) => {
    localStorage.setItem(PINNED, kept);
    await openFile(homeLibrary(), { env: "plain", content: "" });
    expect(pinnedNames()).toEqual(tools);
  });
});
