// The sanitiser's cases, one table each, shared by its tests under jsdom and
// by the run in the program's own web engine: the two parsers differ, and
// markup that one reads harmlessly the other may not (the way mutation
// attacks get through), so every case has to hold in both.

/** Markup from outside and what is kept of it. */
export const CLEANED: readonly (readonly [name: string, html: string, expected: string])[] = [
  ["formatting stays", "<p>Hi <b>there</b>, <em>you</em></p><ul><li>one</li></ul>", "<p>Hi <b>there</b>, <em>you</em></p><ul><li>one</li></ul>"],
  ["scripts go with their text", "<p>a</p><script>window.__TAVREL__.invoke('delete_all_data')</script>", "<p>a</p>"],
  ["event handlers go", '<img src="x" onerror="alert(1)"><p onclick="x()">t</p>', "<img><p>t</p>"],
  ["script links go, web links stay", '<a href="javascript:alert(1)">a</a><a href=" https://e.org/ ">b</a>', '<a>a</a><a href="https://e.org/" rel="noopener noreferrer">b</a>'],
  ["styles and frames go", '<style>body{}</style><iframe src="https://e.org"></iframe><p style="background:url(https://e.org)">t</p>', "<p>t</p>"],
  // A style sheet first in the markup lands in the head, which goes anyway;
  // one inside the text is what a looser policy would keep.
  ["a style sheet inside the text goes with its rules", "<p>a<style>p{color:red}</style>b</p><div><style>*{display:none}</style>c</div>", "<p>ab</p><div>c</div>"],
  ["unknown wrappers give up only themselves", '<font color="red">red <section>text</section></font>', "red text"],
  ["embedded images of known kinds stay", '<img src="data:image/png;base64,AAAA" alt="dot"><img src="data:text/html;base64,AAAA">', '<img src="data:image/png;base64,AAAA" alt="dot"><img>'],
  ["comments and svg go", "<!-- x --><svg><script>1</script></svg><p>k</p>", "<p>k</p>"],
  ["numbers only where numbers belong", '<td colspan="2" rowspan="x">c</td>', "c"],
  ["text is escaped, not parsed again", "<p>&lt;script&gt;1&lt;/script&gt;</p>", "<p>&lt;script&gt;1&lt;/script&gt;</p>"],
];

/** Known ways past a sanitiser: what is left of each must be harmless. */
export const BYPASSES: readonly (readonly [name: string, html: string])[] = [
  ["math, table and mglyph around a style", "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>"],
  ["a form closed inside math", "<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>"],
  ["svg closing a paragraph before a style", '<svg></p><style><a id="</style><img src=1 onerror=alert(1)>">'],
  ["a style inside svg inside a paragraph", "<svg><p><style><img src=x onerror=alert(1)></style></p></svg>"],
  ["a style inside a paragraph holding markup", "<p>x<style><img src=x onerror=alert(1)></style></p>"],
  ["mglyph, svg and mtext with a textarea", '<math><mi><mglyph><svg><mtext><textarea><path id="</textarea><img onerror=alert(1) src=1>">'],
  ["annotation-xml read as html", '<math><annotation-xml encoding="text/html"><style><img src=x onerror=alert(1)></style></annotation-xml></math>'],
  ["svg foreignObject", "<svg><foreignObject><p><img src=x onerror=alert(1)></p></foreignObject></svg>"],
  ["svg link with a script address", '<svg><a xlink:href="javascript:alert(1)"><text x="2" y="20">x</text></a></svg>'],
  ["markup hidden in noscript", '<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript>'],
  ["a title that closes noscript", '<p><a href="https://e.org" title="</noscript><img src=x onerror=alert(1)>">x</a></p>'],
  ["a title that closes style", '<img src="https://e.org/i.png" alt="</style><img src=x onerror=alert(1)>">'],
  ["a template's content", "<template><img src=x onerror=alert(1)></template><p>t</p>"],
  ["a comment that ends early", "<!--><img src=x onerror=alert(1)>-->"],
  ["a processing instruction", '<?xml-stylesheet > <img src=x onerror="alert(1)"?>'],
  ["a tab inside a script address", '<a href="jav&#x09;ascript:alert(1)">x</a>'],
  ["an entity-encoded script address", '<a href="&#106;avascript:alert(1)">x</a>'],
  ["a data address for a page", '<a href="data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==">x</a>'],
  ["an svg picture as data", '<img src="data:image/svg+xml;base64,PHN2Zy8+">'],
  ["clobbering names", '<img name="getElementById" id="cookie" src="https://e.org/i.png"><form id="x"></form>'],
  ["an xmp around markup", "<xmp><img src=x onerror=alert(1)></xmp>"],
  ["a select with a style", "<select><style></select><img src=x onerror=alert(1)></style></select>"],
];

