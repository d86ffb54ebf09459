// Every theme, light and dark, against WCAG AA: the texts the style sheets
// draw (the theme's own text, dimmed hints, errors, text on the primary
// colour) on every background they draw them on (the page, a control, the
// tint that marks the open tab, a pressed switch or the chosen row). The
// sheets are read for the colours and dimmings they use, so a colour added
// there without a place in the themes fails here.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { contrastRatio, laidOver } from "./contrast";
import { bodyBackground, isDarkTheme, KIND_COLOURS, SELECTED_TINT, THEMES, themeTokens } from "./theme";

// Read as files: the test run hands style sheets imported to a script over
// empty.
const SHEETS = ["./tokens.css", "../styles.css", "../pages/panels.css", "../pages/Home/panes.css", "../pages/Home/content/editors.css"].map((path) =>
  readFileSync(new URL(path, import.meta.url), "utf8"),
);

interface Rule {
  selector: string;
  body: string;
}
const rules: Rule[] = SHEETS.flatMap((sheet) =>
  Array.from(sheet.replace(/\/\*[\s\S]*?\*\//g, "").matchAll(/([^{}]+)\{([^{}]*)\}/g), (m: RegExpMatchArray) => ({ selector: m[1]!.trim(), body: m[2]! })),
);

/** Text dimmed by its colour: its own colour mixed with nothing. */
const DIMMED_COLOUR = /^color-mix\(in srgb, currentColor (\d+)%, transparent\)$/i;

/**
 * The dimmings text is drawn with, by an opacity or by its colour: disabled
 * controls and fades aside, which AA leaves out.
 */
const dimmings = [
  ...new Set(
    rules
      .filter((r) => !r.selector.includes(":disabled") && !r.selector.includes("data-fading"))
      .flatMap((r) => [
        ...Array.from(r.body.matchAll(/(?:^|;|\s)opacity:\s*([\d.]+)/g), (m) => Number(m[1])),
        ...Array.from(r.body.matchAll(/(?:^|;|\s)color:\s*([^;]+)/g), (m) => DIMMED_COLOUR.exec(m[1]!.trim())).flatMap((m) => (m ? [Number(m[1]) / 100] : [])),
      ])
      .filter((o) => o > 0 && o < 1),
  ),
];

/** Rules that draw no text on their background: a pane's drag handle. */
const TEXTLESS = [".tvl-pane-resizer"];

/**
 * The percentages of the text colour (`text`) or the primary (`primary`)
 * the sheets mix into the page for a background text is drawn on: the
 * backgrounds they set and the design tokens of backgrounds they define
 * (a token of a border or a divider has no text on it).
 */
function backgroundTints(colour: "text" | "primary"): number[] {
  const mix = new RegExp(`color-mix\\(in srgb, var\\(--tvl-color-${colour}[^)]*\\) (\\d+)%`);
  const tints = rules
    .filter((r) => !TEXTLESS.some((s) => r.selector.includes(s)))
    .flatMap((r) => r.body.split(";"))
    .map((d) => d.trim())
    .filter((d) => /^(background(-color)?|--tvl-(?!border|divider)[a-z-]+):/.test(d))
    .flatMap((d) => {
      const m = mix.exec(d);
      return m ? [Number(m[1]) / 100] : [];
    });
  return [...new Set(tints)].sort();
}
const TEXT_TINTS = backgroundTints("text");
const PRIMARY_TINTS = backgroundTints("primary");

const themes = THEMES.filter((name) => name !== "custom");

describe("contrast of every theme (WCAG AA)", () => {
  it("the sheets draw text only in the themes' colours", () => {
    const loose = rules.flatMap((r) =>
      Array.from(r.body.matchAll(/(?:^|;|\s)color:\s*([^;]+)/g), (m) => m[1]!.trim())
        .filter((value) => !/^(inherit|currentColor|var\(--tvl-[a-z-]+(, ?#[0-9a-f]{3,6})?\))$/i.test(value) && !DIMMED_COLOUR.test(value))
        .map((value) => `${r.selector}: ${value}`),
    );
    expect(loose).toEqual([".tvl-toast: #fff"]); // white on its own near-black pill, whatever the theme
    expect(dimmings.length).toBeGreaterThan(3);
    // What the tokens and sheets lay behind text, read from them: a new
    // background shade is held to AA without a change here.
    expect(TEXT_TINTS).toEqual(expect.arrayContaining([0.05, 0.08, 0.14]));
    expect(PRIMARY_TINTS).toEqual(expect.arrayContaining([0.16, 0.18]));
  });

  it.each(themes)("%s: text, hints, errors and chosen controls are readable on every background", (name) => {
    const tokens = themeTokens(name);
    const kind = KIND_COLOURS[isDarkTheme(name) ? "dark" : "light"];
    const page = tokens.colorBgBase;
    const backgrounds = {
      page,
      body: bodyBackground(name),
      chosen: laidOver(tokens.colorPrimary, SELECTED_TINT, page),
      ...Object.fromEntries(PRIMARY_TINTS.map((tint) => [`primary ${tint}`, laidOver(tokens.colorPrimary, tint, page)])),
      ...Object.fromEntries(TEXT_TINTS.map((tint) => [`control ${tint}`, laidOver(tokens.colorTextBase, tint, page)])),
    };
    const texts: Record<string, (background: string) => string> = {
      text: () => tokens.colorTextBase,
      ...Object.fromEntries(dimmings.map((o) => [`text at ${o}`, (background: string) => laidOver(tokens.colorTextBase, o, background)])),
      danger: () => kind.danger,
      ok: () => kind.ok,
    };
    const failing: string[] = [];
    for (const [textName, colourOn] of Object.entries(texts)) {
      for (const [backgroundName, background] of Object.entries(backgrounds)) {
        const ratio = contrastRatio(colourOn(background), background);
        if (ratio < 4.5) failing.push(`${textName} on ${backgroundName}: ${ratio.toFixed(2)}`);
      }
    }
    // A tooltip draws the page's colour on the text's.
    const tooltip = contrastRatio(page, tokens.colorTextBase);
    if (tooltip < 4.5) failing.push(`a tooltip: ${tooltip.toFixed(2)}`);
    const onPrimary = contrastRatio(kind.onPrimary, tokens.colorPrimary);
    if (onPrimary < 4.5) failing.push(`text on the primary colour: ${onPrimary.toFixed(2)}`);
    // The open tab's underline and a focus ring are no text: 3:1.
    const mark = contrastRatio(tokens.colorPrimary, page);
    if (mark < 3) failing.push(`the primary colour's marks: ${mark.toFixed(2)}`);
    expect(failing).toEqual([]);
  });

  it("computes the ratios WCAG gives", () => {
    expect(contrastRatio("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(contrastRatio("#777777", "#ffffff")).toBeCloseTo(4.48, 2);
    expect(contrastRatio("#ffffff", "#5eb0ff")).toBeLessThan(4.5); // the dark theme's white-on-primary of before
    expect(laidOver("#ffffff", 0.5, "#000000")).toBe("#808080");
  });
});
