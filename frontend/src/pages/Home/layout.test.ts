import { describe, expect, it } from "vitest";
import { DEFAULT_LAYOUT, type PaneLayout } from "../../storage/local";
import { nextLayout, toggleFocus, type LayoutStep } from "./layout";
import { layoutColumns, readSizes, sizesKey } from "./paneSizes";

const L = (shown: string): PaneLayout => ({
  group: shown.includes("G"),
  snippet: shown.includes("S"),
  groupEditor: shown.includes("E"),
  snippetEditor: shown.includes("D"),
  welcome: shown.includes("W"),
});
const letters = (l: PaneLayout) => (["G", "S", "E", "D", "W"] as const).filter((_, i) => Object.values(l)[i]).join("");

describe("the main window's panes", () => {
  it.each<[string, LayoutStep, string]>([
    ["GW", { kind: "toggle", pane: "group" }, "W"],
    ["W", { kind: "toggle", pane: "welcome" }, "W"],
    ["GW", { kind: "groupsChosen" }, "GSW"],
    ["GW", { kind: "snippetOpened" }, "GD"],
    ["GSE", { kind: "snippetOpened" }, "GSD"],
    ["GSD", { kind: "snippetClosed" }, "GSW"],
    ["GSED", { kind: "snippetClosed" }, "GSE"],
    ["GSD", { kind: "groupEditor", shown: true }, "GSED"],
    ["GSW", { kind: "groupEditor", shown: true }, "GSE"],
    ["GSE", { kind: "groupEditor", shown: false }, "GSW"],
    ["GSED", { kind: "groupEditor", shown: false }, "GSD"],
  ])("%s, then %o, gives %s", (before, step, after) => {
    expect(letters(nextLayout(L(before), step))).toBe(after);
  });

  it("focuses on the editor and comes back to the layout before", () => {
    const focused = toggleFocus(L("GSD"), L("GW"));
    expect([letters(focused.layout), letters(focused.last)]).toEqual(["D", "GSD"]);
    const back = toggleFocus(focused.layout, focused.last);
    expect(letters(back.layout)).toBe("GSD");
    // A kept layout that was itself focused gives the default one.
    expect(toggleFocus(L("D"), L("W")).layout).toEqual(DEFAULT_LAYOUT);
  });

  it("gives the grid one column a shown pane: the lists give way to the editor in a narrow window, the last column fills it", () => {
    expect(layoutColumns(L("GSD"), true)).toBe("minmax(160px, 260px) minmax(200px, 340px) minmax(360px, 1fr)");
    expect(layoutColumns(L("GSD"), true, { snippet: 300 })).toBe("minmax(160px, 260px) minmax(200px, 300px) minmax(360px, 1fr)");
    // A kept width below the narrowest is the narrowest.
    expect(layoutColumns(L("GSD"), true, { snippet: 176 })).toBe("minmax(160px, 260px) minmax(176px, 176px) minmax(360px, 1fr)");
    expect(layoutColumns(L("D"), true)).toBe("1fr");
    // Without the editor area the last list reaches the window's edge, and so does the status bar.
    expect(layoutColumns(L("G"), false)).toBe("minmax(160px, 1fr)");
    expect(layoutColumns(L("GS"), false, { group: 300 })).toBe("minmax(160px, 300px) minmax(200px, 1fr)");
  });

  it("keeps pane widths per layout, within bounds, ignoring damaged entries", () => {
    expect(sizesKey(L("GSD"))).toBe("tvl-home-workbench:group+snippet+snippetEditor");
    localStorage.setItem("k1", JSON.stringify({ group: 20, snippet: 5000, other: 1 }));
    localStorage.setItem("k2", "not json");
    localStorage.setItem("k3", JSON.stringify({ group: "wide" }));
    expect([readSizes("k1"), readSizes("k2"), readSizes("k3"), readSizes("absent")]).toEqual([{ group: 160, snippet: 640 }, {}, {}, {}]);
    localStorage.clear();
  });
});
