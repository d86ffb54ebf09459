// The models of the PaddleOCR engine: which set, where it computes, and the
// models' folder. They live in the settings record (`ocrModelConfig`),
// apart from the engine choice of the capture record.
import { saveConfig } from "../api";
import { AnswerState, NotAvailable, Spinner } from "../../../components/States";
import { useT } from "../../../i18n/i18n";
import { useGlobal } from "../../../settings/GlobalConfig";
import type { Config } from "../../../settings/configStore";
import { ocrModelConfig } from "../../../settings/ocrModel";
import { ActionButton, SettingRow, useAnswer, type FieldSpec } from "../../../settings/form";

export const OCR_MODEL_FIELDS: readonly FieldSpec[] = [
  {
    key: "paddleModelVersion",
    label: "settings.ocr.modelVersion",
    kind: "select",
    options: [
      { value: "server", label: "settings.ocr.modelVersion.server" },
      { value: "mobile", label: "settings.ocr.modelVersion.mobile" },
    ],
  },
  {
    key: "paddleDevice",
    label: "settings.ocr.device",
    kind: "select",
    options: [
      { value: "cpu", label: "settings.ocr.device.cpu" },
      { value: "gpu", label: "settings.ocr.device.gpu" },
    ],
  },
  { key: "paddleGpuDeviceId", label: "settings.ocr.gpuId", kind: "number", min: 0, max: 64 },
  { key: "autoDownload", label: "settings.ocr.autoDownload", kind: "switch" },
];

/** The graphics cards the engine may use, as their names. */
export function gpuNames(answer: unknown): string[] {
  if (!Array.isArray(answer)) return [];
  return answer.map((gpu, index) => {
    if (typeof gpu === "string") return gpu;
    const record = gpu !== null && typeof gpu === "object" ? (gpu as Record<string, unknown>) : {};
    const name = typeof record.name === "string" ? record.name : `GPU ${index}`;
    return typeof record.id === "number" ? `${record.id}: ${name}` : name;
  });
}

function GpuList() {
  const t = useT();
  const [gpus, reload] = useAnswer<unknown>("plugin:ocr|list_gpu_devices");
  if (gpus?.kind !== "ok") return <AnswerState answer={gpus} onRetry={reload} />;
  const names = gpuNames(gpus.value);
  if (names.length === 0) return <p className="tvl-empty">{t("settings.ocr.noGpu")}</p>;
  return (
    <ul className="tvl-list" aria-label={t("settings.ocr.gpus")}>
      {names.map((name) => (
        <li key={name}>{name}</li>
      ))}
    </ul>
  );
}

export function OcrModelSettings() {
  const t = useT();
  const { config, configLoaded, getConfig } = useGlobal();
  const [supported] = useAnswer<boolean>("plugin:ocr|is_paddle_ocr_supported");
  // Without the engine there is nothing to download or choose.
  if (supported === null || !configLoaded) return <Spinner />;
  if (supported.kind === "not-available") {
    return (
      <div className="tvl-settings-group" data-part="ocr-models">
        <NotAvailable command={supported.command} />
      </div>
    );
  }
  if (!config) return <NotAvailable command="get_config" />;
  const model = ocrModelConfig(config);
  const gpu = model.paddleDevice === "gpu";
  return (
    <div className="tvl-settings-group" data-part="ocr-models">
      <h3>{t("settings.ocr.models")}</h3>
      {supported.kind === "ok" && supported.value === false && <p role="status">{t("settings.ocr.unsupported")}</p>}
      {supported.kind !== "ok" && <AnswerState answer={supported} />}
      {OCR_MODEL_FIELDS.filter((f) => gpu || f.key !== "paddleGpuDeviceId").map((field) => (
        <SettingRow
          key={field.key}
          field={field}
          value={model[field.key]}
          save={async (value) => {
            // The row's kind makes the value of the setting's type.
            const answer = await saveConfig({ ...config, ocrModelConfig: { ...model, [field.key]: value } } as Config);
            if (answer.kind === "ok") await getConfig();
            return answer;
          }}
        />
      ))}
      {gpu && <GpuList />}
      <ActionButton label="settings.ocr.download" command="plugin:ocr|download_ocr_models" args={{ modelVersion: String(model.paddleModelVersion) }} done="settings.ocr.downloaded" />
      <ActionButton label="settings.ocr.openFolder" command="plugin:ocr|open_ocr_models_dir" />
    </div>
  );
}
