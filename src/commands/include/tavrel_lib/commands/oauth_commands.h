#pragma once

// Signing in to a gist host with OAuth: `open_github_oauth` and
// `open_gitee_oauth` open the host's sign-in window and answer null at
// once (the code comes later, as the event "oauth-<host>-code");
// `exchange_github_code` and `exchange_gitee_code` trade that `code` for
// the host's access token, store it as `githubToken` or `giteeToken`
// through the settings' locked update, and answer it. The hosts' clients
// come from the application's provider file (tavrel_lib/oauth/gist_providers.h),
// read at each call. All four wait (on the window, the file, the host), so
// they are bound `Placement::Blocking`.

namespace tavrel_lib::commands {

class Dispatcher;

void bind_oauth_commands(Dispatcher& dispatcher);

}  // namespace tavrel_lib::commands
