// Lists of records kept in the settings record (AI providers, skills, image
// hosts, speech providers): each entry is added, edited in a small form and
// removed, and the whole list is written back with `set_config`. Credentials
// of an entry are typed blind: the stored one is never put in a field, and a
// field left empty keeps it.
import { useState, type ReactNode } from "react";
import type { Answer } from "../../bridge/bridge";
import { pickFolder, saveConfig } from "./api";
import { NotAvailable, Spinner } from "../../components/States";
import { useT } from "../../i18n/i18n";
import { useGlobal } from "../../settings/GlobalConfig";
import type { Config } from "../../settings/configStore";
import { StatusNote, type Status } from "../../settings/form";

export type Entry = Record<string, unknown>;

/** A text value of a record, "" for anything else. */
export const textOf = (value: unknown) => (typeof value === "string" ? value : "");

/** The entries of a list in the settings record; none when it is missing or damaged. */
export function entriesOf(config: Record<string, unknown> | null | undefined, listKey: string): Entry[] {
  const list = config?.[listKey];
  return Array.isArray(list) ? list.filter((e): e is Entry => e !== null && typeof e === "object") : [];
}

/** The choices of a setting that names one entry by id, after an optional "none". */
export function entryChoices(entries: readonly Entry[], none?: string): { value: string; label: string }[] {
  const named = entries.filter((e) => textOf(e.id) !== "").map((e) => ({ value: textOf(e.id), label: textOf(e.name) || textOf(e.id) }));
  return none === undefined ? named : [{ value: "", label: none }, ...named];
}

export interface EntryField {
  key: string;
  /** Translation key of the field's label. */
  label: string;
  kind: "text" | "secret" | "number" | "switch" | "select" | "folder";
  options?: readonly { value: string; label: string }[];
  /** Shown only for entries this accepts (a kind of host needs its own fields). */
  when?: (entry: Entry) => boolean;
}

/** A fresh id for a new entry: unique enough within one list, and readable. */
export function newEntryId(prefix: string, taken: readonly Entry[]): string {
  const ids = new Set(taken.map((e) => e.id));
  for (let n = taken.length + 1; ; n++) {
    const id = `${prefix}-${Date.now().toString(36)}-${n}`;
    if (!ids.has(id)) return id;
  }
}

type Draft = Record<string, string | boolean>;

function draftOf(entry: Entry, fields: readonly EntryField[]): Draft {
  const draft: Draft = {};
  for (const f of fields) {
    const v = entry[f.key];
    if (f.kind === "switch") draft[f.key] = v === true;
    else if (f.kind === "secret") draft[f.key] = "";
    else draft[f.key] = v === undefined || v === null ? "" : String(v);
  }
  return draft;
}

/**
 * The entry as it will be stored: the edited fields over the stored entry,
 * so keys this form does not know are kept. An empty credential keeps the
 * stored one.
 */
export function mergedEntry(stored: Entry, draft: Draft, fields: readonly EntryField[]): { entry: Entry } | { invalid: string } {
  const out: Entry = { ...stored };
  for (const f of fields) {
    if (f.when && !f.when({ ...stored, ...draft })) continue;
    const value = draft[f.key];
    if (f.kind === "switch") out[f.key] = value === true;
    else if (f.kind === "secret") {
      if (typeof value === "string" && value !== "") out[f.key] = value;
    } else if (f.kind === "number") {
      const text = String(value ?? "").trim();
      if (text === "") delete out[f.key];
      else {
        const n = Number(text);
        if (!Number.isFinite(n)) return { invalid: "settings.form.notANumber" };
        out[f.key] = n;
      }
    } else {
      // An emptied text the entry never had stays absent; one it had (a
      // name, a required field) is stored empty.
      const text = String(value ?? "");
      if (text.trim() === "" && (stored[f.key] === undefined || stored[f.key] === null)) delete out[f.key];
      else out[f.key] = text;
    }
  }
  return { entry: out };
}

function FieldControl({ field, id, draft, stored, set }: { field: EntryField; id: string; draft: Draft; stored: Entry; set: (value: string | boolean) => void }) {
  const t = useT();
  const [pick, setPick] = useState<Answer<unknown> | null>(null);
  const value = draft[field.key];
  if (field.kind === "switch") {
    return <input id={id} type="checkbox" role="switch" checked={value === true} onChange={(e) => set(e.target.checked)} />;
  }
  if (field.kind === "select") {
    return (
      <select id={id} value={String(value)} onChange={(e) => set(e.target.value)}>
        {!field.options?.some((o) => o.value === value) && <option value={String(value)}>{String(value)}</option>}
        {field.options?.map((o) => (
          <option key={o.value} value={o.value}>
            {t(o.label)}
          </option>
        ))}
      </select>
    );
  }
  const kept = field.kind === "secret" && typeof stored[field.key] === "string" && stored[field.key] !== "";
  return (
    <>
      <input
        id={id}
        type={field.kind === "secret" ? "password" : field.kind === "number" ? "number" : "text"}
        autoComplete={field.kind === "secret" ? "off" : undefined}
        placeholder={kept ? t("settings.form.secretKept") : undefined}
        value={String(value)}
        onChange={(e) => set(e.target.value)}
      />
      {field.kind === "folder" && (
        <button
          type="button"
          onClick={() =>
            void pickFolder().then((answer) => {
              setPick(answer);
              if (answer.kind === "ok" && typeof answer.value === "string" && answer.value !== "") set(answer.value);
            })
          }
        >
          {t("settings.form.chooseFolder")}
        </button>
      )}
      {pick?.kind === "not-available" && <NotAvailable command={pick.command} />}
      {pick?.kind === "error" && <p role="alert">{pick.message}</p>}
    </>
  );
}

