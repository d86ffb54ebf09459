// Form rows of the main window's editors: each keeps what the user types and
// saves it when the user leaves the field or presses Enter; a save that
// fails puts the stored value back.
import { useEffect, useId, useState, type ReactNode } from "react";

type Save<T> = (value: T) => Promise<boolean>;

interface TextProps {
  label: string;
  value: string;
  onSave: Save<string>;
  disabled?: boolean;
  multiline?: boolean;
  placeholder?: string;
  name?: string;
  autoFocus?: boolean;
}

export function TextRow({ label, value, onSave, disabled, multiline, placeholder, name, autoFocus }: TextProps) {
  const id = useId();
  const [draft, setDraft] = useState(value);
  // A new stored value is taken while rendering: an effect would run after
  // the field is painted and focused, and put the old value back over the
  // keys typed in between (the first letters of a snippet just made).
  const [stored, setStored] = useState(value);
  if (value !== stored) {
    setStored(value);
    setDraft(value);
  }
  const commit = async () => {
    if (draft === value) return;
    if (!(await onSave(draft))) setDraft(value);
  };
  const common = {
    id,
    name,
    value: draft,
    disabled,
    placeholder,
    autoFocus,
    "aria-label": label,
    onChange: (e: { target: { value: string } }) => setDraft(e.target.value),
    onBlur: () => void commit(),
  };
  return (
    <div className="tvl-field">
      <label htmlFor={id}>{label}</label>
      {multiline ? (
        <textarea rows={3} {...common} />
      ) : (
        <input
          type="text"
          {...common}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void commit();
            } else if (e.key === "Escape") {
              setDraft(value);
            }
          }}
        />
      )}
    </div>
  );
}

interface SelectProps {
  label: string;
  value: string;
  options: readonly { value: string; label: string }[];
  onSave: Save<string>;
  disabled?: boolean;
  name?: string;
}

export function SelectRow({ label, value, options, onSave, disabled, name }: SelectProps) {
  const id = useId();
  const [shown, setShown] = useState(value);
  useEffect(() => setShown(value), [value]);
  return (
    <div className="tvl-field">
      <label htmlFor={id}>{label}</label>
      <select
        id={id}
        name={name}
        aria-label={label}
        value={shown}
        disabled={disabled}
        onChange={async (e) => {
          const next = e.target.value;
          setShown(next);
          if (!(await onSave(next))) setShown(value);
        }}
      >
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </div>
  );
}

export function CheckRow({ label, value, onSave, disabled }: { label: string; value: boolean; onSave: Save<boolean>; disabled?: boolean }) {
  const [shown, setShown] = useState(value);
  useEffect(() => setShown(value), [value]);
  return (
    <label className="tvl-field tvl-check">
      <input
        type="checkbox"
        checked={shown}
        disabled={disabled}
        onChange={async (e) => {
          const next = e.target.checked;
          setShown(next);
          if (!(await onSave(next))) setShown(value);
        }}
      />
      <span>{label}</span>
    </label>
  );
}

export function Toolbar({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="tvl-toolbar" role="toolbar" aria-label={label}>
      {children}
    </div>
  );
}

/** A button that asks again before it acts: the second press confirms. */
export function ConfirmButton({ label, confirmLabel, cancelLabel, onConfirm, disabled }: {
  label: string;
  confirmLabel: string;
  cancelLabel: string;
  onConfirm: () => void;
  disabled?: boolean;
}) {
  const [asking, setAsking] = useState(false);
  if (!asking) {
    return (
      <button type="button" disabled={disabled} onClick={() => setAsking(true)}>
        {label}
      </button>
    );
  }
  return (
    <span className="tvl-confirm" role="group" aria-label={label}>
      <button
        type="button"
        className="tvl-danger"
        autoFocus
        onClick={() => {
          setAsking(false);
          onConfirm();
        }}
      >
        {confirmLabel}
      </button>
      <button type="button" onClick={() => setAsking(false)}>
        {cancelLabel}
      </button>
    </span>
  );
}
