import { describe, expect, it } from "vitest";
import { cleanHtml, safeLink } from "./sanitize";

describe("rich-text content kept from outside", () => {
  it.each([
    ["formatting stays", "<p>Hi <b>there</b>, <em>you</em></p><ul><li>one</li></ul>", "<p>Hi <b>there</b>, <em>you</em></p><ul><li>one</li></ul>"],
    ["scripts go with their text", "<p>a</p><script>window.__TAVREL__.invoke('delete_all_data')</script>", "<p>a</p>"],
    ["event handlers go", '<img src="x" onerror="alert(1)"><p onclick="x()">t</p>', "<img><p>t</p>"],
    ["script links go, web links stay", '<a href="javascript:alert(1)">a</a><a href=" https://e.org/ ">b</a>', '<a>a</a><a href="https://e.org/" rel="noopener noreferrer">b</a>'],
    ["styles and frames go", '<style>body{}</style><iframe src="https://e.org"></iframe><p style="background:url(https://e.org)">t</p>', "<p>t</p>"],
    ["unknown wrappers give up only themselves", '<font color="red">red <section>text</section></font>', "red text"],
    ["embedded images of known kinds stay", '<img src="data:image/png;base64,AAAA" alt="dot"><img src="data:text/html;base64,AAAA">', '<img src="data:image/png;base64,AAAA" alt="dot"><img>'],
    ["comments and svg go", "<!-- x --><svg><script>1</script></svg><p>k</p>", "<p>k</p>"],
    ["numbers only where numbers belong", '<td colspan="2" rowspan="x">c</td>', "c"],
    ["text is escaped, not parsed again", "<p>&lt;script&gt;1&lt;/script&gt;</p>", "<p>&lt;script&gt;1&lt;/script&gt;</p>"],
  ])("%s", (_name, html, expected) => {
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
