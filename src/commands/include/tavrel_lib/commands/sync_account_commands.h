#pragma once

// The code-host account check of the settings' Account section:
// `get_cloud_user` answers the signed-in user of the host the settings
// name (`{"login","email","avatar_url"}`), `test_cloud_connection` answers
// true when the host knows the token, false when it refuses it, and the
// error's text for anything else (no host chosen, none configured, the
// host unreachable or answering otherwise). Both read the settings afresh,
// so a token saved a moment before is the one tested; the test is the gist
// lane's (`tvl_sync::Lane::test`), made over the program's one sync lock
// (managed state). Both wait on the host, so both are bound
// `Placement::Blocking`.

#include "tavrel_lib/commands/connection_lanes.h"

namespace tvl_sync {
struct CodeHostOptions;
}

namespace tavrel_lib::commands {

class Dispatcher;

void bind_sync_account_commands(Dispatcher& dispatcher);
// The same with hosts reached otherwise (tests point Gitee at a fake).
void bind_sync_account_commands(Dispatcher& dispatcher, const tvl_sync::CodeHostOptions& options);
// The same, with `test_cloud_connection` asking the gist lane of `lanes`.
void bind_sync_account_commands(Dispatcher& dispatcher, const tvl_sync::CodeHostOptions& options,
                                ConnectionLanes lanes);

}  // namespace tavrel_lib::commands
