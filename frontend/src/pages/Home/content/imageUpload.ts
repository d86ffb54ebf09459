// Putting a picture into rich-text content: the user picks an image file,
// it goes to the default image host of the settings, and the content shows
// it by its public address (the page itself may load nothing from disk).
import type { Answer } from "../../../bridge/bridge";
import type { Config } from "../../../settings/configStore";
import { pickImage, uploadImage } from "../api";

type HostRecord = Record<string, unknown>;

/** The image host uploads go to: the default one when it is enabled, else the first enabled one. */
export function uploadHost(config: Config | null): HostRecord | null {
  const hosts = Array.isArray(config?.imageHosts) ? (config.imageHosts as HostRecord[]) : [];
  const enabled = hosts.filter((h) => h !== null && typeof h === "object" && h.enabled !== false);
  return enabled.find((h) => h.id === config?.defaultImageHostId) ?? enabled[0] ?? null;
}

/**
 * The address of the uploaded image; null when the user cancelled the
 * dialog; "no-host" when none is set up; "no-web-address" with the link the
 * host gave when that is no web address (a folder without a public address).
 */
export async function pickAndUpload(config: Config | null): Promise<Answer<string | null> | { kind: "no-host" } | { kind: "no-web-address"; link: string }> {
  const host = uploadHost(config);
  if (host === null) return { kind: "no-host" };
  const picked = await pickImage();
  if (picked.kind !== "ok" || picked.value === null) return picked;
  const uploaded = await uploadImage(picked.value, host);
  if (uploaded.kind !== "ok") return uploaded;
  const url = uploaded.value?.url;
  if (typeof url !== "string" || !/^https?:\/\//i.test(url)) return { kind: "no-web-address", link: typeof url === "string" ? url : "" };
  return { kind: "ok", value: url };
}
