// The fill-in form's logic: the fields a request asks for, their first
// values, dictated text, keys, and the variables sent back on submit.
import { invoke, listen, NotAvailableError, type Unlisten } from "../bridge/bridge";
import type { FillInVariable as SentVariable } from "../bridge/commands";

export type FieldKind = "text" | "area" | "note" | "check" | "menu" | "switch" | "datePicker";
export const FIELD_KINDS: readonly FieldKind[] = ["text", "area", "note", "check", "menu", "switch", "datePicker"];

/** A token of the snippet as the back end sends it (the fields the form reads). */
export interface FillInVariable {
  name: string;
  varType: string;
  default?: string | null;
  value?: string | null;
  isCheck?: boolean | null;
  options?: string[] | null;
  format?: string | null;
  info?: string | null;
  [other: string]: unknown;
}

export interface FillInRequest {
  requestId: string;
  variables: FillInVariable[];
  content: string;
  env: string;
  copyOnly?: boolean;
}

export type Field =
  | { kind: "text" | "area" | "note"; name: string; text: string }
  | { kind: "menu" | "switch"; name: string; choice: string; options: string[] }
  | { kind: "check"; name: string; checked: boolean; label: string }
  | { kind: "datePicker"; name: string; date: Date; format: string };

const isKind = (varType: string): varType is FieldKind => (FIELD_KINDS as readonly string[]).includes(varType);

/** An ISO 8601 time, or null for anything else (an empty text, a date in another notation). */
export function parseIsoTime(text: string | null | undefined): Date | null {
  if (!text) return null;
  if (!/^\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:?\d{2})?)?$/.test(text.trim())) return null;
  const date = new Date(text.trim());
  return Number.isNaN(date.getTime()) ? null : date;
}

export const DEFAULT_DATE_FORMAT = "YYYY-MM-DD";

/**
 * The form's fields in template order, one per name and kind (same-named
 * tokens of one kind share their value), each with its first value.
 */
export function fieldsOf(variables: readonly FillInVariable[], now: Date = new Date()): Field[] {
  const fields: Field[] = [];
  const seen = new Set<string>();
  for (const v of variables) {
    if (!isKind(v.varType) || seen.has(`${v.varType}\u0000${v.name}`)) continue;
    seen.add(`${v.varType}\u0000${v.name}`);
    const initial = v.default ?? "";
    switch (v.varType) {
      case "text":
      case "area":
      case "note":
        fields.push({ kind: v.varType, name: v.name, text: initial });
        break;
      case "menu":
      case "switch": {
        const options = v.options ?? [];
        fields.push({ kind: v.varType, name: v.name, options, choice: initial !== "" ? initial : (options[0] ?? "") });
        break;
      }
      case "check":
        fields.push({ kind: "check", name: v.name, checked: v.isCheck === true, label: initial });
        break;
      case "datePicker":
        fields.push({
          kind: "datePicker",
          name: v.name,
          date: parseIsoTime(v.default) ?? parseIsoTime(v.value) ?? new Date(now.getTime()),
          format: v.format || DEFAULT_DATE_FORMAT,
        });
        break;
    }
  }
  return fields;
}

const DICTATION_KINDS = new Set(["text", "area", "note"]);

/**
 * Dictated text goes to the first empty text, area or note field (the first
 * such field when none is empty). Without such a field nothing changes.
 */
export function appendDictation(fields: readonly Field[], dictated: string): Field[] {
  const writable = fields.filter((f): f is Extract<Field, { text: string }> => DICTATION_KINDS.has(f.kind));
  const target = writable.find((f) => f.text === "") ?? writable[0];
  if (!target || dictated === "") return [...fields];
  return fields.map((f) => (f === target ? { ...target, text: target.text + dictated } : f));
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");
const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
const DAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

/** Formats a date with the tokens date formats use (YYYY, MM, DD, HH, mm, ss, A…); "[text]" is literal. */
export function formatDate(date: Date, format: string): string {
  const h12 = date.getHours() % 12 === 0 ? 12 : date.getHours() % 12;
  const tokens: Record<string, () => string> = {
    YYYY: () => pad(date.getFullYear(), 4),
    YY: () => pad(date.getFullYear() % 100),
    MMMM: () => MONTHS[date.getMonth()]!,
    MMM: () => MONTHS[date.getMonth()]!.slice(0, 3),
    MM: () => pad(date.getMonth() + 1),
    M: () => String(date.getMonth() + 1),
    dddd: () => DAYS[date.getDay()]!,
    ddd: () => DAYS[date.getDay()]!.slice(0, 3),
    DD: () => pad(date.getDate()),
    D: () => String(date.getDate()),
    HH: () => pad(date.getHours()),
    H: () => String(date.getHours()),
    hh: () => pad(h12),
    h: () => String(h12),
    mm: () => pad(date.getMinutes()),
    m: () => String(date.getMinutes()),
    ss: () => pad(date.getSeconds()),
    s: () => String(date.getSeconds()),
    A: () => (date.getHours() < 12 ? "AM" : "PM"),
    a: () => (date.getHours() < 12 ? "am" : "pm"),
  };
  return format.replace(/\[([^\]]*)\]|YYYY|YY|MMMM|MMM|MM|M|dddd|ddd|DD|D|HH|H|hh|h|mm|m|ss|s|A|a/g, (token, literal?: string) =>
    literal !== undefined ? literal : tokens[token]!(),
  );
}

