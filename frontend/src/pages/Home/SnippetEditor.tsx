// One snippet: its name, its files as tabs and the fields of the open file.
// Every change is saved at once, one save after another, each reading the
// stored file again and changing only its own field.
import { lazy, Suspense, useCallback, useEffect, useRef, useState, type KeyboardEvent, type Ref } from "react";
import type { Answer } from "../../bridge/bridge";
import { AnswerState, Spinner } from "../../components/States";
import { Tabs, Tip } from "../../components/ui";
import { useT } from "../../i18n/i18n";
import { hotkeyLabel, storedHotkey } from "../../settings/hotkeyText";
import { readLocal, writeLocal } from "../../storage/local";
import {
  copyFilesToClipboard,
  createFile,
  removeFile,
  fileVersions,
  getFile,
  getSnippet,
  reorderFiles,
  saveFileVersion,
  setSnippetDescription,
  snippetFiles,
  triggers,
} from "./api";
import { AppPicker } from "./content/AppPicker";
import { CodeActions } from "./content/CodeActions";
import { ContentEditor, useDraft, type ContentTools } from "./content/ContentEditor";
import { EditorHeader } from "./content/EditorHeader";
import { EDITOR_KEYS, editorAction } from "./content/editorKeys";
import { pinnedTools, readPinnedTools, writePinnedTools } from "./content/editorTools";
import { contentKind, LANGUAGES } from "./content/kinds";
import { storePluginOptions } from "./content/pluginOptions";
import { ConfirmButton, SelectRow, TextRow } from "./fields";
import { sharingAbbreviation, type TriggerEntry } from "./abbreviations";
import { aliasList, saveFileField, type FieldValue, type FileField } from "./fileFields";
import { isSharedKey, moved, newFileInput, type FileVersion, type SnippetFile, type SnippetRecord } from "./library";
import { useNotice, useReport } from "./notice";
import { dateTimeText } from "../../i18n/dates";

// The differ loads with the first comparison: the main window's first paint
// does not wait for it.
const DiffView = lazy(() => import("./content/DiffView").then((m) => ({ default: m.DiffView })));

export { insertAt } from "./content/ContentEditor";
export { INSERTS } from "./content/editorTools";

interface Loaded {
  snippet: SnippetRecord;
  files: SnippetFile[];
}

async function loadSnippet(key: string): Promise<Answer<Loaded | null>> {
  const snippet = await getSnippet(key);
  if (snippet.kind !== "ok") return snippet;
  if (snippet.value === null) return { kind: "ok", value: null };
  const files = await snippetFiles(snippet.value.files);
  if (files.kind !== "ok") return files;
  // The snippet's own order; a file the list names but the store lacks is left out.
  const byKey = new Map(files.value.map((f) => [f.key, f]));
  const ordered = snippet.value.files.map((k) => byKey.get(k)).filter((f) => f !== undefined);
  return { kind: "ok", value: { snippet: snippet.value, files: ordered } };
}

interface Props {
  snippetKey: string;
  /** The file to open first, when the caller names one. */
  fileKey?: string | null;
  /** The name field takes the focus (a snippet just made). */
  autoFocus?: boolean;
  onChanged: () => void;
}