function EntryForm({
  entry,
  fields,
  busy,
  onSave,
  onCancel,
}: {
  entry: Entry;
  fields: readonly EntryField[];
  busy: boolean;
  onSave: (draft: Draft) => void;
  onCancel: () => void;
}) {
  const t = useT();
  const [draft, setDraft] = useState(() => draftOf(entry, fields));
  const shown = { ...entry, ...draft };
  const base = `entry-${String(entry.id ?? "new")}`;
  return (
    <form
      className="tvl-entry-form"
      onSubmit={(e) => {
        e.preventDefault();
        onSave(draft);
      }}
    >
      {fields
        .filter((f) => !f.when || f.when(shown))
        .map((f) => (
          <div key={f.key} className="tvl-setting">
            <label htmlFor={`${base}-${f.key}`}>{t(f.label)}</label>
            <FieldControl field={f} id={`${base}-${f.key}`} draft={draft} stored={entry} set={(v) => setDraft((d) => ({ ...d, [f.key]: v }))} />
          </div>
        ))}
      <div className="tvl-actions">
        <button type="submit" disabled={busy}>
          {t("settings.list.save")}
        </button>
        <button type="button" onClick={onCancel} disabled={busy}>
          {t("settings.list.cancel")}
        </button>
      </div>
    </form>
  );
}


/**
 * The entries of one list of the settings record. `defaultKey` names the
 * setting that points at one entry by id: removing that entry clears it.
 */
export function RecordList({
  listKey,
  fields,
  idPrefix,
  newEntry,
  nameOf = (entry) => textOf(entry.name) || textOf(entry.id),
  defaultKey,
  clearedDefault,
  empty,
  extra,
}: {
  listKey: string;
  fields: readonly EntryField[];
  idPrefix: string;
  newEntry: () => Entry;
  /** What an entry is called in the list: its name, else its id, unless told otherwise. */
  nameOf?: (entry: Entry) => string;
  defaultKey?: keyof Config;
  /** What `defaultKey` holds once its entry is gone (absent unless the record requires a value). */
  clearedDefault?: string;
  /** Translation key shown when the list is empty. */
  empty: string;
  /** More controls beside an entry (a connection test). */
  extra?: (entry: Entry) => ReactNode;
}) {
  const t = useT();
  const { config, configLoaded, getConfig } = useGlobal();
  const [editing, setEditing] = useState<{ index: number | null; entry: Entry } | null>(null);
  const [removing, setRemoving] = useState<number | null>(null);
  const [status, setStatus] = useState<Status>(null);
  const [busy, setBusy] = useState(false);
  if (!configLoaded) return <Spinner />;
  if (!config) return <NotAvailable command="get_config" />;
  const entries = entriesOf(config, listKey);

  const write = async (list: Entry[], clearDefault = false): Promise<boolean> => {
    const next: Record<string, unknown> = { ...config, [listKey]: list };
    if (clearDefault && defaultKey) {
      if (clearedDefault === undefined) delete next[defaultKey];
      else next[defaultKey] = clearedDefault;
    }
    setBusy(true);
    // A key left out is stored as its default.
    const answer = await saveConfig(next as Config);
    setBusy(false);
    if (answer.kind !== "ok") {
      setStatus(answer.kind === "not-available" ? answer : { kind: "error", message: answer.message });
      return false;
    }
    setStatus(null);
    await getConfig();
    return true;
  };
  const save = async (draft: Draft) => {
    if (!editing) return;
    const merged = mergedEntry(editing.entry, draft, fields);
    if ("invalid" in merged) {
      setStatus({ kind: "error", message: t(merged.invalid) });
      return;
    }
    const list = editing.index === null ? [...entries, merged.entry] : entries.map((e, i) => (i === editing.index ? merged.entry : e));
    if (await write(list)) setEditing(null);
  };
  const remove = async (index: number) => {
    if (removing !== index) {
      setRemoving(index);
      return;
    }
    setRemoving(null);
    const gone = entries[index];
    await write(
      entries.filter((_, i) => i !== index),
      defaultKey !== undefined && gone !== undefined && config[defaultKey] === gone.id,
    );
  };

  return (
    <div className="tvl-record-list" data-list={listKey}>
      {entries.length === 0 && <p className="tvl-empty">{t(empty)}</p>}
      <ul className="tvl-list">
        {entries.map((entry, index) => {
          const name = nameOf(entry);
          return (
            <li key={String(entry.id ?? index)} className="tvl-row">
              <span>{name}</span>
              <button type="button" aria-label={t("settings.list.editNamed", { name })} disabled={busy} onClick={() => setEditing({ index, entry })}>
                {t("settings.list.edit")}
              </button>
              <button type="button" aria-label={t(removing === index ? "settings.list.removeConfirm" : "settings.list.removeNamed", { name })} disabled={busy} onClick={() => void remove(index)}>
                {t(removing === index ? "settings.list.removeConfirm" : "settings.list.remove", { name })}
              </button>
              {extra?.(entry)}
            </li>
          );
        })}
      </ul>
      {editing ? (
        <EntryForm key={String(editing.entry.id)} entry={editing.entry} fields={fields} busy={busy} onSave={(d) => void save(d)} onCancel={() => setEditing(null)} />
      ) : (
        <button type="button" onClick={() => setEditing({ index: null, entry: { id: newEntryId(idPrefix, entries), ...newEntry() } })}>
          {t("settings.list.add")}
        </button>
      )}
      <StatusNote status={status} />
    </div>
  );
}
