// The pieces every settings page is made of: one row per setting, saved
// through its command when the user changes it, and the states of a page
// whose data or commands are not there.
import { useEffect, useState, type ReactNode } from "react";
import { request, type Answer, type AnswerOf, type ArgList, type ArgsOf, type CommandName, type TypedCommand, type UntypedCommand } from "../bridge/bridge";
import type { Config } from "./configStore";
import { useT } from "../i18n/i18n";
import { useGlobal } from "./GlobalConfig";
import { AnswerState, NotAvailable, Spinner } from "../components/States";
import { hotkeyFromEvent, hotkeyLabel, storedHotkey } from "./hotkeyText";
import { storedTriggerKey, triggerKeyLabel } from "./triggerKeyText";

/**
 * "secret": a token or password; the stored one is never shown, a typed one replaces it.
 * "hotkey": a shortcut, shown and typed as the desktop names keys ("Ctrl+Alt+K"), or recorded by pressing it.
 * "keys": a list of trigger or tab-stop keys, shown and typed as words ("Space, Tab").
 */
export type FieldKind = "switch" | "text" | "number" | "select" | "list" | "secret" | "hotkey" | "keys";

export interface FieldSpec {
  /** The key of the record the value is read from. */
  key: string;
  /** Translation key of the row's label. */
  label: string;
  kind: FieldKind;
  options?: readonly { value: string; label: string }[];
  min?: number;
  max?: number;
}

/**
 * How a setting of the settings record is written: "set_config" writes the
 * whole record with the changed key; any other command takes the value as
 * its argument `arg` (by default the key's name).
 */
export type ConfigField = FieldSpec & { key: keyof Config } & {
  [C in CommandName]: { command: C; arg?: keyof ArgsOf<C> & string };
}[CommandName];

/** Why the last change did not take, or null when it did. */
export type Status = { kind: "not-available"; command: string } | { kind: "error"; message: string } | null;

/** Shown under a control whose last change did not take. */
export function StatusNote({ status }: { status: Status }) {
  if (status?.kind === "not-available") return <NotAvailable command={status.command} />;
  if (status?.kind === "error") {
    return (
      <p className="tvl-setting-error" role="alert">
        {status.message}
      </p>
    );
  }
  return null;
}

/**
 * The saves of setting rows still on their way. A row saves when it loses
 * the keyboard, which a click on a button beside it does: an action that
 * reads the settings waits for them, so it acts on what was just typed.
 */
const savesInFlight = new Set<Promise<unknown>>();

export async function savesSettled(): Promise<void> {
  while (savesInFlight.size > 0) await Promise.allSettled([...savesInFlight]);
}

function shown(kind: FieldKind, value: unknown): string {
  if (kind === "secret") return "";
  if (kind === "hotkey") return hotkeyLabel(value);
  if (kind === "list") return Array.isArray(value) ? value.join(", ") : "";
  if (kind === "keys") return Array.isArray(value) ? value.map((key) => triggerKeyLabel(String(key))).join(", ") : "";
  if (value === undefined || value === null) return "";
  return String(value);
}

function parsed(field: FieldSpec, text: string, stored: unknown): { value: unknown } | { invalid: string; vars?: Record<string, string> } {
  if (field.kind === "number") {
    const number = Number(text);
    if (text.trim() === "" || !Number.isFinite(number)) return { invalid: "settings.form.notANumber" };
    if ((field.min !== undefined && number < field.min) || (field.max !== undefined && number > field.max)) {
      return { invalid: "settings.form.outOfRange" };
    }
    return { value: number };
  }
  if (field.kind === "hotkey") {
    const stored = storedHotkey(text);
    return stored === null ? { invalid: "settings.hotkey.unreadable" } : { value: stored };
  }
  if (field.kind === "keys") {
    const keys: string[] = [];
    for (const part of text.split(",")) {
      if (part.trim() === "") continue;
      // A name this page does not know stays when it was stored already.
      const key = storedTriggerKey(part) ?? (Array.isArray(stored) && stored.includes(part.trim()) ? part.trim() : null);
      if (key === null) return { invalid: "settings.form.notAKey", vars: { key: part.trim() } };
      if (!keys.includes(key)) keys.push(key);
    }
    return { value: keys };
  }
  if (field.kind === "list") {
    return {
      value: text
        .split(",")
        .map((part) => part.trim())
        .filter((part) => part !== ""),
    };
  }
  return { value: text };
}

