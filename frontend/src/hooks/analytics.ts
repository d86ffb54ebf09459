// Usage events for the analytics plug-in, sent only while the user allows
// it (before the settings have loaded that counts as allowed).
import { invoke } from "../bridge/bridge";
import type { Config } from "../settings/configStore";

export interface Tracker {
  trackEvent(name: string, props?: Record<string, unknown>): Promise<void>;
  trackPageView(page: string): Promise<void>;
  trackFeature(feature: string, label?: string, extra?: Record<string, unknown>): Promise<void>;
  trackError(type: string, message?: string): Promise<void>;
}

export function makeTracker(config: () => Partial<Config> | null): Tracker {
  const trackEvent = async (name: string, props?: Record<string, unknown>) => {
    if (config()?.analyticsEnabled === false) return;
    try {
      await invoke("plugin:orvaneanalytics|track_event", { name, props: props ?? null });
    } catch (error) {
      console.warn("[Analytics] track_event failed:", (error as Error).message);
    }
  };
  return {
    trackEvent,
    trackPageView: (page) => trackEvent("page_view", { page }),
    trackFeature: (feature, label, extra) => trackEvent("feature", { feature, label: label ?? "", ...extra }),
    trackError: (type, message) => trackEvent("error", { type, message: message ?? "" }),
  };
}
