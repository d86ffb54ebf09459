import { useEffect, useState, type KeyboardEvent } from "react";
import { shellLabel } from "../../bridge/bridge";
import { NotAvailable } from "../../components/States";
import { useT } from "../../i18n/i18n";
import { useGlobal } from "../../settings/GlobalConfig";
import {
  FillInController,
  canRun,
  formKey,
  renderPreview,
  type Field,
  type FillInState,
} from "../../panels/fillin";
import { PanelError } from "../PanelError";
import "../panels.css";

/** "YYYY-MM-DDTHH:mm" in local time, the value of a datetime-local input. */
function localInputValue(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

type Change = (field: Field, change: Partial<Field>) => void;

function FieldInput({ field, index, onChange }: { field: Field; index: number; onChange: Change }) {
  const id = `tvl-fillin-${index}`;
  const common = { id, name: field.name, "data-field-kind": field.kind, autoFocus: index === 0 };
  switch (field.kind) {
    case "text":
      return <input {...common} type="text" value={field.text} onChange={(e) => onChange(field, { text: e.target.value })} />;
    case "area":
    case "note":
      return <textarea {...common} rows={field.kind === "area" ? 4 : 2} value={field.text} onChange={(e) => onChange(field, { text: e.target.value })} />;
    case "check":
      return (
        <input {...common} type="checkbox" checked={field.checked} onChange={(e) => onChange(field, { checked: e.target.checked })} />
      );
    case "menu":
      return (
        <select {...common} value={field.choice} onChange={(e) => onChange(field, { choice: e.target.value })}>
          {field.options.map((o) => (
            <option key={o} value={o}>
              {o}
            </option>
          ))}
        </select>
      );
    case "switch":
      return (
        <div {...common} role="radiogroup" aria-labelledby={`${id}-label`}>
          {field.options.map((o) => (
            <label key={o} className="tvl-fillin-option">
              <input type="radio" name={id} value={o} checked={field.choice === o} onChange={() => onChange(field, { choice: o })} />
              {o}
            </label>
          ))}
        </div>
      );
    case "datePicker":
      return (
        <input
          {...common}
          type="datetime-local"
          value={localInputValue(field.date)}
          onChange={(e) => {
            const date = new Date(e.target.value);
            if (!Number.isNaN(date.getTime())) onChange(field, { date });
          }}
        />
      );
  }
}

function labelOf(field: Field): string {
  return field.kind === "check" && field.label !== "" ? field.label : field.name;
}

export default function FillInPage() {
  const t = useT();
  const { config } = useGlobal();
  const [state, setState] = useState<FillInState | null>(null);
  const [controller] = useState(() => new FillInController((s) => setState(s)));
  useEffect(() => controller.start(undefined), [controller]);
  const stayOpen = config?.fillinStayOpenOnBlur;
  useEffect(() => controller.configure(typeof stayOpen === "boolean" ? stayOpen : null), [controller, stayOpen]);

  const current = state ?? controller.state;
  const shownId = current.request?.requestId;
  // Said once the form is on screen with its first field focused.
  useEffect(() => {
    if (shownId === undefined) return;
    console.info("[FillIn] Form shown:", shownId);
    controller.shown(shownId);
  }, [controller, shownId]);
  if (current.unavailable !== null) return <NotAvailable command={current.unavailable} />;
  const request = current.request;
  if (!request) return <p className="tvl-panel tvl-empty">{t("fillin.waiting")}</p>;

  const runtimes = Array.isArray(config?.customRuntimes) ? (config.customRuntimes as { id?: string; name?: string }[]) : [];
  // The run button belongs to the application's own fill-in window only: a
  // form shown anywhere else must not run code.
  const runnable = shellLabel() === "fillin" && canRun(request.env, runtimes);
  const preview = renderPreview(request.content, request.variables, current.fields);
  const onKey = (e: KeyboardEvent) => {
    const action = formKey(e);
    if (!action) return;
    e.preventDefault();
    void (action === "submit" ? controller.submit() : controller.cancel());
  };
  return (
    <form
      className="tvl-panel tvl-fillin"
      aria-label={t("fillin.title")}
      onKeyDown={onKey}
      onSubmit={(e) => {
        e.preventDefault();
        void controller.submit();
      }}
    >
      <header className="tvl-panel-head">
        <h1>{t("fillin.title")}</h1>
        <label className="tvl-fillin-pin">
          <input type="checkbox" checked={current.stayOpen} onChange={() => void controller.togglePin()} />
          {t("fillin.pin")}
        </label>
      </header>
      <div className="tvl-fillin-fields">
        {current.fields.map((field, index) => (
          <div className="tvl-fillin-field" key={`${field.kind}:${field.name}`}>
            <label id={`tvl-fillin-${index}-label`} htmlFor={`tvl-fillin-${index}`}>
              {labelOf(field)}
            </label>
            <FieldInput field={field} index={index} onChange={(f, change) => controller.update(f.name, f.kind, change)} />
          </div>
        ))}
      </div>
      <section className="tvl-fillin-preview" aria-label={t("fillin.preview")}>
        <pre>{preview}</pre>
      </section>
      {runnable && (
        <section className="tvl-fillin-run">
          <button type="button" onClick={() => void controller.runCode(preview, runtimes)}>
            {t("fillin.run")}
          </button>
          {current.runUnavailable !== null && <NotAvailable command={current.runUnavailable} />}
          {current.output !== null && (
            <pre className="tvl-fillin-output" aria-label={t("fillin.output")}>
              {current.output}
            </pre>
          )}
        </section>
      )}
      <PanelError message={current.error} />
      <footer className="tvl-panel-actions">
        <span className="tvl-hint">{t("fillin.hint")}</span>
        <button type="button" onClick={() => void controller.cancel()}>
          {t("fillin.cancel")}
        </button>
        <button type="submit" className="tvl-primary">
          {request.copyOnly ? t("fillin.submitCopy") : t("fillin.submit")}
        </button>
      </footer>
    </form>
  );
}
