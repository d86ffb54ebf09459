#pragma once

// The commands of plug-in back ends and of plug-ins brought in from disk:
//
// - `plugin_call_backend` {snippetKey?, method, payload?}: the bridge's
//   `callBackend`. A plug-in page reaches only its own plug-in's back end:
//   the key is the one of the calling page's address, whatever
//   `snippetKey` says; the application's own pages name it.
// - `run_plugin_backend` {snippetKey, method?, payload?}: the developer
//   page's call ("run" without a method).
//   Both answer the back end's JSON value, or its error text; a back end
//   the user has not allowed on this machine asks first (a dialog).
// - `plugin_list_running_backends`: the keys of the running servers.
// - `plugin_stop_backend` {snippetKey}: stops one; always null.
// - `import_plugin_from_directory` {path} and
//   `import_plugin_from_directory_as_devlink` {path}: the new plug-in's
//   key; the link announces the settings change ("config:changed").

namespace tavrel_lib::commands {

class Dispatcher;

void bind_plugin_backend_commands(Dispatcher& d);

}  // namespace tavrel_lib::commands
