// The English texts of the main, settings, editor and capture windows,
// loaded with those pages: the floating panels need only the texts every
// window has (en.ts) and their own (en.panels.ts), and the clipboard
// panel's first script is the smaller by these.
import { enSettings } from "./en.settings";
import { enHome } from "./en.home";
import { enHomeBar } from "./en.homebar";
import { enEditors } from "./en.editors";
import { enWindows } from "./en.windows";
import { enCapture } from "./en.capture";
import { enVoiceTest } from "./en.voiceTest";

export const enPages: Record<string, string> = { ...enSettings, ...enHome, ...enHomeBar, ...enEditors, ...enWindows, ...enCapture, ...enVoiceTest };
