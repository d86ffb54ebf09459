// Capture settings: the overlay's look, saving, and text recognition, all
// in the capture record.
import { RecordForm, type FieldSpec } from "../form";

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

export function CaptureSettings({ page }: { page: string }) {
  return (
    <RecordForm
      read="get_capture_config"
      write="set_capture_config"
      fields={page === "capture-ocr" ? CAPTURE_OCR_FIELDS : CAPTURE_DISPLAY_FIELDS}
    />
  );
}
