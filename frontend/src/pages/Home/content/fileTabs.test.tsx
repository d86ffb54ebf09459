import { describe, expect, it } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import { seed } from "../../../library/testLibrary";
import { watchPages } from "../../../test/pageHarness";
import { homeLibrary } from "../homeTestLibrary";
import { eventually, openEditor } from "./testEditor";

const rejections = watchPages();

const FILES = ["one.txt", "two.txt", "three.txt"];

/** A snippet of three plain files, open in the snippet editor; `stored` reads a file by name. */
async function threeFiles() {
  const lib = homeLibrary();
  seed(lib, "G", lib.root.key as string, [
    { description: "S", files: FILES.map((filename) => ({ filename, content: `in ${filename}`, env: "plain", abbr: "", voiceAlias: [] })) },
  ]);
  await openEditor(lib);
  return { stored: (name: string) => [...lib.files.values()].find((f) => f.filename === name)!.content };
}

const tab = (name: string) => screen.getByRole("tab", { name });
const content = () => screen.getByRole("textbox", { name: "Content" }) as HTMLTextAreaElement;
/** A key pressed where the focus is; the tabs move the focus on the next turn of the loop. */
const key = (key: string) =>
  act(async () => {
    fireEvent.keyDown(document.activeElement!, { key });
    await new Promise((done) => setTimeout(done, 0));
  });

describe("the snippet's files as tabs", () => {
  it("are one stop of Tab that hands the keys to the open file's tab", async () => {
    await threeFiles();
    const list = screen.getByRole("tablist", { name: "Files" });
    const stops = [list, ...FILES.map(tab)].filter((e) => e.tabIndex >= 0);
    expect(stops).toEqual([list]);
    await act(async () => list.focus());
    expect(document.activeElement).toBe(tab("one.txt"));
  });

  it.each([
    // keys pressed on the first tab, the tab the keys end on
    [["ArrowRight"], "two.txt"],
    [["ArrowRight", "ArrowRight"], "three.txt"],
    [["End"], "three.txt"],
    [["End", "Home", "ArrowRight"], "two.txt"],
    // Round past either end.
    [["ArrowLeft"], "three.txt"],
    [["End", "ArrowRight", "ArrowRight"], "two.txt"],
  ])("move by the arrows, Home and End without opening a file: %j ends on %s", async (keys, on) => {
    await threeFiles();
    await act(async () => tab("one.txt").focus());
    for (const k of keys) await key(k);
    expect(document.activeElement).toBe(tab(on));
    expect(tab("one.txt").getAttribute("aria-selected")).toBe("true");
    expect(content().value).toBe("in one.txt");
  });

  it.each([["Enter"], [" "]])("open the focused file with %j, saving what was typed in the one left", async (opener) => {
    const { stored } = await threeFiles();
    await act(async () => void fireEvent.change(content(), { target: { value: "typed in one" } }));
    await act(async () => tab("one.txt").focus());
    await key("ArrowRight");
    await key(opener);
    await eventually(() => expect(content().value).toBe("in two.txt"));
    expect(tab("two.txt").getAttribute("aria-selected")).toBe("true");
    expect(screen.getByRole("tabpanel").getAttribute("aria-labelledby")).toBe(tab("two.txt").id);
    await eventually(() => expect(stored("one.txt")).toBe("typed in one"));
    expect(rejections).toEqual([]);
  });

  it("open a file under the pointer", async () => {
    await threeFiles();
    await act(async () => void fireEvent.mouseDown(tab("three.txt"), { button: 0 }));
    await eventually(() => expect(content().value).toBe("in three.txt"));
    expect(tab("one.txt").getAttribute("aria-selected")).toBe("false");
  });
});
