// Which component renders which settings page. Pages not listed say they
// are not built yet.
import type { ReactNode } from "react";
import { INTERFACE_FIELDS } from "../../../settings/interfaceFields";
import { GeneralInterface, GeneralTrigger, TRIGGER_FIELDS } from "./General";
import { CLIPBOARD_FIELDS, ClipboardSettings } from "./Clipboard";
import { HOTKEY_FIELDS, KeyboardSettings } from "./Keyboard";
import {
  CustomRuntimesSettings,
  LOCAL_API_FIELDS,
  LocalApiSettings,
  MCP_FIELDS,
  McpSettings,
  PLUGIN_BACKEND_FIELDS,
  PluginBackendSettings,
} from "./Developers";
import { FaqPage, SupportPage, UpdateSettings } from "./Help";
import { SPEECH_PROVIDER_FIELDS, VOICE_FIELDS, VoiceSettings } from "./Voice";
import { CAPTURE_DISPLAY_FIELDS, CAPTURE_OCR_FIELDS, CaptureSettings } from "./Capture";
import { ACCOUNT_FIELDS, AccountSettings } from "./Account";
import { AI_PROVIDER_FIELDS, AiProviderSettings, AiSkillSettings } from "./Ai";
import { NpmPublishSettings } from "./NpmPublish";
import { CodeEditorSettings, IMAGE_HOST_FIELDS, ImageHostSettings } from "./Editor";
import { AdvancedData, BACKUP_FIELDS, BackupSettings, DataTransfer } from "./DataManage";

export const SETTINGS_PAGES: Record<string, () => ReactNode> = {
  "general-interface": () => <GeneralInterface />,
  "editor-code": () => <CodeEditorSettings />,
  "editor-image": () => <ImageHostSettings />,
  "general-trigger": () => <GeneralTrigger />,
  "shortcuts-snippet": () => <KeyboardSettings page="shortcuts-snippet" />,
  "shortcuts-capture": () => <KeyboardSettings page="shortcuts-capture" />,
  "shortcuts-window": () => <KeyboardSettings page="shortcuts-window" />,
  "voice-input": () => <VoiceSettings />,
  "capture-display": () => <CaptureSettings page="capture-display" />,
  "capture-ocr": () => <CaptureSettings page="capture-ocr" />,
  "clipboard-basic": () => <ClipboardSettings />,
  account: () => <AccountSettings />,
  "data-backup": () => <BackupSettings />,
  "data-transfer": () => <DataTransfer />,
  "data-advanced": () => <AdvancedData />,
  "plugin-backend": () => <PluginBackendSettings />,
  "plugin-npm": () => <NpmPublishSettings />,
  "ai-providers": () => <AiProviderSettings />,
  "ai-skills": () => <AiSkillSettings />,
  "ai-mcp": () => <McpSettings />,
  localApi: () => <LocalApiSettings />,
  runtimes: () => <CustomRuntimesSettings />,
  version: () => <UpdateSettings />,
  faq: () => <FaqPage />,
  support: () => <SupportPage />,
};

/**
 * The translation keys of the settings each page shows, for the settings
 * search: "port" finds the pages with a port among their settings.
 */
export const SETTINGS_FIELD_LABELS: Record<string, readonly string[]> = Object.fromEntries(
  Object.entries({
    "general-interface": INTERFACE_FIELDS,
    "general-trigger": TRIGGER_FIELDS,
    "editor-image": IMAGE_HOST_FIELDS,
    "shortcuts-snippet": HOTKEY_FIELDS["shortcuts-snippet"] ?? [],
    "shortcuts-capture": HOTKEY_FIELDS["shortcuts-capture"] ?? [],
    "shortcuts-window": HOTKEY_FIELDS["shortcuts-window"] ?? [],
    "voice-input": [...VOICE_FIELDS, ...SPEECH_PROVIDER_FIELDS],
    "capture-display": CAPTURE_DISPLAY_FIELDS,
    "capture-ocr": CAPTURE_OCR_FIELDS,
    "clipboard-basic": CLIPBOARD_FIELDS,
    account: ACCOUNT_FIELDS,
    "data-backup": BACKUP_FIELDS,
    "plugin-backend": PLUGIN_BACKEND_FIELDS,
    "ai-providers": AI_PROVIDER_FIELDS,
    "ai-mcp": MCP_FIELDS,
    localApi: LOCAL_API_FIELDS,
  } satisfies Record<string, readonly { label: string }[]>).map(([page, fields]) => [page, fields.map((f) => f.label)]),
);
