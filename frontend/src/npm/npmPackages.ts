// What the npm search shows of the registry's values: the registry's
// texts are shown as text, never as markup.

/** A search hit as the registry gives it. */
export interface NpmHit {
  name: string;
  description: string | null;
  version: string | null;
}

/** The hits that name a package, in the registry's order, each name once. */
export function npmHits(value: unknown): NpmHit[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const hits: NpmHit[] = [];
  for (const item of value) {
    if (typeof item !== "object" || item === null) continue;
    const { name, description, version } = item as Record<string, unknown>;
    if (typeof name !== "string" || name === "" || seen.has(name)) continue;
    seen.add(name);
    hits.push({ name, description: typeof description === "string" ? description : null, version: typeof version === "string" ? version : null });
  }
  return hits;
}

/** A licence as the registry gives it: a name, or an object with a type. */
export function licenceText(license: unknown): string | null {
  if (typeof license === "string") return license;
  if (typeof license === "object" && license !== null && typeof (license as { type?: unknown }).type === "string") {
    return (license as { type: string }).type;
  }
  return null;
}

/** The maintainers' names (or the texts given in their place), in order. */
export function maintainerNames(maintainers: unknown): string[] {
  if (!Array.isArray(maintainers)) return [];
  return maintainers.flatMap((m) => {
    if (typeof m === "string") return [m];
    if (typeof m === "object" && m !== null && typeof (m as { name?: unknown }).name === "string") return [(m as { name: string }).name];
    return [];
  });
}