/** Stored rich contents, which read back byte for byte. */
export const STORED: readonly (readonly [name: string, stored: string])[] = [
  ["paragraphs and breaks", "<p>one</p><p>two<br>three</p>"],
  ["nested formatting", "<p><b>bold <i>and italic <u>underlined</u></i></b> <s>gone</s> <code>x &lt; y</code></p>"],
  ["headings and a quote", "<h1>Title</h1><h3>Sub</h3><blockquote>said</blockquote><hr>"],
  ["lists with a start", '<ol start="3"><li>c</li><li>d</li></ol><ul><li>x<ul><li>y</li></ul></li></ul>'],
  ["a link with its title", '<a href="https://e.org/a?b=1&amp;c=2" title="E" rel="noopener noreferrer">e</a>'],
  ["mail and phone links", '<a href="mailto:a@b.c" rel="noopener noreferrer">m</a> <a href="tel:+4912345" rel="noopener noreferrer">t</a>'],
  ["pictures with sizes", '<img src="https://e.org/i.png" alt="pic" title="T" width="20" height="10"><img src="data:image/png;base64,iVBORw0KGgo=" alt="">'],
  ["a table with spans", '<table><thead><tr><th colspan="2">h</th></tr></thead><tbody><tr><td rowspan="2">a</td><td>b</td></tr></tbody></table>'],
  ["fill-in tokens as text", "<p>Dear {formtext: name=who}, today is {time: YYYY-MM-DD} {clipboard}</p>"],
  ["white space and entities", "<pre>  a\n\tb</pre><p>&amp; &lt;tag&gt; &nbsp; é 😀</p>"],
  ["text with no markup at all", "Fish & Chips\u00a0for two"],
  ["spaces before the first word", "  indented <b>start</b>"],
  ["spans, divs and marks", "<div><span>s</span> <mark>m</mark> <small>sm</small> <sub>1</sub><sup>2</sup> <kbd>K</kbd> <del>d</del><ins>i</ins></div>"],
];

/**
 * Whether markup is safe as it stands and stays so once parsed again: every
 * element on the list with only its own attributes, no address but web, mail
 * and phone, and no attribute value that could close a raw-text element
 * when the markup lands inside one (the way mutation attacks get out).
 */
export function problems(html: string): string[] {
  const found: string[] = [];
  const holder = document.createElement("div");
  holder.innerHTML = html;
  if (holder.innerHTML !== html) found.push(`re-parses differently: ${holder.innerHTML}`);
  const allowed: Record<string, string[]> = { a: ["href", "title", "rel"], img: ["src", "alt", "title", "width", "height"], ol: ["start"], td: ["colspan", "rowspan"], th: ["colspan", "rowspan"] };
  const tags = new Set("p br div span b strong i em u s strike del ins sub sup mark small code pre kbd blockquote hr h1 h2 h3 h4 h5 h6 ul ol li table thead tbody tr th td a img".split(" "));
  for (const el of Array.from(holder.querySelectorAll("*"))) {
    const tag = el.localName;
    if (!tags.has(tag) || el.namespaceURI !== "http://www.w3.org/1999/xhtml") found.push(`element ${el.tagName}`);
    for (const attr of Array.from(el.attributes)) {
      if (!(allowed[tag] ?? []).includes(attr.name)) found.push(`attribute ${attr.name} on ${tag}`);
      if (/<\/?[a-z]/i.test(attr.value)) found.push(`markup in ${attr.name}`);
      if ((attr.name === "href" || attr.name === "src") && !/^(https?:|mailto:|tel:|data:image\/)/i.test(attr.value)) found.push(`address ${attr.value}`);
    }
  }
  return found;
}
