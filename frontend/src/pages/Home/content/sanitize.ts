// Rich-text content is HTML that came from anywhere: typed here, pasted from
// a web page, synced, imported from a share pack. The main window can call
// every command, so markup is kept only from a short list of formatting
// elements and attributes; scripts, event handlers, styles, frames, forms
// and links to anything but web, mail and phone addresses never reach the
// editor or the store.

/** Elements kept with their allowed attributes. */
const KEPT: Record<string, readonly string[]> = {
  p: [], br: [], div: [], span: [], b: [], strong: [], i: [], em: [], u: [], s: [], strike: [], del: [], ins: [],
  sub: [], sup: [], mark: [], small: [], code: [], pre: [], kbd: [], blockquote: [], hr: [],
  h1: [], h2: [], h3: [], h4: [], h5: [], h6: [], ul: [], ol: ["start"], li: [],
  table: [], thead: [], tbody: [], tr: [], th: ["colspan", "rowspan"], td: ["colspan", "rowspan"],
  a: ["href", "title"], img: ["src", "alt", "title", "width", "height"],
};

/** Elements dropped with everything inside them. */
const DROPPED = new Set([
  "script", "style", "template", "noscript", "iframe", "frame", "frameset", "object", "embed", "applet",
  "svg", "math", "form", "input", "button", "select", "textarea", "option", "link", "meta", "base", "head", "title",
  "audio", "video", "source", "track", "canvas", "portal",
]);

const LINK = /^(https?:|mailto:|tel:)/i;
const IMAGE = /^(https?:|data:image\/(png|jpe?g|gif|webp|bmp);base64,)/i;
const NUMBER = /^\d{1,5}$/;

/** Whether a link address is one the editor keeps (web, mail or phone). */
export function safeLink(href: string): boolean {
  return LINK.test(href.trim());
}

function allowedValue(tag: string, name: string, value: string): boolean {
  const trimmed = value.trim();
  if (name === "href") return LINK.test(trimmed);
  if (name === "src") return IMAGE.test(trimmed);
  if (name === "width" || name === "height" || name === "colspan" || name === "rowspan" || (tag === "ol" && name === "start")) {
    return NUMBER.test(trimmed);
  }
  return true;
}

function copyInto(source: Node, target: Node, doc: Document): void {
  for (const child of Array.from(source.childNodes)) {
    if (child.nodeType === Node.TEXT_NODE) {
      target.appendChild(doc.createTextNode(child.textContent ?? ""));
      continue;
    }
    if (child.nodeType !== Node.ELEMENT_NODE) continue; // comments, processing instructions
    const element = child as Element;
    const tag = element.localName.toLowerCase();
    if (DROPPED.has(tag) || element.namespaceURI !== "http://www.w3.org/1999/xhtml") continue;
    const allowed = KEPT[tag];
    if (allowed === undefined) {
      // An unknown wrapper (font, section, custom elements) gives up only itself.
      copyInto(element, target, doc);
      continue;
    }
    const clean = doc.createElement(tag);
    for (const name of allowed) {
      const value = element.getAttribute(name);
      if (value !== null && allowedValue(tag, name, value)) clean.setAttribute(name, value.trim());
    }
    if (tag === "a" && clean.hasAttribute("href")) clean.setAttribute("rel", "noopener noreferrer");
    copyInto(element, clean, doc);
    target.appendChild(clean);
  }
}

/**
 * The HTML with only the allowed markup left. It is parsed into an inert
 * document (nothing in it loads or runs) and rebuilt element by element, so
 * what comes out holds nothing the list does not name.
 */
export function cleanHtml(html: string): string {
  const parsed = new DOMParser().parseFromString(html, "text/html");
  const out = document.implementation.createHTMLDocument("");
  const holder = out.createElement("div");
  copyInto(parsed.body, holder, out);
  return holder.innerHTML;
}
