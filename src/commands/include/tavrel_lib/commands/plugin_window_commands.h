#pragma once

// The commands that show a plug-in's page:
//
// - `show_plugin_content_only` {snippetKey, description?, initialPayload?,
//   mainFilename?}: the page in the plug-in's own window,
//   "plugin_content_only", sized and limited as its manifest asks, titled
//   `description` when given. The entry file is `mainFilename` when given
//   (also empty), else the manifest's `main`, else none (the front end's
//   runner page). The permissions the manifest asks for are granted before
//   the page loads. A window that cannot be made or sent answers its text.

namespace tavrel_lib::commands {

class Dispatcher;

void bind_plugin_window_commands(Dispatcher& d);

}  // namespace tavrel_lib::commands
