#pragma once

// The sign-in plug-in "oauth": the page commands "plugin:oauth|open_oauth"
// (opens the sign-in window of the `provider` the page describes, answers
// null at once) and "plugin:oauth|exchange_oauth_code" (trades `code` for
// the provider's access token, answered as a JSON string; nothing stored).
// An argument that is missing or does not read is answered "invalid args
// `<key>` for command `<command>`: …".

#include <filesystem>

namespace shell {
class App;
}

namespace tavrel_lib::oauth {

// Registers the two commands, the sign-in windows' shared state and the
// gist hosts' provider file in `data_dir` (as managed `ProviderFile`).
void install_oauth_plugin(shell::App& app, const std::filesystem::path& data_dir);

}  // namespace tavrel_lib::oauth
