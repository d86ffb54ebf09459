// The overlay's effect switches, and the hook that keeps the user's choice
// in the front end's storage.
import { useCallback, useState } from "react";
import { useT } from "../i18n/i18n";
import { CORNER_RADIUS_RANGE, effectsOf, loadEffects, saveEffects, SHADOW_BLUR_RANGE, type EffectSettings } from "./effects";

/** The effects as stored when the overlay opened; each change is stored at once. */
export function useCaptureEffects(): [EffectSettings, (change: Partial<EffectSettings>) => void] {
  const [effects, setEffects] = useState(loadEffects);
  const change = useCallback((part: Partial<EffectSettings>) => {
    setEffects((was) => {
      // A value typed out of range keeps the one before it.
      const next = effectsOf({ ...was, ...part }, was);
      saveEffects(next);
      return next;
    });
  }, []);
  return [effects, change];
}

export function EffectsControls({ effects, change }: { effects: EffectSettings; change: (part: Partial<EffectSettings>) => void }) {
  const t = useT();
  const number = (text: string) => (text.trim() === "" ? NaN : Number(text));
  return (
    <div className="tvl-capture-effects" role="group" aria-label={t("capture.effects")}>
      <label>
        <input type="checkbox" checked={effects.shadow} onChange={(e) => change({ shadow: e.target.checked })} />
        {t("capture.effects.shadow")}
      </label>
      {effects.shadow && (
        <label>
          {t("capture.effects.shadowBlur")}
          <input
            type="number"
            min={SHADOW_BLUR_RANGE[0]}
            max={SHADOW_BLUR_RANGE[1]}
            value={effects.shadowBlur}
            onChange={(e) => change({ shadowBlur: number(e.target.value) })}
          />
        </label>
      )}
      <label>
        {t("capture.effects.cornerRadius")}
        <input
          type="number"
          min={CORNER_RADIUS_RANGE[0]}
          max={CORNER_RADIUS_RANGE[1]}
          value={effects.cornerRadius}
          onChange={(e) => change({ cornerRadius: number(e.target.value) })}
        />
      </label>
    </div>
  );
}