export function SnippetEditor({ snippetKey, fileKey, autoFocus, onChanged }: Props) {
  const t = useT();
  const report = useReport();
  const notice = useNotice();
  const [answer, setAnswer] = useState<Answer<Loaded | null> | null>(null);
  const [openKey, setOpenKey] = useState<string | null>(fileKey ?? null);
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const [readonlyChosen, setReadonlyChosen] = useState(() => readLocal("tavrel-snippet-editor-readonly") as boolean);
  const [pinned, setPinned] = useState(readPinnedTools);
  const tools = useRef<ContentTools | null>(null);

  const load = useCallback(() => {
    let live = true;
    void loadSnippet(snippetKey).then((a) => {
      if (!live) return;
      setAnswer(a);
      if (a.kind === "ok" && a.value) {
        const files = a.value.files;
        setOpenKey((current) => (current !== null && files.some((f) => f.key === current) ? current : (files[0]?.key ?? null)));
      }
    });
    return () => {
      live = false;
    };
  }, [snippetKey]);
  useEffect(load, [load]);
  useEffect(() => {
    if (fileKey) setOpenKey(fileKey);
  }, [fileKey]);

  /** Runs saves one after another, so two fields saved together do not undo each other. */
  const serial = <T,>(work: () => Promise<T>): Promise<T> => {
    const next = queue.current.then(work, work);
    queue.current = next.catch(() => undefined);
    return next;
  };

  if (answer?.kind !== "ok") return <AnswerState answer={answer} onRetry={load} />;
  if (answer.value === null) return <p className="tvl-empty">{t("片段不存在或已删除")}</p>;
  const { snippet, files } = answer.value;
  const shared = isSharedKey(snippet.key);
  const readonly = shared || readonlyChosen;
  const open = files.find((f) => f.key === openKey) ?? files[0] ?? null;

  const chooseReadonly = (on: boolean) => {
    setReadonlyChosen(on);
    writeLocal("tavrel-snippet-editor-readonly", on);
  };
  const choosePinned = (next: string[]) => {
    setPinned(next);
    writePinnedTools(next);
  };

  const replaceFile = (file: SnippetFile) =>
    setAnswer((a) => (a?.kind === "ok" && a.value ? { kind: "ok", value: { ...a.value, files: a.value.files.map((f) => (f.key === file.key ? file : f)) } } : a));

  // A file's name, or a manifest's content, can change whether the snippet
  // is a plug-in and which file it starts from.
  const refreshPluginOptions = () =>
    serial(async () => {
      const stored = await storePluginOptions(snippet.key);
      if (!report(stored) || stored.kind !== "ok" || stored.value === null) return;
      const { pluginMode, pluginEntry } = stored.value;
      setAnswer((a) => (a?.kind === "ok" && a.value ? { kind: "ok", value: { ...a.value, snippet: { ...a.value.snippet, pluginMode, pluginEntry } } } : a));
    });
  const affectsPlugin = (file: SnippetFile, field: FileField) => field === "filename" || (field === "content" && contentKind(file) === "manifest");

  const serialSave = (file: SnippetFile, field: FileField, value: FieldValue): Promise<boolean> =>
    serial(async () => {
      const saved = await saveFileField(file.key, field, value);
      if (saved.kind === "conflict") {
        notice("error", t("home.file.hotkeyTaken", { hotkey: hotkeyLabel(saved.conflict.hotkey), type: t(`home.conflict.${saved.conflict.conflict_type}`) }));
        return false;
      }
      if (!report(saved) || saved.kind !== "ok") return false;
      replaceFile(saved.value);
      return true;
    });

  const saveField = (file: SnippetFile, field: FileField, value: FieldValue): Promise<boolean> =>
    serialSave(file, field, value).then((ok) => {
      if (ok && affectsPlugin(file, field)) void refreshPluginOptions();
      // The list's row shows the abbreviation, the name and a preview.
      if (ok && (field === "abbr" || field === "filename" || field === "content")) onChanged();
      return ok;
    });

  const saveDescription = async (description: string) => {
    const saved = await setSnippetDescription(snippet.key, description);
    if (!report(saved)) return false;
    setAnswer((a) => (a?.kind === "ok" && a.value ? { kind: "ok", value: { ...a.value, snippet: { ...a.value.snippet, description } } } : a));
    onChanged();
    return true;
  };

  const addFile = async () => {
    const made = await createFile(snippet.key, newFileInput(`file${files.length + 1}.txt`));
    if (!report(made) || made.kind !== "ok") return;
    setOpenKey(made.value.key);
    load();
    void refreshPluginOptions();
  };

  const deleteFile = async (file: SnippetFile) => {
    if (report(await removeFile(snippet.key, file.key))) {
      setOpenKey(null);
      load();
      void refreshPluginOptions();
    }
  };

  const copyFiles = async () => {
    const copied = await copyFilesToClipboard(snippet.key);
    if (copied.kind === "error" && copied.message.startsWith("ERR_")) notice("error", t(copied.message));
    else if (report(copied)) notice("info", t("editors.files.copied"));
  };

  const reorder = async (file: SnippetFile, step: number) => {
    const fileKeys = moved(files.map((f) => f.key), file.key, step);
    if (!report(await reorderFiles(snippet.key, fileKeys))) return;
    load();
    void refreshPluginOptions();
  };

  const insert = open !== null && contentKind(open) !== "manifest" ? (token: string) => tools.current?.insert(token) : null;
  // The shortcuts work wherever the keys are in the editor, its content
  // included; each does what its control does, and nothing while that is off.
  const onKeyDown = (e: KeyboardEvent) => {
    const action = editorAction(e);
    if (!action) return;
    e.preventDefault();
    if (action.type === "readonly") {
      if (!shared) chooseReadonly(!readonlyChosen);
    } else if (action.type === "addFile") {
      if (!readonly) void addFile();
    } else {
      const tool = pinnedTools(pinned)[action.index];
      if (tool && !readonly) insert?.(tool.token);
    }
  };

  return (
    <section className="tvl-snippet-editor" aria-label={t("home.editor.title")} onKeyDown={onKeyDown}>
      <EditorHeader readonly={readonlyChosen} shared={shared} onReadonly={chooseReadonly} pinned={pinned} onPinned={choosePinned} insert={insert} />
      <TextRow
        label={t("home.editor.description")}
        name="description"
        value={snippet.description}
        disabled={readonly}
        autoFocus={autoFocus}
        onSave={saveDescription}
      />
      <Tabs
        label={t("home.editor.files")}
        tabs={files.map((f, i) => ({ value: f.key, label: f.filename || t("home.file.untitled", { n: i + 1 }) }))}
        value={open?.key ?? null}
        onValueChange={setOpenKey}
        after={
          <Tip text={t("home.file.add")} keys={EDITOR_KEYS.addFile}>
            <button type="button" disabled={readonly} aria-keyshortcuts={EDITOR_KEYS.addFile} onClick={() => void addFile()}>
              {t("home.file.add")}
            </button>
          </Tip>
        }
      >
        {open ? (
          <FilePanel
            key={open.key}
            file={open}
            readonly={readonly}
            first={open.key === files[0]?.key}
            last={open.key === files[files.length - 1]?.key}
            onSave={(field, value) => saveField(open, field, value)}
            onDelete={() => void deleteFile(open)}
            onMove={(step) => void reorder(open, step)}
            onCopyFiles={() => void copyFiles()}
            serial={serial}
            tools={tools}
          />
        ) : (
          <p className="tvl-empty">{t("home.file.none")}</p>
        )}
      </Tabs>
    </section>
  );
}

