// Whether this build offers updates: the settings' help page and the home
// page's update offer both ask the distribution it came from.
import type { Answer } from "../bridge/bridge";

export interface Distribution {
  channel?: string;
  updaterEnabled?: boolean;
  checkUpdatesUiEnabled?: boolean;
}

/** Unreadable distribution information counts as the direct channel with updates on. */
export function updatesShown(info: Answer<Distribution> | null): boolean {
  if (info?.kind !== "ok") return true;
  return info.value.updaterEnabled !== false && info.value.checkUpdatesUiEnabled !== false;
}
