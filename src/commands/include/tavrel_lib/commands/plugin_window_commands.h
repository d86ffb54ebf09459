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
// - `show_plugin_window` {snippetKey, description?, initialPayload?,
//   mainFilename?} and `open_plugin_content_window` {snippetKey,
//   mainFilename?, initialPayload?, title?}: the page in the search
//   window's pane "search_plugin_content", the window made on first use and
//   sized for the plug-in (its manifest's height, else the stored default,
//   else 600), the permissions granted, then placed and shown with the
//   keyboard. `description` and `title` are not used; only the first logs.
//   A window that cannot be made or a pane that cannot be sent answers its
//   text.
// - `plugin_show_toast` {message}: the bridge's toast, a desktop
//   notification titled "Tavrel" of the message's first
//   `kPluginToastLimit` bytes (cut on a character boundary); a notification
//   service that cannot show it answers its text.

#include <cstddef>

namespace tavrel_lib::commands {

class Dispatcher;

inline constexpr std::size_t kPluginToastLimit = 500;

void bind_plugin_window_commands(Dispatcher& d);

}  // namespace tavrel_lib::commands
