// Clipboard history settings: its own record, read and written whole, and
// the clean-up of the history.
import { useState } from "react";
import { useT } from "../../../i18n/i18n";
import { ActionButton, RecordForm, type FieldSpec } from "../../../settings/form";

export const CLIPBOARD_FIELDS: readonly FieldSpec[] = [
  { key: "enabled", label: "settings.clipboard.enabled", kind: "switch" },
  { key: "copyPlain", label: "settings.clipboard.copyPlain", kind: "switch" },
  { key: "pastePlain", label: "settings.clipboard.pastePlain", kind: "switch" },
  { key: "autoPaste", label: "settings.clipboard.autoPaste", kind: "switch" },
  { key: "autoSort", label: "settings.clipboard.autoSort", kind: "switch" },
  { key: "maxCount", label: "settings.clipboard.maxCount", kind: "number", min: 0, max: 100000 },
  { key: "maxSize", label: "settings.clipboard.maxSize", kind: "number", min: 0, max: 1024 },
];

export function ClipboardSettings() {
  const t = useT();
  const [days, setDays] = useState(30);
  return (
    <RecordForm read="get_clipboard_config" write="set_clipboard_config" fields={CLIPBOARD_FIELDS}>
      {(record) => (
        <>
          <label>
            {t("settings.clipboard.keepDays")}
            <input type="number" min={1} value={days} onChange={(e) => setDays(Math.max(1, Number(e.target.value) || 1))} />
          </label>
          <ActionButton
            label="settings.clipboard.cleanup"
            command="cleanup_clipboard_history"
            args={{ maxCount: typeof record.maxCount === "number" ? record.maxCount : 0, maxDays: days }}
            done="settings.clipboard.cleaned"
          />
          <ActionButton
            label="settings.clipboard.clear"
            confirm="settings.clipboard.clearConfirm"
            command="clear_clipboard_history"
            done="settings.clipboard.cleared"
          />
        </>
      )}
    </RecordForm>
  );
}