/** The selection of the content editor a ref holds, or "". */
function selectionOf(tools: Ref<ContentTools | null>): string {
  return tools !== null && typeof tools === "object" ? (tools.current?.selection() ?? "") : "";
}

interface PanelProps {
  file: SnippetFile;
  readonly: boolean;
  first: boolean;
  last: boolean;
  onSave: (field: FileField, value: FieldValue) => Promise<boolean>;
  onDelete: () => void;
  onMove: (step: number) => void;
  /** Copies every file of the snippet to the clipboard as files. */
  onCopyFiles: () => void;
  serial: <T>(work: () => Promise<T>) => Promise<T>;
  tools: Ref<ContentTools | null>;
}

/**
 * The other snippets that answer the file's abbreviation where it expands
 * too, as the stored trigger list has them; read again when the
 * abbreviation changes. Empty while unknown.
 */
function useSharedAbbreviation(fileKey: string, abbr: string): TriggerEntry[] {
  const [shared, setShared] = useState<TriggerEntry[]>([]);
  useEffect(() => {
    let live = true;
    if (abbr.trim() === "") {
      setShared([]);
      return;
    }
    void triggers().then((answer) => {
      if (live) setShared(answer.kind === "ok" && Array.isArray(answer.value) ? sharingAbbreviation(fileKey, answer.value) : []);
    });
    return () => {
      live = false;
    };
  }, [fileKey, abbr]);
  return shared;
}