/** The variables sent back: every token with the value of its field. */
export function submittedVariables(variables: readonly FillInVariable[], fields: readonly Field[]): FillInVariable[] {
  const byKey = new Map(fields.map((f) => [`${f.kind}\u0000${f.name}`, f]));
  return variables.map((v) => {
    const field = byKey.get(`${v.varType}\u0000${v.name}`);
    if (!field) return { ...v };
    switch (field.kind) {
      case "text":
      case "area":
      case "note":
        return { ...v, value: field.text };
      case "menu":
      case "switch":
        return { ...v, value: field.choice };
      case "check":
        return { ...v, isCheck: field.checked };
      case "datePicker":
        return { ...v, value: formatDate(field.date, field.format) };
    }
  });
}

/**
 * The snippet as it would be inserted with the values entered so far: each
 * token the form asks for, as written in the template, becomes its value,
 * and a date token today's date in its format (the back end writes it the
 * same way when the snippet goes out). Tokens the form does not ask for (the
 * clipboard, switch blocks) are left for the back end and shown as written.
 */
export function renderPreview(
  content: string,
  variables: readonly FillInVariable[],
  fields: readonly Field[],
  now: Date = new Date(),
): string {
  const values = new Map<string, string>();
  for (const v of variables) {
    if (v.varType !== "date" || typeof v.raw !== "string" || v.raw === "") continue;
    values.set(v.raw, v.value ?? v.default ?? formatDate(now, v.format || DEFAULT_DATE_FORMAT));
  }
  for (const v of submittedVariables(variables, fields)) {
    if (typeof v.raw !== "string" || v.raw === "" || !isKind(v.varType) || v.varType === "switch") continue;
    if (v.varType === "check") values.set(v.raw, v.isCheck ? (v.default ?? "") : "");
    else values.set(v.raw, v.value ?? "");
  }
  if (values.size === 0) return content;
  // Longest first, so a token that contains another is replaced whole.
  const raws = [...values.keys()].sort((a, b) => b.length - a.length);
  const pattern = new RegExp(raws.map((r) => r.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join("|"), "g");
  return content.replace(pattern, (raw) => values.get(raw) ?? raw);
}

export type FormKey = "submit" | "cancel" | null;

/** Command or Control with Enter submits; Escape cancels. */
export function formKey(event: { key: string; ctrlKey?: boolean; metaKey?: boolean }): FormKey {
  if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) return "submit";
  if (event.key === "Escape") return "cancel";
  return null;
}

/** Languages whose rendered content the form can run for a preview of the output. */
export const RUNNABLE_LANGUAGES = ["shell", "applescript", "js", "python", "powershell"];

export function canRun(env: string, customRuntimes: readonly { name?: string; id?: string }[]): boolean {
  return RUNNABLE_LANGUAGES.includes(env) || customRuntimes.some((r) => r.name === env || r.id === env);
}

export interface FillInState {
  request: FillInRequest | null;
  fields: Field[];
  /** The pin: the window stays open when it loses focus. */
  stayOpen: boolean;
  output: string | null;
  error: string | null;
  /** The command this build has no body for, when the form cannot work at all. */
  unavailable: string | null;
  /** The run button's command is not in this build. */
  runUnavailable: string | null;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/**
 * The fill-in page without its markup: subscribes before announcing that it
 * is ready (the back end holds the request until then), answers with the
 * commands, and is cleared after every submit or cancel.
 */
export class FillInController {
  state: FillInState = {
    request: null,
    fields: [],
    stayOpen: true,
    output: null,
    error: null,
    unavailable: null,
    runUnavailable: null,
  };
  private readonly onChange: (state: FillInState) => void;
  private readonly now: () => Date;

