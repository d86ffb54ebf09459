import { describe, expect, it } from "vitest";
import { translate } from "../i18n/i18n";
import { featureOf, unavailableText } from "./unavailable";

const t = (key: string, vars?: Record<string, string | number>) => translate("en", key, vars);

describe("a part that is not in this build", () => {
  it.each([
    ["get_voice_status", "Voice input is not available in this version of Tavrel yet."],
    ["plugin:ocr|is_paddle_ocr_supported", "Text recognition is not available in this version of Tavrel yet."],
    ["plugin:orvaneanalytics|open_feedback_window", "Sending feedback is not available in this version of Tavrel yet."],
    ["capture_and_crop", "Screen capture is not available in this version of Tavrel yet."],
    ["plugin:code|run_code", "Running code is not available in this version of Tavrel yet."],
    ["cloud_list_orgs", "The Tavrel cloud is not available in this version of Tavrel yet."],
    ["get_root_group", "This part of Tavrel is not available in this version yet."],
  ])("%s reads: %s", (command, sentence) => {
    expect(unavailableText(t, command)).toBe(sentence);
  });

  it("every feature has a name the user reads, never a command", () => {
    for (const command of ["voice_probe_record", "plugin:image-host|upload_image", "plugin_npm_search", "list_ai_models", "get_usage_stats", "check_for_update"]) {
      const feature = featureOf(command);
      expect(feature).not.toBeNull();
      expect(t(feature!)).not.toBe(feature);
      expect(unavailableText(t, command)).not.toMatch(/[_|:]/);
    }
  });
});
