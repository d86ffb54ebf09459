// A plug-in's manifest, edited as a form or as JSON (the choice is kept).
// The form changes only the keys it shows; what is typed in JSON mode is
// kept as typed, and the first rule the manifest breaks is shown above it.
import { useId, useState, type ReactNode } from "react";
import { useT } from "../../../i18n/i18n";
import { readLocal, writeLocal } from "../../../storage/local";
import { CodeEditor } from "./lazyEditors";
import {
  commandLines,
  manifestText,
  parseManifest,
  SETTING_FLAGS,
  SETTING_SIZES,
  STRING_KEYS,
  withCommandLines,
  withKey,
  withNested,
  type Json,
  type Manifest,
} from "./manifest";

type Mode = "form" | "json";

interface Props {
  draft: string;
  readonly: boolean;
  change: (text: string) => void;
  flush: (text?: string) => Promise<boolean>;
}

const lines = (text: string) =>
  text
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "");
const listText = (value: Json | undefined) => (Array.isArray(value) ? value.filter((v) => typeof v === "string").join("\n") : "");
const asObject = (value: Json | undefined): Manifest => (value !== null && typeof value === "object" && !Array.isArray(value) ? value : {});

export function ManifestEditor({ draft, readonly, change, flush }: Props) {
  const t = useT();
  const [mode, setMode] = useState<Mode>(() => ((readLocal("tavrel-plugin-manifest-mode") as string) === "json" ? "json" : "form"));
  const parsed = parseManifest(draft);
  const choose = (next: Mode) => {
    setMode(next);
    writeLocal("tavrel-plugin-manifest-mode", next);
  };
  const problem = parsed.error;

  return (
    <div className="tvl-field tvl-content tvl-manifest" data-content-kind="manifest">
      <div className="tvl-toolbar" role="radiogroup" aria-label={t("editors.manifest.mode")}>
        <span>{t("editors.manifest.heading")}</span>
        {(["form", "json"] as const).map((m) => (
          <button key={m} type="button" role="radio" aria-checked={mode === m} onClick={() => choose(m)}>
            {t(`editors.manifest.${m}`)}
          </button>
        ))}
      </div>
      {problem !== null ? (
        <p className="tvl-danger" role="alert" data-manifest-error>
          {problem}
        </p>
      ) : (
        <p className="tvl-hint">{t("editors.manifest.valid")}</p>
      )}
      {mode === "json" ? (
        <CodeEditor value={draft} language="json" label={t("home.file.content")} readOnly={readonly} onChange={change} onBlur={(text) => void flush(text)} />
      ) : parsed.kind === "unreadable" ? (
        <p className="tvl-empty">{t("editors.manifest.formNeedsJson")}</p>
      ) : (
        <ManifestForm manifest={parsed.manifest} readonly={readonly} onChange={(m) => change(manifestText(m))} />
      )}
    </div>
  );
}

function Row({ label, children }: { label: string; children: (id: string) => ReactNode }) {
  const id = useId();
  return (
    <div className="tvl-field">
      <label htmlFor={id}>{label}</label>
      {children(id)}
    </div>
  );
}

/**
 * Lines of text standing for a list. What is typed is shown as typed (a
 * line just begun, blank lines) as long as it means the same list; a list
 * changed elsewhere replaces it.
 */
function LinesArea({ id, text, onChange }: { id: string; text: string; onChange: (typed: string) => void }) {
  const [typed, setTyped] = useState(text);
  const shown = lines(typed).join("\n") === lines(text).join("\n") ? typed : text;
  return (
    <textarea
      id={id}
      rows={3}
      value={shown}
      onChange={(e) => {
        setTyped(e.target.value);
        onChange(e.target.value);
      }}
    />
  );
}

/** A list of texts, one a line; blank lines are dropped and an empty list removes the key. */
function ListRow({ label, value, onChange }: { label: string; value: Json | undefined; onChange: (list: string[] | undefined) => void }) {
  return (
    <Row label={label}>
      {(id) => <LinesArea id={id} text={listText(value)} onChange={(typed) => onChange(typed.trim() === "" ? undefined : lines(typed))} />}
    </Row>
  );
}