function FilePanel({ file, readonly, first, last, onSave, onDelete, onMove, onCopyFiles, serial, tools }: PanelProps) {
  const t = useT();
  const expandIn = file.expandIn ?? null;
  const scope = expandIn === null ? "inherit" : expandIn.type;
  const matchModes = ["inherit", "strict", "ignore", "adapt"];
  const languages = LANGUAGES.includes(file.env) ? LANGUAGES : [file.env, ...LANGUAGES];
  const { draft, change: typed, flush } = useDraft(file, (v) => onSave("content", v));
  // Nothing reaches the content while it is read-only, whichever editor sent it.
  const change = (text: string) => {
    if (!readonly) typed(text);
  };
  // Leaving a read-only editor saves only what was typed before it became
  // read-only, never the editor's own reading of the content (a rich text
  // shows its stored HTML cleaned, which is not a change the user made).
  const leave = (text?: string) => flush(readonly ? undefined : text);
  const shared = useSharedAbbreviation(file.key, file.abbr);
  return (
    <div className="tvl-file-panel">
      <div className="tvl-file-grid">
        <TextRow label={t("home.file.abbr")} name="abbr" value={file.abbr} disabled={readonly} onSave={(v) => onSave("abbr", v)} />
        {shared.length > 0 && (
          <p role="note" className="tvl-hint" data-abbr-shared="">
            {t("home.file.abbrShared", {
              abbr: shared[0]!.abbrPrefix,
              titles: shared.map((e) => `“${e.snippetTitle ?? ""}”`).join(", "),
            })}
          </p>
        )}
        <SelectRow
          label={t("home.file.abbrMatch")}
          value={file.abbrMatch && matchModes.includes(file.abbrMatch) ? file.abbrMatch : "inherit"}
          disabled={readonly}
          options={matchModes.map((value) => ({ value, label: t(`home.match.${value}`) }))}
          onSave={(v) => onSave("abbrMatch", v)}
        />
        <TextRow label={t("home.file.filename")} name="filename" value={file.filename} disabled={readonly} onSave={(v) => onSave("filename", v)} />
        <SelectRow
          label={t("home.file.env")}
          value={file.env}
          disabled={readonly}
          options={languages.map((value) => ({ value, label: value === "rich" ? t("editors.language.rich") : value }))}
          onSave={(v) => onSave("env", v)}
        />
        <SelectRow
          label={t("home.file.expandIn")}
          value={scope}
          disabled={readonly}
          options={["inherit", "*", "@", "-", "^"].map((value) => ({ value, label: t(value === "inherit" ? "home.scope.inherit" : `home.scope.${value}`) }))}
          onSave={(v) => onSave("expandIn", v === "inherit" ? null : { type: v, value: expandIn?.value ?? [] })}
        />
        {(scope === "@" || scope === "-") && (
          <TextRow
            label={t("home.group.apps")}
            value={expandIn?.value.join(", ") ?? ""}
            disabled={readonly}
            onSave={(v) => onSave("expandIn", { type: scope, value: aliasList(v) })}
          />
        )}
        {(scope === "@" || scope === "-") && (
          <AppPicker chosen={expandIn?.value ?? []} disabled={readonly} onSave={(names) => onSave("expandIn", { type: scope, value: names })} />
        )}
        <TextRow
          label={t("home.file.hotkey")}
          name="hotkey"
          value={hotkeyLabel(file.hotkey)}
          placeholder="Ctrl+Alt+K"
          disabled={readonly}
          // Written as the desktop names keys, kept as the record writes them; keys
          // that name no shortcut go as typed, for the check to say so.
          onSave={(v) => onSave("hotkey", storedHotkey(v) ?? v)}
        />
        <TextRow
          label={t("home.file.voiceAlias")}
          value={(file.voiceAlias ?? []).join(", ")}
          disabled={readonly}
          onSave={(v) => onSave("voiceAlias", aliasList(v))}
        />
      </div>
      <ContentEditor file={file} readonly={readonly} draft={draft} change={change} flush={leave} tools={tools} />
      {contentKind(file) === "code" && (
        // Runs wait for every save under way, so the stored file is what was typed.
        <CodeActions
          file={file}
          draft={draft}
          readonly={readonly}
          flush={() => flush().then((ok) => ok && serial(async () => true))}
          selection={() => selectionOf(tools)}
        />
      )}
      <div className="tvl-toolbar" role="toolbar" aria-label={t("home.file.actions")}>
        <button type="button" disabled={readonly || first} onClick={() => onMove(-1)}>
          {t("home.file.left")}
        </button>
        <button type="button" disabled={readonly || last} onClick={() => onMove(1)}>
          {t("home.file.right")}
        </button>
        <ConfirmButton
          label={t("home.file.delete")}
          confirmLabel={t("home.file.deleteConfirm")}
          cancelLabel={t("home.cancel")}
          disabled={readonly}
          onConfirm={onDelete}
        />
        <button type="button" onClick={onCopyFiles}>
          {t("editors.files.copy")}
        </button>
      </div>
      <Versions file={file} current={draft} readonly={readonly} serial={serial} onRestore={(content) => onSave("content", content)} />
    </div>
  );
}

