// English texts of the capture overlay, the picture editor, pinned
// pictures, the plug-in developer page, and the settings of text
// recognition models, cloud devices and the local speech engine.
export const enWindows: Record<string, string> = {
  "pluginDev.title": "Plug-in development",
  "pluginDev.back": "Back to the library",
  "pluginDev.import": "Import a plug-in folder",
  "pluginDev.pick": "Choose folder…",
  "pluginDev.noFolder": "No folder chosen.",
  "pluginDev.importCopy": "Import as a snippet",
  "pluginDev.importLink": "Link for development",
  "pluginDev.imported": "The plug-in snippet was created.",
  "pluginDev.guide": "Plug-in guide",
  "pin.picture": "Pinned picture",
  "pin.missing": "The pinned picture cannot be read.",
  "pin.tools": "Pin tools",
  "pin.onTop": "Keep on top",
  "pin.copy": "Copy",
  "pin.copied": "Copied",
  "pin.save": "Save",
  "pin.edit": "Edit",
  "pin.close": "Close",
};
