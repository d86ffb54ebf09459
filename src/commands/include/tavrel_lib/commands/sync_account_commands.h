#pragma once

// The code-host account check of the settings' Account section:
// `get_cloud_user` answers the signed-in user of the host the settings
// name (`{"login","email","avatar_url"}`), `test_cloud_connection` answers
// true when the host knows the token, false when it refuses it, and the
// error's text for anything else (no host chosen, none configured, the
// host unreachable or answering otherwise). Both read the settings afresh,
// so a token saved a moment before is the one tested. Both wait on the
// host, so both are bound `Placement::Blocking`.

namespace tvl_sync {
struct CodeHostOptions;
}

namespace tavrel_lib::commands {

class Dispatcher;

void bind_sync_account_commands(Dispatcher& dispatcher);
// The same with hosts reached otherwise (tests point Gitee at a fake).
void bind_sync_account_commands(Dispatcher& dispatcher, const tvl_sync::CodeHostOptions& options);

}  // namespace tavrel_lib::commands
