// A status-bar button that opens a dialog over the main window; what the
// dialog holds mounts (and loads) only while it is open, and may close it.
import { useState, type ReactNode } from "react";
import { Modal } from "../../../components/ui";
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
  children: ReactNode | ((close: () => void) => ReactNode);
}) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const close = () => setOpen(false);
  return (
    <>
      <button type="button" data-bar={name} aria-haspopup="dialog" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {label}
      </button>
      {open && (
        <Modal title={title} className={className} onClose={close}>
          {typeof children === "function" ? children(close) : children}
          <div className="tvl-actions">
            <button type="button" onClick={close}>
              {t("statusbar.close")}
            </button>
          </div>
        </Modal>
      )}
    </>
  );
}