/**
 * One setting: the control and, under it, why the last change did not
 * take. Text and numbers are saved when the field is left or Enter is
 * pressed; switches and choices at once. A refused change leaves the
 * stored value shown.
 */
export function SettingRow({
  field,
  value,
  save,
  note,
  hint,
}: {
  field: FieldSpec;
  value: unknown;
  save: (value: unknown) => Promise<Answer<unknown>>;
  /** What the back end says of the stored value (a hot key it could not take), shown until a change takes. */
  note?: string;
  /** What a change does, read before it is made. */
  hint?: string;
}) {
  const t = useT();
  const [draft, setDraft] = useState(() => shown(field.kind, value));
  const [status, setStatus] = useState<Status>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => setDraft(shown(field.kind, value)), [field.kind, value]);

  const commit = async (next: unknown) => {
    setBusy(true);
    const saving = save(next);
    savesInFlight.add(saving);
    const answer = await saving.finally(() => savesInFlight.delete(saving));
    setBusy(false);
    if (answer.kind === "ok") {
      setStatus(null);
      // A token taken is not kept in the page.
      if (field.kind === "secret") setDraft("");
      return;
    }
    setStatus(answer.kind === "not-available" ? answer : { kind: "error", message: answer.message });
    setDraft(shown(field.kind, value));
  };
  const commitDraft = () => {
    if (draft === shown(field.kind, value)) return;
    if (field.kind === "secret" && draft.trim() === "") return;
    const result = parsed(field, draft, value);
    if ("invalid" in result) {
      setStatus({ kind: "error", message: t(result.invalid, result.vars) });
      return;
    }
    void commit(result.value);
  };

  const id = `setting-${field.key}`;
  const label = t(field.label);
  let control: ReactNode;
  if (field.kind === "switch") {
    control = (
      <input id={id} type="checkbox" role="switch" checked={value === true} disabled={busy} onChange={(e) => void commit(e.target.checked)} />
    );
  } else if (field.kind === "select") {
    control = (
      <select id={id} value={draft} disabled={busy} onChange={(e) => void commit(e.target.value)}>
        {!field.options?.some((o) => o.value === draft) && <option value={draft}>{draft}</option>}
        {field.options?.map((o) => (
          <option key={o.value} value={o.value}>
            {t(o.label)}
          </option>
        ))}
      </select>
    );
  } else {
    control = (
      <input
        id={id}
        type={field.kind === "number" ? "number" : field.kind === "secret" ? "password" : "text"}
        autoComplete={field.kind === "secret" ? "off" : undefined}
        placeholder={
          field.kind === "secret" && typeof value === "string" && value !== ""
            ? t("settings.form.secretKept")
            : field.kind === "hotkey"
              ? t("settings.hotkey.none")
              : undefined
        }
        value={draft}
        min={field.min}
        max={field.max}
        disabled={busy}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={commitDraft}
        onKeyDown={(e) => {
          if (field.kind === "hotkey") {
            // Pressed rather than typed: the keys themselves are the hot key.
            const recorded = hotkeyFromEvent(e.nativeEvent);
            if (recorded !== null) {
              e.preventDefault();
              setDraft(hotkeyLabel(recorded));
              void commit(recorded);
              return;
            }
          }
          if (e.key === "Enter") commitDraft();
        }}
      />
    );
  }
  return (
    <div className="tvl-setting" data-setting={field.key}>
      <label htmlFor={id}>{label}</label>
      {control}
      {hint && <p className="tvl-setting-hint">{hint}</p>}
      <StatusNote status={status ?? (note ? { kind: "error", message: note } : null)} />
    </div>
  );
}

