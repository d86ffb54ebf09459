// Contrast of two colours as WCAG 2 defines it, for the tests that hold
// every theme to AA.

/** "#rgb" or "#rrggbb" as 0–255 channels. */
export function channels(hex: string): [number, number, number] {
  const digits = hex.replace(/^#/, "");
  const full = digits.length === 3 ? [...digits].map((d) => d + d).join("") : digits;
  if (!/^[0-9a-f]{6}$/i.test(full)) throw new Error(`not a colour: ${hex}`);
  return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16)) as [number, number, number];
}

/** `over` at `amount` (0–1) laid over `under`, as the page composes a colour-mix with transparency. */
export function laidOver(over: string, amount: number, under: string): string {
  const a = channels(over);
  const b = channels(under);
  return "#" + a.map((c, i) => Math.round(c * amount + b[i]! * (1 - amount)).toString(16).padStart(2, "0")).join("");
}

function luminance(hex: string): number {
  const [r, g, b] = channels(hex).map((c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  }) as [number, number, number];
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The contrast ratio, 1 to 21. */
export function contrastRatio(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (light + 0.05) / (dark + 0.05);
}
