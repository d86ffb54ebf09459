import { act, cleanup, render } from "@testing-library/react";
import { EditorView } from "@codemirror/view";
import { createElement } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { loadPageTexts } from "../../../i18n/i18n";
import { CodeEditor } from "./CodeEditor";

/** A text with the selection marked by [ and ] (a caret by one |). */
function parse(marked: string): { text: string; start: number; end: number } {
  const caret = marked.indexOf("|");
  if (caret !== -1) return { text: marked.replace("|", ""), start: caret, end: caret };
  const start = marked.indexOf("[");
  const end = marked.indexOf("]") - 1;
  return { text: marked.replace("[", "").replace("]", ""), start, end };
}
function show(view: EditorView): string {
  const text = view.state.doc.toString();
  const { from, to } = view.state.selection.main;
  if (from === to) return text.slice(0, from) + "|" + text.slice(from);
  return text.slice(0, from) + "[" + text.slice(from, to) + "]" + text.slice(to);
}

/** The real editor on `text`, its view and what it reported. */
function editor(text: string, language = "plain") {
  const changes: string[] = [];
  const { container, unmount } = render(createElement(CodeEditor, { value: text, language, label: "Content", onChange: (t: string) => changes.push(t) }));
  const view = EditorView.findFromDOM(container.querySelector<HTMLElement>(".cm-editor")!)!;
  return { view, changes, unmount };
}

/** Presses a key in the editor, as the keyboard does. */
function press(view: EditorView, key: string, shiftKey = false): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true, keyCode: key === "Tab" ? 9 : key === "Enter" ? 13 : key === "Escape" ? 27 : 0 });
  act(() => void view.contentDOM.dispatchEvent(event));
  return event;
}

beforeAll(() => loadPageTexts());
// Each editor goes with its test: one left open takes in its language's
// colouring when that arrives, on a loaded machine after the file's window
// is gone.
afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe("code editor keys", () => {
  it.each([
    ["Tab at the caret", "Tab", false, "ab|c", "ab  |c"],
    ["Tab over a selection within a line replaces it", "Tab", false, "a[bc]d", "a  |d"],
    ["Tab over lines indents each", "Tab", false, "[a\nb]\nc", "  [a\n  b]\nc"],
    ["a text indented with tabs gets tabs", "Tab", false, "\tx\n|", "\tx\n\t|"],
    ["Shift+Tab removes one unit", "Tab", true, "    a|b", "  a|b"],
    ["only the blanks there are", "Tab", true, " a|", "a|"],
    ["over lines, each line, selection following", "Tab", true, "  [a\n    b\nc]", "[a\n  b\nc]"],
    ["Enter keeps the indentation", "Enter", false, "  if x:|", "  if x:\n  |"],
    ["and replaces a selection", "Enter", false, "\tab[cd]", "\tab\n\t|"],
    ["no indentation, none added", "Enter", false, "a|b", "a\n|b"],
  ])("%s", (_n, key, shift, before, after) => {
    const { text, start, end } = parse(before);
    const { view, changes } = editor(text);
    act(() => view.dispatch({ selection: { anchor: start, head: end } }));
    expect(press(view, key, shift).defaultPrevented).toBe(true);
    expect(show(view)).toBe(after);
    expect(changes.at(-1)).toBe(view.state.doc.toString());
  });

  it("takes the indentation unit from the tab size, within reason", () => {
    const units = [4, 0, 40].map((tabSize) => {
      localStorage.setItem("tavrel-editor-config", JSON.stringify({ tabSize }));
      const { view, unmount } = editor("|".replace("|", ""));
      press(view, "Tab");
      const text = view.state.doc.toString();
      unmount();
      return text;
    });
    expect(units).toEqual(["    ", "  ", "        "]);
  });

  it("lets the Tab after Escape leave the editor, however long the wait, and only that one", () => {
    vi.useFakeTimers();
    try {
      const { view } = editor("x");
      press(view, "Escape");
      vi.advanceTimersByTime(10_000);
      expect(press(view, "Shift").defaultPrevented).toBe(false);
      expect(press(view, "Tab").defaultPrevented).toBe(false);
      expect(view.state.doc.toString()).toBe("x");
      press(view, "Escape");
      press(view, "a");
      expect(press(view, "Tab").defaultPrevented).toBe(true);
      expect(view.state.doc.toString()).toBe("  x");
    } finally {
      vi.useRealTimers();
    }
  });

  it("lets the Tab after Escape leave also when Escape collapses a selection over lines", () => {
    const { view } = editor("a\nb");
    act(() => view.dispatch({ selection: { anchor: 0, head: 3 } }));
    press(view, "Tab");
    press(view, "Escape");
    expect(view.state.selection.ranges.every((r) => r.empty)).toBe(true);
    expect(press(view, "Tab").defaultPrevented).toBe(false);
    expect(view.state.doc.toString()).toBe("  a\n  b");
  });

  it("puts a caret on each next match with Ctrl+D, and what is typed goes in at each", () => {
    const { view, changes } = editor("let a = 1; a = a + 1");
    act(() => view.dispatch({ selection: { anchor: 4, head: 5 } }));
    const ctrlD = () => {
      const event = new KeyboardEvent("keydown", { key: "d", ctrlKey: true, bubbles: true, cancelable: true, keyCode: 68 });
      act(() => void view.contentDOM.dispatchEvent(event));
    };
    ctrlD();
    ctrlD();
    expect(view.state.selection.ranges.length).toBe(3);
    act(() => view.dispatch(view.state.replaceSelection("b"), { userEvent: "input.type" }));
    expect(changes.at(-1)).toBe("let b = 1; b = b + 1");
  });

  it("undoes with Ctrl+Z and opens its search panel with Ctrl+F", () => {
    const { view } = editor("echo one");
    act(() => view.dispatch(view.state.replaceSelection("x"), { userEvent: "input.type" }));
    const undo = new KeyboardEvent("keydown", { key: "z", ctrlKey: true, bubbles: true, cancelable: true, keyCode: 90 });
    act(() => void view.contentDOM.dispatchEvent(undo));
    expect(view.state.doc.toString()).toBe("echo one");
    const find = new KeyboardEvent("keydown", { key: "f", ctrlKey: true, bubbles: true, cancelable: true, keyCode: 70 });
    act(() => void view.contentDOM.dispatchEvent(find));
    expect(view.dom.querySelector(".cm-search input[name=search]")).not.toBeNull();
  });
});

