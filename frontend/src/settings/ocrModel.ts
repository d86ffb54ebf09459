// The PaddleOCR model settings of the settings record, as the capture
// overlay and the settings page read them.

/** Every key has a default, so a missing or damaged record reads as the defaults. */
export function ocrModelConfig(config: Record<string, unknown> | null | undefined): Record<string, unknown> {
  const stored = config?.ocrModelConfig;
  const record = stored !== null && typeof stored === "object" && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  return { modelsDir: "models", autoDownload: true, paddleModelVersion: "server", paddleDevice: "cpu", paddleGpuDeviceId: null, ...record };
}
