// Rich-text content is HTML that came from anywhere: typed here, pasted from
// a web page, synced, imported from a share pack; so is a package's read-me
// once its Markdown is rendered. The main window can call
// every command, so markup is kept only from a short list of formatting
// elements and attributes; scripts, event handlers, styles, frames, forms
// and links to anything but web, mail and phone addresses never reach the
// editor or the store.
import DOMPurify, { type Config, type DOMPurify as Purifier } from "dompurify";

/** Elements kept with their allowed attributes. */
const KEPT: Record<string, readonly string[]> = {
  p: [], br: [], div: [], span: [], b: [], strong: [], i: [], em: [], u: [], s: [], strike: [], del: [], ins: [],
  sub: [], sup: [], mark: [], small: [], code: [], pre: [], kbd: [], blockquote: [], hr: [],
  h1: [], h2: [], h3: [], h4: [], h5: [], h6: [], ul: [], ol: ["start"], li: [],
  table: [], thead: [], tbody: [], tr: [], th: ["colspan", "rowspan"], td: ["colspan", "rowspan"],
  a: ["href", "title"], img: ["src", "alt", "title", "width", "height"],
};

/**
 * Elements dropped with everything inside them. Any other element outside the
 * list (font, section, custom elements) gives up only itself, its text stays.
 */
const DROPPED = [
  "script", "style", "template", "noscript", "iframe", "frame", "frameset", "object", "embed", "applet",
  "svg", "math", "form", "input", "button", "select", "textarea", "option", "link", "meta", "base", "head", "title",
  "audio", "video", "source", "track", "canvas", "portal",
];

const LINK = /^(https?:|mailto:|tel:)/i;
const IMAGE = /^(https?:|data:image\/(png|jpe?g|gif|webp|bmp);base64,)/i;
const NUMBER = /^\d{1,5}$/;

/** Whether a link address is one the editor keeps (web, mail or phone). */
export function safeLink(href: string): boolean {
  return LINK.test(href.trim());
}

function allowedValue(tag: string, name: string, value: string): boolean {
  if (!(KEPT[tag] ?? []).includes(name)) return false;
  if (name === "href") return LINK.test(value);
  if (name === "src") return IMAGE.test(value);
  if (name === "width" || name === "height" || name === "colspan" || name === "rowspan" || name === "start") return NUMBER.test(value);
  return true;
}

const POLICY: Config = {
  ALLOWED_TAGS: Object.keys(KEPT),
  ALLOWED_ATTR: [...new Set(Object.values(KEPT).flat())],
  // The library's own list of elements whose content goes with them (the
  // parts of svg and math that re-parse as HTML among them) stays in force.
  ADD_FORBID_CONTENTS: DROPPED,
  ALLOWED_NAMESPACES: ["http://www.w3.org/1999/xhtml"],
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
};

function purifier(): Purifier {
  const purify = DOMPurify(window);
  // The allow-list is per element (a start only on ol, spans only on cells)
  // and per value (numbers, the kinds of address); the library's lists are
  // flat, so each attribute is held to the element's own list here.
  purify.addHook("uponSanitizeAttribute", (node, data) => {
    if (!allowedValue(node.nodeName.toLowerCase(), data.attrName, data.attrValue.trim())) data.keepAttr = false;
  });
  purify.addHook("afterSanitizeAttributes", (node) => {
    if (node.nodeName.toLowerCase() === "a" && node.hasAttribute("href")) node.setAttribute("rel", "noopener noreferrer");
  });
  return purify;
}

let shared: Purifier | null = null;

/**
 * The HTML with only the allowed markup left. It is parsed into an inert
 * document (nothing in it loads or runs) and what the list does not name is
 * taken out before it is written back as text.
 */
export function cleanHtml(html: string): string {
  shared ??= purifier();
  return shared.sanitize(html, POLICY);
}
