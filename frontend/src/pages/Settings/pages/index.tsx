// Which component renders which settings page. Pages not listed say they
// are not built yet.
import type { ReactNode } from "react";
import { GeneralInterface, GeneralTrigger } from "./General";
import { ClipboardSettings } from "./Clipboard";
import { KeyboardSettings } from "./Keyboard";
import { CustomRuntimesSettings, LocalApiSettings, McpSettings, PluginBackendSettings } from "./Developers";
import { FaqPage, SupportPage, UpdateSettings } from "./Help";
import { VoiceSettings } from "./Voice";
import { CaptureSettings } from "./Capture";
import { AccountSettings } from "./Account";
import { AiProviderSettings, AiSkillSettings } from "./Ai";
import { NpmPublishSettings } from "./NpmPublish";
import { CodeEditorSettings, ImageHostSettings } from "./Editor";
import { AdvancedData, BackupSettings, DataTransfer } from "./DataManage";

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