  constructor(onChange: (state: FillInState) => void = () => {}, now: () => Date = () => new Date()) {
    this.onChange = onChange;
    this.now = now;
  }

  start(stayOpenSetting: boolean | null | undefined): Unlisten {
    this.set({ stayOpen: stayOpenSetting ?? true });
    const stops = [
      listen<FillInRequest>("fillin-request", (r) => this.open({ ...r, copyOnly: false })),
      listen<FillInRequest>("fillin-request-copy-only", (r) => this.open({ ...r, copyOnly: true })),
      listen<{ text?: string }>("voice:fillin-text", (p) => this.dictated(p?.text ?? "")),
    ];
    // The back end sends the request it holds as soon as it hears this: only
    // once every subscription holds.
    void Promise.all(stops.map((s) => s.ready))
      .then(() => invoke("fillin_window_ready"))
      .catch((error) => {
        console.error("[FillIn] Failed to notify ready:", messageOf(error));
        if (error instanceof NotAvailableError) this.set({ unavailable: error.command });
      });
    return () => stops.forEach((stop) => stop());
  }

  /**
   * The form is on screen with its first field focused: what the user typed
   * on after the abbreviation, held until now, is typed into it.
   */
  shown(requestId: string) {
    void invoke("fillin_form_shown", { requestId }).catch((error) =>
      console.warn("[FillIn] Could not say the form is shown:", messageOf(error)),
    );
  }

  /** The pin's state from the settings, once they have loaded. */
  configure(stayOpenSetting: boolean | null | undefined) {
    this.set({ stayOpen: stayOpenSetting ?? true });
  }

  private set(next: Partial<FillInState>) {
    this.state = { ...this.state, ...next };
    this.onChange(this.state);
  }

  open(request: FillInRequest) {
    const variables = Array.isArray(request.variables) ? request.variables : [];
    this.set({ request: { ...request, variables }, fields: fieldsOf(variables, this.now()), output: null, error: null, runUnavailable: null });
  }

  update(name: string, kind: FieldKind, change: Partial<Field>) {
    this.set({
      fields: this.state.fields.map((f) => (f.name === name && f.kind === kind ? ({ ...f, ...change } as Field) : f)),
    });
  }

  dictated(text: string) {
    this.set({ fields: appendDictation(this.state.fields, text) });
  }

  private clear() {
    this.set({ request: null, fields: [], output: null, error: null, runUnavailable: null });
  }

  async submit(): Promise<void> {
    const request = this.state.request;
    if (!request) return;
    const command = request.copyOnly ? "submit_fillin_copy_only" : "submit_fillin";
    try {
      // The request's variables as the back end sent them, with their values.
      const variables = submittedVariables(request.variables, this.state.fields) as SentVariable[];
      await invoke(command, { requestId: request.requestId, variables });
      this.clear();
    } catch (error) {
      console.error("[FillIn] Submit error:", messageOf(error));
      this.set({ error: messageOf(error) });
    }
  }

  async cancel(): Promise<void> {
    const request = this.state.request;
    if (!request) {
      await invoke("plugin:window|hide").catch((error) => console.warn("[FillIn] Hide failed:", messageOf(error)));
      return;
    }
    try {
      await invoke("cancel_fillin", { requestId: request.requestId });
      this.clear();
    } catch (error) {
      console.error("[FillIn] Cancel error:", messageOf(error));
      this.set({ error: messageOf(error) });
    }
  }

  /** Switches the pin; a refusal puts it back. */
  async togglePin(): Promise<void> {
    const previous = this.state.stayOpen;
    this.set({ stayOpen: !previous });
    try {
      await invoke("set_fillin_stay_open_on_blur", { enable: !previous });
    } catch (error) {
      console.warn("[FillIn] Pin failed:", messageOf(error));
      this.set({ stayOpen: previous });
    }
  }

  /** Runs the rendered content of a code snippet; a failure shows its text in place of the output. */
  async runCode(content: string, customRuntimes: unknown[]): Promise<void> {
    const request = this.state.request;
    if (!request) return;
    try {
      const output = await invoke<unknown>("plugin:code|run_code", { env: request.env, content, customRuntimes });
      this.set({ output: typeof output === "string" ? output : JSON.stringify(output), error: null, runUnavailable: null });
    } catch (error) {
      if (error instanceof NotAvailableError) this.set({ output: null, runUnavailable: error.command });
      else this.set({ output: messageOf(error) });
    }
  }
}
