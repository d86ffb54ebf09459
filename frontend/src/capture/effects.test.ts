import { afterEach, describe, expect, it } from "vitest";
import { DEFAULT_EFFECTS, EFFECTS_KEY, effectsOf, loadEffects, saveEffects } from "./effects";

describe("the stored capture effects", () => {
  afterEach(() => localStorage.clear());

  it.each<[string, string | null, Partial<typeof DEFAULT_EFFECTS>]>([
    ["nothing stored", null, {}],
    ["text that is not JSON", "{shadow: true", {}],
    ["a list", "[true, 12]", {}],
    ["a bare value", "true", {}],
    ["a whole record", JSON.stringify({ shadow: true, shadowBlur: 40, shadowColor: "#112233", cornerRadius: 8 }), { shadow: true, shadowBlur: 40, shadowColor: "#112233", cornerRadius: 8 }],
    // One damaged field falls back alone; the others are kept.
    ["a switch written as text", JSON.stringify({ shadow: "yes", cornerRadius: 8 }), { cornerRadius: 8 }],
    ["radius out of range", JSON.stringify({ shadow: true, cornerRadius: 500 }), { shadow: true }],
    ["negative blur", JSON.stringify({ shadow: true, shadowBlur: -3 }), { shadow: true }],
    ["blur that is no number", JSON.stringify({ shadowBlur: null, shadowColor: "" }), {}],
  ])("%s", (_, stored, changed) => {
    if (stored !== null) localStorage.setItem(EFFECTS_KEY, stored);
    expect(loadEffects()).toEqual({ ...DEFAULT_EFFECTS, ...changed });
  });

  it("a value kept is read back as it was; a typed value out of range keeps the one before", () => {
    const mine = { shadow: true, shadowBlur: 12, shadowColor: "rgba(0, 0, 0, 0.5)", cornerRadius: 6 };
    saveEffects(mine);
    expect(loadEffects()).toEqual(mine);
    expect(effectsOf({ ...mine, cornerRadius: Number.NaN }, mine)).toEqual(mine);
  });
});
