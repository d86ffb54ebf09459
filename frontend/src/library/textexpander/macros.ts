// Conversion of the other expander's macros ("%Y", "%filltext:name=x%",
// "%@+1D%d"...) into our own fill-in tokens. The steps run in a fixed order
// because later ones rely on what earlier ones rewrote: doubled percent signs
// first, dates last, then whatever still looks like a macro is reported.

/** Date codes in the order they are tried, so the two-character ones win. */
export const DATE_CODES: readonly (readonly [string, string])[] = [
  ["1m", "M"],
  ["1H", "H"],
  ["1I", "h"],
  ["1M", "m"],
  ["1S", "s"],
  ["Y", "YYYY"],
  ["y", "YY"],
  ["B", "MMMM"],
  ["b", "MMM"],
  ["m", "MM"],
  ["A", "dddd"],
  ["a", "ddd"],
  ["d", "DD"],
  ["e", "D"],
  ["H", "HH"],
  ["I", "hh"],
  ["M", "mm"],
  ["S", "ss"],
  ["p", "A"],
];

const MACRO_START = /^(?:[@|\\+\-<>^]|fill|snippet|clipboard|date|key|clavier|cv|c|s:|1[mHIMS]|[YyBbmAadeHIMSp])/;

/** Whether the "%" at `i` begins one of the other expander's macros. */
function startsMacro(text: string, i: number): boolean {
  return text[i] === "%" && MACRO_START.test(text.slice(i + 1, i + 12));
}

/** Attribute values and names in our tokens: "%" and "&" would end them early. */
export const escapeValue = (value: string) => value.replace(/%/g, "%25").replace(/&/g, "%26");

const isLetter = (c: string | undefined) => c !== undefined && /[A-Za-z]/.test(c);
const isAlnum = (c: string | undefined) => c !== undefined && /[A-Za-z0-9]/.test(c);

/** A character the text does not hold, to stand for literal percent signs while converting. */
function freeMarker(text: string): string {
  for (let code = 0xe000; ; code++) {
    const c = String.fromCharCode(code);
    if (!text.includes(c)) return c;
  }
}

/**
 * "%%" before a macro is the end of one macro and the start of the next (or a
 * literal sign the macro follows): both stay. Any other "%%" is a literal
 * percent sign, kept out of the later steps' sight behind `literal`.
 */
function doubledPercents(text: string, literal: string): string {
  let out = "";
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "%" && text[i + 1] === "%" && !startsMacro(text, i + 1)) {
      out += literal;
      i++;
    } else {
      out += text[i];
    }
  }
  return out;
}

/** Splits "a=b:c" parameters: key=value parts (key without blanks) and bare parts. */
function parameters(text: string): { key?: string; value: string }[] {
  return text.split(":").map((part) => {
    const match = /^([^\s=]+)=([\s\S]*)$/.exec(part);
    return match ? { key: match[1]!, value: match[2]! } : { value: part };
  });
}

const FIELD_WORDS = /%(filldatepicker|fillpopup|filltext|fillarea|fillnote|fillcheck|fillmenu):/g;

function fillFields(text: string): string {
  let out = "";
  let from = 0;
  for (const match of text.matchAll(FIELD_WORDS)) {
    if (match.index < from) continue;
    const open = match.index;
    const body = open + match[0].length;
    let limit = body;
    while (limit < text.length && !startsMacro(text, limit)) limit++;
    let close = -1;
    for (let k = body; k < limit; k++) {
      if (text[k] === "%" && !/^[0-9A-Fa-f]{2}/.test(text.slice(k + 1, k + 3))) close = k;
    }
    if (close < 0) continue;
    const word = match[1]!;
    const params = text.slice(body, close);
    const menu = word === "fillpopup" || word === "fillmenu";
    if (params.includes("&") || (word !== "fillpopup" && !params.includes(":") && !params.includes("="))) continue;
    const parts: string[] = [];
    for (const { key, value } of parameters(params)) {
      if (key !== undefined) parts.push(`${key === "height" ? "rows" : key}=${escapeValue(value)}`);
      else if (menu && value !== "") parts.push(`opt=${escapeValue(value)}`);
    }
    const type = word === "fillpopup" ? "fillmenu" : word;
    out += text.slice(from, open) + `%${type}${parts.length > 0 ? "&" + parts.join("&") : ""}%`;
    from = close + 1;
  }
  return out + text.slice(from);
}