/** One row per field, each saved on its own. */
function Rows<F extends FieldSpec>({
  fields,
  valueOf,
  save,
  notes,
  hints,
}: {
  fields: readonly F[];
  valueOf: (field: F) => unknown;
  save: (field: F, value: unknown) => Promise<Answer<unknown>>;
  notes?: Readonly<Record<string, string>>;
  hints?: Readonly<Record<string, string>>;
}) {
  return fields.map((field) => (
    <SettingRow
      key={field.key}
      field={field}
      value={valueOf(field)}
      save={(value) => save(field, value)}
      note={notes?.[field.key]}
      hint={hints?.[field.key]}
    />
  ));
}

/** Writes one setting of the settings record and reloads the record. */
export async function writeConfigField(
  config: Config,
  field: ConfigField,
  value: unknown,
  reload: () => Promise<unknown>,
): Promise<Answer<unknown>> {
  // The row's kind makes the value of the setting's type.
  const answer =
    field.command === "set_config"
      ? await request("set_config", { config: { ...config, [field.key]: value } as Config })
      : await request(field.command, { [field.arg ?? field.key]: value } as ArgsOf<typeof field.command>);
  if (answer.kind === "ok") await reload();
  return answer;
}

/** Rows over the settings record of the window's settings store. */
export function ConfigForm({
  fields,
  children,
  onSaved,
  notes,
  hints,
}: {
  fields: readonly ConfigField[];
  children?: ReactNode;
  /** Told of each change the back end took. */
  onSaved?: (field: ConfigField, value: unknown) => void;
  /** What the back end says of a field's stored value, by the field's key. */
  notes?: Readonly<Record<string, string>>;
  /** What a change of a field does, by the field's key. */
  hints?: Readonly<Record<string, string>>;
}) {
  const { config, configLoaded, getConfig } = useGlobal();
  if (!configLoaded) return <Spinner />;
  if (!config) return <NotAvailable command="get_config" />;
  return (
    <div className="tvl-settings-form">
      <Rows
        fields={fields}
        notes={notes}
        hints={hints}
        valueOf={(field) => config[field.key]}
        save={async (field, v) => {
          const answer = await writeConfigField(config, field, v, getConfig);
          if (answer.kind === "ok") onSaved?.(field, v);
          return answer;
        }}
      />
      {children}
    </div>
  );
}

/** The value at a dotted path of a record ("save.quickSave.dir"). */
export function valueAt(record: Record<string, unknown>, path: string): unknown {
  let value: unknown = record;
  for (const part of path.split(".")) {
    if (value === null || typeof value !== "object") return undefined;
    value = (value as Record<string, unknown>)[part];
  }
  return value;
}

/** A copy of the record with the value at a dotted path replaced. */
export function withValueAt(record: Record<string, unknown>, path: string, value: unknown): Record<string, unknown> {
  const [head, ...rest] = path.split(".");
  if (head === undefined) return record;
  if (rest.length === 0) return { ...record, [head]: value };
  const inner = record[head];
  const innerRecord = inner !== null && typeof inner === "object" ? (inner as Record<string, unknown>) : {};
  return { ...record, [head]: withValueAt(innerRecord, rest.join("."), value) };
}

/** The commands that store a record of its own whole, as their argument `config`. */
type RecordWriter = { [C in CommandName]: "config" extends keyof ArgsOf<C> ? C : never }[CommandName];

/**
 * Rows over a record of its own (clipboard, capture): read with one
 * command, written whole with another as `config`, read again after each
 * change.
 */
export function RecordForm({
  read,
  write,
  fields,
  children,
}: {
  read: TypedCommand;
  write: RecordWriter;
  fields: readonly FieldSpec[];
  /** More controls over the record; `reload` reads it again after they write it. */
  children?: (record: Record<string, unknown>, reload: () => void) => ReactNode;
}) {
  const [loaded, reload] = useAnswer(read);
  if (loaded?.kind !== "ok") return <AnswerState answer={loaded} onRetry={reload} />;
  // Walked by the fields' dotted paths.
  const record = loaded.value as Record<string, unknown>;
  return (
    <div className="tvl-settings-form">
      <Rows
        fields={fields}
        valueOf={(field) => valueAt(record, field.key)}
        save={async (field, value) => {
          // The record as read, with the one value the row's kind makes of its type.
          const answer = await request(write, { config: withValueAt(record, field.key, value) } as ArgsOf<RecordWriter>);
          if (answer.kind === "ok") reload();
          return answer;
        }}
      />
      {children?.(record, reload)}
    </div>
  );
}

