import { useEffect, useState } from "react";
import { useT } from "../../i18n/i18n";
import { writeLocal } from "../../storage/local";
import {
  BUILT_IN_PRESETS,
  CANVAS_SIZES,
  presetThumbnail,
  savePreset,
  THUMBNAIL_POINTS,
  userPresets,
  validSettings,
  type BackgroundSettings,
  type Preset,
} from "./background";

/** A preset's picture: the back end's thumbnail once it came, its colour until then (or when none comes). */
function PresetPicture({ preset }: { preset: Preset }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const pixels = Math.round(THUMBNAIL_POINTS * (window.devicePixelRatio || 1));
    void presetThumbnail(preset, pixels).then((url) => live && setSrc(url));
    return () => {
      live = false;
    };
  }, [preset]);
  const size = { width: THUMBNAIL_POINTS, height: THUMBNAIL_POINTS };
  return src !== null ? (
    <img className="tvl-editor-preset-picture" src={src} alt="" {...size} />
  ) : (
    <span className="tvl-editor-preset-picture" style={{ ...size, background: preset.settings.color }} aria-hidden="true" />
  );
}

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
      <div className="tvl-editor-presets" role="group" aria-label={t("editor.preset")}>
        {all.map((p) => (
          <button
            key={p.id}
            type="button"
            title={p.name}
            onClick={() => {
              writeLocal("backgroundTool_selectedPresetId", p.id);
              change({ ...p.settings, enabled: true });
            }}
          >
            <PresetPicture preset={p} />
            <span>{p.name}</span>
          </button>
        ))}
      </div>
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
