import { describe, expect, it } from "vitest";
import { cleanHtml, safeLink } from "./sanitize";
import { BYPASSES, CLEANED, problems, STORED } from "./sanitizeCases";

describe("rich-text content kept from outside", () => {
  it.each(CLEANED)("%s", (_name, html, expected) => {
    expect(cleanHtml(html)).toBe(expected);
  });

  it("a table keeps its cells and spans", () => {
    expect(cleanHtml('<table><tbody><tr><td colspan="2">c</td></tr></tbody></table>')).toBe('<table><tbody><tr><td colspan="2">c</td></tr></tbody></table>');
  });

  it("is stable: cleaning clean content changes nothing", () => {
    const once = cleanHtml('<p>a <a href="mailto:x@y.z" onclick="1">m</a><br><img src="https://e.org/i.png" width="20"></p>');
    expect(cleanHtml(once)).toBe(once);
  });

  it("keeps links only to web, mail and phone addresses", () => {
    expect(["https://e.org", " mailto:a@b.c", "javascript:alert(1)", "data:text/html,x", "JaVaScRiPt:1"].map(safeLink)).toEqual([true, true, false, false, false]);
  });
});

describe("known ways past a sanitiser", () => {
  it.each(BYPASSES)("%s", (_name, html) => {
    const out = cleanHtml(html);
    expect(problems(out)).toEqual([]);
    expect(cleanHtml(out)).toBe(out);
  });
});

describe("stored rich contents read back unchanged", () => {
  it.each(STORED)("%s", (_name, stored) => {
    expect(cleanHtml(stored)).toBe(stored);
  });
});