describe("the code editor settings", () => {
  it.each([
    ["numbers and wrapping on", { lineNumbers: true, wordWrap: true, fontSize: 14 }, true, true, "14px"],
    ["numbers off, wrapping on", { lineNumbers: false, wordWrap: true, fontSize: 18 }, false, true, "18px"],
    ["numbers on, wrapping off", { lineNumbers: true, wordWrap: false, fontSize: 9 }, true, false, "9px"],
  ])("%s", (_n, look, numbers, wraps, size) => {
    localStorage.setItem("tavrel-editor-config", JSON.stringify(look));
    const { view } = editor("a\nb");
    expect(!!view.dom.querySelector(".cm-lineNumbers")).toBe(numbers);
    expect(view.contentDOM.classList.contains("cm-lineWrapping")).toBe(wraps);
    expect(getComputedStyle(view.dom).fontSize).toBe(size);
  });
});

describe("fill-in tokens in code", () => {
  // The editor's own clock: its menu comes a tenth of a second after the
  // typing stops, which a loaded machine may let pass many times over
  // before the test looks, or not at all within a wait of its own.
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());
  const offered = (view: EditorView) => [...view.dom.querySelectorAll(".cm-tooltip-autocomplete li")].map((o) => o.textContent);
  const pause = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

  it("are offered after a slash at a line's start, narrowed by what follows, and Enter puts the token in its place", async () => {
    const { view, changes } = editor("echo 1\n");
    act(() => view.dispatch({ selection: { anchor: 7 } }));
    act(() => view.focus());
    for (const ch of "/clip") act(() => view.dispatch(view.state.replaceSelection(ch), { userEvent: "input.type" }));
    await pause(100);
    expect(offered(view)).toEqual(["/Clipboard text%cv%"]);
    // The menu takes Enter once it has been seen (a tenth of a second), so
    // an Enter typed straight on through a slash still breaks the line.
    await pause(120);
    press(view, "Enter");
    expect(view.state.doc.toString()).toBe("echo 1\n%cv%");
    expect(changes.at(-1)).toBe("echo 1\n%cv%");
  });

  it("are not offered after a slash inside a word, as in a path", async () => {
    const { view } = editor("");
    act(() => view.focus());
    for (const ch of "ls a/clip") act(() => view.dispatch(view.state.replaceSelection(ch), { userEvent: "input.type" }));
    await pause(200);
    expect(view.dom.querySelector(".cm-tooltip-autocomplete")).toBeNull();
  });
});

describe("stored code contents", () => {
  it.each([
    ["line feeds", "a\nb\n"],
    ["carriage returns and line feeds", "one\r\ntwo\r\n"],
    ["a lone carriage return", "a\rb"],
    ["tabs, trailing blanks, no final line break", "\tif x:\n\t\treturn 1  "],
    ["characters beyond the basic plane, a no-break space", "echo \u{1F600}\u00a0%cv%"],
    ["the empty text", ""],
  ])("round-trip byte for byte: %s", (_n, stored) => {
    const { view, changes } = editor(stored, "python");
    expect(changes).toEqual([]);
    expect(view.state.doc.toString()).toBe(stored);
    act(() => view.dispatch({ changes: { from: stored.length, insert: "z" }, userEvent: "input.type" }));
    act(() => view.dispatch({ changes: { from: stored.length, to: stored.length + 1 }, userEvent: "delete" }));
    expect(changes).toEqual([stored + "z", stored]);
  });
});
