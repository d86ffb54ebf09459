import { useState } from "react";
import { useT } from "../../i18n/i18n";
import { writeLocal } from "../../storage/local";
import { BUILT_IN_PRESETS, CANVAS_SIZES, savePreset, userPresets, validSettings, type BackgroundSettings } from "./background";

/** The background tool's choices; each change is kept for next time. */
export function BackgroundTool({ settings, change }: { settings: BackgroundSettings; change: (s: BackgroundSettings) => void }) {
  const t = useT();
  const [presets, setPresets] = useState(userPresets);
  const [name, setName] = useState("");
  const set = (part: Partial<BackgroundSettings>) => change(validSettings({ ...settings, ...part }));
  const all = [...BUILT_IN_PRESETS, ...presets];
  return (
    <fieldset className="tvl-editor-export" aria-label={t("editor.background")}>
      <legend>{t("editor.background")}</legend>
      <label>
        <input type="checkbox" role="switch" checked={settings.enabled} onChange={(e) => set({ enabled: e.target.checked })} />
        {t("editor.backgroundOn")}
      </label>
      <select
        aria-label={t("editor.preset")}
        value=""
        onChange={(e) => {
          const preset = all.find((p) => p.id === e.target.value);
          if (!preset) return;
          writeLocal("backgroundTool_selectedPresetId", preset.id);
          change({ ...preset.settings, enabled: true });
        }}
      >
        <option value="">{t("editor.presetChoose")}</option>
        {all.map((p) => (
          <option key={p.id} value={p.id}>
            {p.name}
          </option>
        ))}
      </select>
      <input type="number" min={0} max={400} aria-label={t("editor.padding")} value={settings.padding} onChange={(e) => set({ padding: Number(e.target.value) })} />
      <input type="color" aria-label={t("editor.backgroundColor")} value={settings.color} onChange={(e) => set({ color: e.target.value })} />
      <input type="number" min={0} max={200} aria-label={t("editor.radius")} value={settings.radius} onChange={(e) => set({ radius: Number(e.target.value) })} />
      <label>
        <input type="checkbox" checked={settings.shadow} onChange={(e) => set({ shadow: e.target.checked })} />
        {t("editor.shadow")}
      </label>
      <select aria-label={t("editor.canvas")} value={settings.canvas} onChange={(e) => set({ canvas: e.target.value })}>
        {CANVAS_SIZES.map((c) => (
          <option key={c} value={c}>
            {c === "auto" ? t("editor.canvasAuto") : c.replace("x", " × ")}
          </option>
        ))}
      </select>
      <input aria-label={t("editor.presetName")} value={name} onChange={(e) => setName(e.target.value)} />
      <button
        type="button"
        disabled={name.trim() === ""}
        onClick={() => {
          savePreset(name, settings);
          setPresets(userPresets());
          setName("");
        }}
      >
        {t("editor.presetSave")}
      </button>
    </fieldset>
  );
}