interface ListEntry {
  id?: string;
  name?: string;
  [field: string]: unknown;
}

/**
 * One switch per entry of a list in the settings record (runtimes, skills),
 * flipping one flag of that entry where it stands; the whole list is
 * written back with `set_config`.
 */
export function ListSwitches({
  listKey,
  flag,
  flagDefault,
  empty,
}: {
  listKey: keyof Config;
  flag: string;
  flagDefault: boolean;
  empty: string;
}) {
  const t = useT();
  const { config, configLoaded, getConfig } = useGlobal();
  if (!configLoaded) return <Spinner />;
  if (!config) return <NotAvailable command="get_config" />;
  const entries = Array.isArray(config[listKey]) ? (config[listKey] as ListEntry[]) : [];
  if (entries.length === 0) return <p className="tvl-empty">{t(empty)}</p>;
  return (
    <div className="tvl-settings-form">
      {entries.map((entry, index) => (
        <SettingRow
          key={entry.id ?? index}
          field={{ key: `${listKey}-${entry.id ?? index}`, label: entry.name ?? (typeof entry.label === "string" ? entry.label : undefined) ?? entry.id ?? String(index + 1), kind: "switch" }}
          value={typeof entry[flag] === "boolean" ? entry[flag] : flagDefault}
          save={async (on) => {
            const changed = entries.map((e, i) => (i === index ? { ...e, [flag]: on } : e));
            const answer = await request("set_config", { config: { ...config, [listKey]: changed } as Config });
            if (answer.kind === "ok") await getConfig();
            return answer;
          }}
        />
      ))}
    </div>
  );
}

/** Loads one command's answer for a page; `reload` asks again. */
export function useAnswer<C extends TypedCommand>(command: C, ...args: ArgList<C>): [Answer<AnswerOf<C>> | null, () => void];
export function useAnswer<T, C extends UntypedCommand = UntypedCommand>(command: C, ...args: ArgList<C>): [Answer<T> | null, () => void];
export function useAnswer(command: CommandName, args?: object): [Answer<unknown> | null, () => void] {
  const [answer, setAnswer] = useState<Answer<unknown> | null>(null);
  const [round, setRound] = useState(0);
  const key = JSON.stringify(args ?? {});
  useEffect(() => {
    let live = true;
    void request(command, JSON.parse(key) as ArgsOf<CommandName>).then((a) => live && setAnswer(a));
    return () => {
      live = false;
    };
  }, [command, key, round]);
  return [answer, () => setRound((r) => r + 1)];
}

/** A button that runs a command and shows what came of it. */
export function ActionButton<C extends CommandName>({
  label,
  command,
  args,
  confirm,
  done,
  onDone,
  shows,
}: {
  label: string;
  command: C;
  args?: ArgsOf<C>;
  /** Translation key of a second click's label: the action asks once. */
  confirm?: string;
  /** Translation key of the text shown after it ran. */
  done?: string;
  /** Told of the answer when the command ran. */
  onDone?: (value: unknown) => void;
  /** The text of the answer to show after it ran, in place of `done`. */
  shows?: (value: unknown) => string;
}) {
  const t = useT();
  const [asking, setAsking] = useState(false);
  const [answer, setAnswer] = useState<Answer<unknown> | null>(null);
  const run = async () => {
    if (confirm && !asking) {
      setAsking(true);
      return;
    }
    setAsking(false);
    const answer = await request(command, ...([args] as ArgList<C>));
    setAnswer(answer);
    if (answer.kind === "ok") onDone?.(answer.value);
  };
  return (
    <div className="tvl-setting-action">
      <button type="button" onClick={() => void run()}>
        {asking && confirm ? t(confirm) : t(label)}
      </button>
      {answer?.kind === "ok" && shows && <output className="tvl-setting-answer">{shows(answer.value)}</output>}
      {answer?.kind === "ok" && !shows && done && <p role="status">{t(done)}</p>}
      {answer && answer.kind !== "ok" && <AnswerState answer={answer} />}
    </div>
  );
}