function namedParameters(text: string | undefined): Map<string, string> {
  const map = new Map<string, string>();
  for (const { key, value } of parameters(text ?? "")) if (key !== undefined && !map.has(key)) map.set(key, value);
  return map;
}

const OPTIONAL_PART = /%fillpart(?::([^%]*))?%((?:(?!%fillpart[:%])[\s\S])*?)%fillpartend%/;

function optionalParts(text: string): string {
  for (let pass = 0; pass < 16; pass++) {
    const next = text.replace(new RegExp(OPTIONAL_PART.source, "g"), (_whole, params: string | undefined, body: string) => {
      const named = namedParameters(params);
      const name = escapeValue(named.get("name") || "optional");
      const on = (named.get("default") ?? "").toLowerCase() === "yes";
      if (body.includes("%")) {
        const include = `%fillcase&opt=include%${body}`;
        const omit = "%fillcase&opt=omit%";
        return `%fillswitch&name=${name}%${on ? include + omit : omit + include}%fillend%`;
      }
      return `%fillcheck&name=${name}&default=${escapeValue(body)}&isCheck=${on ? "1" : "0"}%`;
    });
    if (next === text) break;
    text = next;
  }
  return text;
}

const CONDITIONAL =
  /%fillconditional(?::([^%]*))?%((?:(?!%fillconditional[:%])[\s\S])*?)%fillconditionalend%/;
const BRANCH = /%fillbranch(?::([^%]*))?%([\s\S]*?)%fillbranchend%/g;

function conditionals(text: string): string {
  for (let pass = 0; pass < 8; pass++) {
    let count = 0;
    const next = text.replace(new RegExp(CONDITIONAL.source, "g"), (whole, params: string | undefined, body: string) => {
      const branches = Array.from(body.matchAll(BRANCH), (m, i) => ({
        name: namedParameters(m[1]).get("name") || `branch${i + 1}`,
        text: m[2]!,
      }));
      if (branches.length === 0) return whole;
      count++;
      const named = namedParameters(params);
      const index = Number(named.get("default") ?? "0");
      const chosen = branches[Number.isInteger(index) && index >= 0 ? index : 0] ?? branches[0]!;
      const name = named.get("name") || (count === 1 ? "conditional" : `conditional_${count}`);
      const cases = branches.map((b) => `%fillcase&opt=${escapeValue(b.name)}%${b.text}`).join("");
      return `%fillswitch&name=${escapeValue(name)}&default=${escapeValue(chosen.name)}%${cases}%fillend%`;
    });
    if (next === text) break;
    text = next;
  }
  return text;
}

const KEY_NAMES: Record<string, string> = { tab: "Tab", enter: "Enter", return: "Enter", esc: "Escape", escape: "Escape" };

function keys(text: string): string {
  return text.replace(/%key:(tab|enter|return|escape|esc)%/gi, (_w, key: string) => `%clavier&key=${KEY_NAMES[key.toLowerCase()]}%`);
}

interface Offset {
  y: number;
  m: number;
  d: number;
  h: number;
  min: number;
  s: number;
}
const OFFSET_UNITS: Record<string, keyof Offset> = { Y: "y", y: "y", M: "m", D: "d", d: "d", H: "h", h: "h", m: "min", s: "s" };
const OFFSET = /^%@([+-])(\d+)([YyMDdHhms])/;
const noOffset = (): Offset => ({ y: 0, m: 0, d: 0, h: 0, min: 0, s: 0 });

function offsetAttribute(offset: Offset): string {
  const { y, m, d, h, min, s } = offset;
  if (y === 0 && m === 0 && h === 0 && min === 0 && s === 0) return d === 0 ? "" : `&calc=${d}`;
  const parts = (["y", "m", "d", "h", "min", "s"] as const)
    .filter((unit) => offset[unit] !== 0)
    .map((unit) => `${offset[unit] > 0 ? "+" : ""}${offset[unit]}${unit}`);
  return `&expr=${encodeURIComponent(parts.join(""))}`;
}

const FORBIDDEN_PATTERNS = ["QQQ", "qqq", "GGGG", "yyyyy"];

