// A status-bar button that opens a dialog over the main window; what the
// dialog holds mounts (and loads) only while it is open.
import { useId, useState, type ReactNode } from "react";
import { useT } from "../../../i18n/i18n";

export function DialogButton({
  name,
  label,
  title,
  className,
  children,
}: {
  /** Marks the button for the page's own tests and styles. */
  name: string;
  label: string;
  title: string;
  className: string;
  children: ReactNode;
}) {
  const t = useT();
  const titleId = useId();
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" data-bar={name} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {label}
      </button>
      {open && (
        <div className={`tvl-dialog ${className}`} role="dialog" aria-modal="true" aria-labelledby={titleId}>
          <h2 id={titleId}>{title}</h2>
          {children}
          <div className="tvl-actions">
            <button type="button" onClick={() => setOpen(false)}>
              {t("statusbar.close")}
            </button>
          </div>
        </div>
      )}
    </>
  );
}
