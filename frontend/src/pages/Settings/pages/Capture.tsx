// Capture settings: the overlay's look, saving, and text recognition, all
// in the capture record, with folder pickers for the save folders and the
// applications whose windows the overlay ignores.
import { useState } from "react";
import type { Answer } from "../../../bridge/bridge";
import { pickFolder, setCaptureConfig } from "../api";
import { AnswerState } from "../../../components/States";
import { useT } from "../../../i18n/i18n";
import { AppList } from "../AppList";
import { RecordForm, valueAt, withValueAt, type FieldSpec } from "../../../settings/form";
import { OcrModelSettings } from "./OcrModels";

export const CAPTURE_DISPLAY_FIELDS: readonly FieldSpec[] = [
  { key: "display.borderWidth", label: "settings.capture.borderWidth", kind: "number", min: 0, max: 20 },
  { key: "display.maskColor", label: "settings.capture.maskColor", kind: "text" },
  { key: "display.showAnchors", label: "settings.capture.anchors", kind: "switch" },
  { key: "behavior.autoDetectWindow", label: "settings.capture.detectWindow", kind: "switch" },
  {
    key: "save.defaultExtension",
    label: "settings.capture.extension",
    kind: "select",
    options: [
      { value: "png", label: "PNG" },
      { value: "jpg", label: "JPEG" },
      { value: "webp", label: "WebP" },
    ],
  },
  { key: "save.quickSave.enabled", label: "settings.capture.quickSave", kind: "switch" },
  { key: "save.quickSave.dir", label: "settings.capture.quickSaveDir", kind: "text" },
  { key: "save.autoSave.enabled", label: "settings.capture.autoSave", kind: "switch" },
  { key: "save.autoSave.dir", label: "settings.capture.autoSaveDir", kind: "text" },
];

export const CAPTURE_OCR_FIELDS: readonly FieldSpec[] = [
  {
    key: "ocrProvider",
    label: "settings.capture.ocrProvider",
    kind: "select",
    options: [
      { value: "auto", label: "settings.capture.ocrProvider.auto" },
      { value: "tesseract", label: "Tesseract" },
      { value: "paddle", label: "PaddleOCR" },
    ],
  },
  {
    key: "ocrResultMode",
    label: "settings.capture.ocrResult",
    kind: "select",
    options: [
      { value: "modal", label: "settings.capture.ocrResult.modal" },
      { value: "toastCopy", label: "settings.capture.ocrResult.toastCopy" },
      { value: "pinWindow", label: "settings.capture.ocrResult.pinWindow" },
      { value: "insert", label: "settings.capture.ocrResult.insert" },
    ],
  },
];

type CaptureRecord = Record<string, unknown>;

/** Writes one value of the capture record; the answer says whether it took. */
function useCaptureWrite(record: CaptureRecord, reload: () => void) {
  const [answer, setAnswer] = useState<Answer<unknown> | null>(null);
  const write = async (path: string, value: unknown) => {
    const written = await setCaptureConfig(withValueAt(record, path, value));
    setAnswer(written);
    if (written.kind === "ok") reload();
  };
  return [answer, write] as const;
}

/** A folder chosen in the desktop's folder dialog rather than typed. */
function FolderChoice({ record, reload, path, label }: { record: CaptureRecord; reload: () => void; path: string; label: string }) {
  const t = useT();
  const [written, write] = useCaptureWrite(record, reload);
  const [picked, setPicked] = useState<Answer<unknown> | null>(null);
  const choose = async () => {
    const answer = await pickFolder();
    setPicked(answer);
    if (answer.kind === "ok" && typeof answer.value === "string" && answer.value !== "") await write(path, answer.value);
  };
  return (
    <div className="tvl-setting-action">
      <button type="button" onClick={() => void choose()}>
        {t(label)}
      </button>
      {picked && picked.kind !== "ok" && <AnswerState answer={picked} />}
      {written && written.kind !== "ok" && <AnswerState answer={written} />}
    </div>
  );
}

const EXCLUDED = "behavior.overlapWindowExcludeProcesses";

/** Applications whose windows the overlay does not offer to select. */
function ExcludedApps({ record, reload }: { record: CaptureRecord; reload: () => void }) {
  const stored = valueAt(record, EXCLUDED);
  const apps = Array.isArray(stored) ? stored.filter((a): a is string => typeof a === "string") : [];
  const [written, write] = useCaptureWrite(record, reload);
  return (
    <AppList
      setting={EXCLUDED}
      title="settings.capture.excluded"
      none="settings.capture.excludedNone"
      addLabel="settings.capture.excludedAdd"
      addNamedLabel="settings.capture.excludeNamed"
      apps={apps}
      add={(name) => write(EXCLUDED, [...apps, name])}
      remove={(name) => write(EXCLUDED, apps.filter((a) => a !== name))}
    >
      {written && written.kind !== "ok" && <AnswerState answer={written} />}
    </AppList>
  );
}

export function CaptureSettings({ page }: { page: string }) {
  if (page === "capture-ocr") {
    return (
      <>
        <RecordForm read="get_capture_config" write="set_capture_config" fields={CAPTURE_OCR_FIELDS} />
        <OcrModelSettings />
      </>
    );
  }
  return (
    <RecordForm read="get_capture_config" write="set_capture_config" fields={CAPTURE_DISPLAY_FIELDS}>
      {(record, reload) => (
        <>
          <FolderChoice record={record} reload={reload} path="save.quickSave.dir" label="settings.capture.chooseQuickSaveDir" />
          <FolderChoice record={record} reload={reload} path="save.autoSave.dir" label="settings.capture.chooseAutoSaveDir" />
          <ExcludedApps record={record} reload={reload} />
        </>
      )}
    </RecordForm>
  );
}