/** Whether a "%date:…%" format looks like a date pattern rather than text that happens to follow. */
export function plausibleDateFormat(format: string): boolean {
  if (format === "" || /^\d+$/.test(format)) return false;
  if (FORBIDDEN_PATTERNS.some((p) => format.includes(p))) return false;
  return /^[YMDWHhmsAaEedxXLlZzSKkTtQqw/\-:.,'_ \t]+$/.test(format);
}

/** The date code at `i` ("%" then a code not followed by a letter), or null. */
function dateCodeAt(text: string, i: number): { format: string; end: number } | null {
  if (text[i] !== "%") return null;
  for (const [code, format] of DATE_CODES) {
    if (text.startsWith(code, i + 1) && !isLetter(text[i + 1 + code.length])) return { format, end: i + 1 + code.length };
  }
  return null;
}

/** A date at `i`: "%date:format%" or a run of codes with separators between them. */
function dateAt(text: string, i: number, afterOffset: boolean): { format: string; end: number } | null {
  const explicit = /^%date:([^%]*)%/.exec(text.slice(i));
  if (explicit && plausibleDateFormat(explicit[1]!)) return { format: explicit[1]!, end: i + explicit[0].length };
  if (!afterOffset && isAlnum(text[i - 1])) return null;
  const first = dateCodeAt(text, i);
  if (!first) return null;
  let format = first.format;
  let end = first.end;
  for (;;) {
    const sep = /^[-/,.: \t]*/.exec(text.slice(end))![0];
    const next = dateCodeAt(text, end + sep.length);
    if (!next) return { format, end };
    format += sep + next.format;
    end = next.end;
  }
}

function dates(text: string): string {
  let out = "";
  let shared: { offset: Offset; end: number } | null = null;
  for (let i = 0; i < text.length; ) {
    if (text[i] !== "%") {
      out += text[i++];
      continue;
    }
    let offset = noOffset();
    let pos = i;
    for (let m = OFFSET.exec(text.slice(pos)); m; m = OFFSET.exec(text.slice(pos))) {
      const amount = Number(m[2]) * (m[1] === "-" ? -1 : 1);
      if (amount === 0) offset = noOffset();
      else offset[OFFSET_UNITS[m[3]!]!] += amount;
      pos += m[0].length;
    }
    const hadOffsets = pos > i;
    const date = dateAt(text, pos, hadOffsets);
    if (!date) {
      out += text.slice(i, hadOffsets ? pos : i + 1);
      i = hadOffsets ? pos : i + 1;
      continue;
    }
    if (!hadOffsets && shared && shared.end === i) offset = shared.offset;
    out += `%date&format=${escapeValue(date.format)}${offsetAttribute(offset)}%`;
    shared = { offset, end: date.end };
    i = date.end;
  }
  return out;
}

const LEFTOVER =
  /%(?:(snippet|clipboard|fillpartend|fillpart|fillpopup|filldate|fillconditionalend|fillconditional|fillbranchend|fillbranch|key)(?![A-Za-z])|(@[+-]\d+[A-Za-z])|(date:)|(1[mHIMS]|[YyBbmAadeHIMSp])(?![A-Za-z]))/g;

/** The kinds of macros still in the text, each once, in order of appearance. */
function unconverted(text: string): string[] {
  const found = new Set<string>();
  for (const m of text.matchAll(LEFTOVER)) {
    if (m[4] !== undefined && isAlnum(text[m.index - 1])) continue;
    found.add(m[1] !== undefined ? `%${m[1]}` : m[2] !== undefined ? "%@" : m[3] !== undefined ? "%date:" : `%${m[4]}`);
  }
  return [...found];
}

export interface Conversion {
  content: string;
  unconverted: string[];
}

/** Converts one snippet text; what could not be converted is left in place and listed. */
export function convertMacros(input: string): Conversion {
  const literal = freeMarker(input);
  let text = doubledPercents(input, literal);
  text = text.replace(/%snippet:([^%\s]+)%?/g, (_w, name: string) => `%s:${name}%`);
  text = text.replace(/%\|%/g, "%c%").replace(/%\|/g, "%c%");
  text = text.replace(/%clipboard%/gi, "%cv%").replace(/%clipboard/gi, "%cv%");
  text = fillFields(text);
  text = optionalParts(text);
  text = conditionals(text);
  text = keys(text);
  text = dates(text);
  text = text.replace(/%\\/g, "");
  const left = unconverted(text);
  return { content: text.split(literal).join("%"), unconverted: left };
}