function ManifestForm({ manifest, readonly, onChange }: { manifest: Manifest; readonly: boolean; onChange: (m: Manifest) => void }) {
  const t = useT();
  const setting = asObject(manifest.pluginSetting);
  const backend = asObject(manifest.backend);
  const features = Array.isArray(manifest.features) ? manifest.features : [];
  const text = (value: Json | undefined) => (typeof value === "string" ? value : "");
  const number = (value: Json | undefined) => (typeof value === "number" ? String(value) : "");
  const numberOf = (raw: string): Json | undefined => (raw.trim() === "" || !Number.isFinite(Number(raw)) ? undefined : Number(raw));
  const setFeatures = (next: Json[]) => onChange(withKey(manifest, "features", next.length === 0 ? undefined : next));
  const setFeature = (i: number, key: string, value: Json | undefined) =>
    setFeatures(features.map((f, j) => (j === i ? withKey(asObject(f), key, value) : f)));

  return (
    <fieldset className="tvl-manifest-form" disabled={readonly}>
      <Row label={t("editors.manifest.main")}>
        {(id) => <input id={id} value={text(manifest.main)} onChange={(e) => onChange(withKey(manifest, "main", e.target.value))} />}
      </Row>
      {STRING_KEYS.map((key) => (
        <Row key={key} label={t(`editors.manifest.${key}`)}>
          {(id) => <input id={id} value={text(manifest[key])} onChange={(e) => onChange(withKey(manifest, key, e.target.value === "" ? undefined : e.target.value))} />}
        </Row>
      ))}
      <Row label={t("editors.manifest.order")}>
        {(id) => <input id={id} type="number" value={number(manifest.order)} onChange={(e) => onChange(withKey(manifest, "order", numberOf(e.target.value)))} />}
      </Row>

      <fieldset>
        <legend>{t("editors.manifest.window")}</legend>
        {SETTING_FLAGS.map((key) => (
          <label key={key} className="tvl-check">
            <input
              type="checkbox"
              checked={setting[key] === true}
              onChange={(e) => onChange(withNested(manifest, "pluginSetting", key, e.target.checked ? true : undefined))}
            />
            <span>{t(`editors.manifest.${key}`)}</span>
          </label>
        ))}
        {SETTING_SIZES.map((key) => (
          <Row key={key} label={t(`editors.manifest.${key}`)}>
            {(id) => (
              <input id={id} type="number" min={0} value={number(setting[key])} onChange={(e) => onChange(withNested(manifest, "pluginSetting", key, numberOf(e.target.value)))} />
            )}
          </Row>
        ))}
        <ListRow label={t("editors.manifest.permissions")} value={setting.permissions} onChange={(list) => onChange(withNested(manifest, "pluginSetting", "permissions", list))} />
      </fieldset>

      <fieldset>
        <legend>{t("editors.manifest.features")}</legend>
        {features.map((feature, i) => {
          const f = asObject(feature);
          const objects = Array.isArray(f.cmds) ? f.cmds.filter((c) => typeof c !== "string").length : 0;
          return (
            <fieldset key={i} className="tvl-manifest-feature">
              <legend>{t("editors.manifest.feature", { n: i + 1 })}</legend>
              <Row label={t("editors.manifest.code")}>{(id) => <input id={id} value={text(f.code)} onChange={(e) => setFeature(i, "code", e.target.value)} />}</Row>
              <Row label={t("editors.manifest.explain")}>
                {(id) => <input id={id} value={text(f.explain)} onChange={(e) => setFeature(i, "explain", e.target.value === "" ? undefined : e.target.value)} />}
              </Row>
              <Row label={t("editors.manifest.cmds")}>
                {(id) => <LinesArea id={id} text={commandLines(f.cmds)} onChange={(typed) => setFeature(i, "cmds", withCommandLines(f.cmds, typed))} />}
              </Row>
              {objects > 0 && <p className="tvl-hint">{t("editors.manifest.objectCmds", { count: objects })}</p>}
              <button type="button" onClick={() => setFeatures(features.filter((_, j) => j !== i))}>
                {t("editors.manifest.removeFeature")}
              </button>
            </fieldset>
          );
        })}
        <button type="button" onClick={() => setFeatures([...features, { code: "", explain: "", cmds: [] }])}>
          {t("editors.manifest.addFeature")}
        </button>
      </fieldset>

      <fieldset>
        <legend>{t("editors.manifest.backend")}</legend>
        {(["runtime", "entry", "cwd"] as const).map((key) => (
          <Row key={key} label={t(`editors.manifest.backend.${key}`)}>
            {(id) => (
              <input id={id} value={text(backend[key])} onChange={(e) => onChange(withNested(manifest, "backend", key, e.target.value === "" ? undefined : e.target.value))} />
            )}
          </Row>
        ))}
        <ListRow label={t("editors.manifest.backend.args")} value={backend.args} onChange={(list) => onChange(withNested(manifest, "backend", "args", list))} />
      </fieldset>
    </fieldset>
  );
}