function Versions({ file, current, readonly, serial, onRestore }: {
  file: SnippetFile;
  /** The content as it is in the editor, to compare a version with. */
  current: string;
  readonly: boolean;
  serial: <T>(work: () => Promise<T>) => Promise<T>;
  onRestore: (content: string) => Promise<boolean>;
}) {
  const t = useT();
  const report = useReport();
  const [list, setList] = useState<Answer<FileVersion[]> | null>(null);
  const [shown, setShown] = useState(false);
  const [compared, setCompared] = useState<string | null>(null);
  const refresh = async () => setList(await fileVersions(file.key, 30));
  const save = async () => {
    // After any save still under way, so the version holds what was typed.
    const made = await serial(async () => {
      const stored = await getFile(file.key);
      if (stored.kind !== "ok") return stored;
      return saveFileVersion(file.key, stored.value?.content ?? file.content);
    });
    if (report(made) && shown) await refresh();
  };
  return (
    <div className="tvl-versions">
      <div className="tvl-toolbar">
        <button
          type="button"
          aria-expanded={shown}
          onClick={() => {
            setShown(!shown);
            if (!shown) void refresh();
          }}
        >
          {t("home.version.list")}
        </button>
        <button type="button" disabled={readonly} onClick={() => void save()}>
          {t("home.version.save")}
        </button>
      </div>
      {shown &&
        (list?.kind !== "ok" ? (
          <AnswerState answer={list} onRetry={() => void refresh()} />
        ) : list.value.length === 0 ? (
          <p className="tvl-empty">{t("home.version.none")}</p>
        ) : (
          <ul className="tvl-list" aria-label={t("home.version.list")}>
            {list.value.map((v) => (
              <li key={v.key} className="tvl-version">
                <span>
                  {dateTimeText(v.createdAt)} · {v.source}
                </span>
                <span>
                  <button type="button" aria-pressed={compared === v.key} onClick={() => setCompared(compared === v.key ? null : v.key)}>
                    {t("editors.diff.compare")}
                  </button>
                  <button type="button" disabled={readonly} onClick={() => void onRestore(v.content)}>
                    {t("home.version.restore")}
                  </button>
                </span>
                {compared === v.key && (
                  <Suspense fallback={<Spinner />}>
                    <DiffView before={v.content} after={current} title={t("editors.diff.title", { when: dateTimeText(v.createdAt) })} />
                  </Suspense>
                )}
              </li>
            ))}
          </ul>
        ))}
    </div>
  );
}
