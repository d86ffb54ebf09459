#include "tavrel_lib/commands/oauth_commands.h"

#include <memory>
#include <string>

#include "shell/app.h"
#include "store_concern.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/oauth/gist_providers.h"
#include "tavrel_lib/oauth/sign_in_window.h"
#include "tavrel_lib/oauth/token_exchange.h"
#include "tavrel_lib/sync/auto_sync.h"
#include "tvl_db/settings.h"
#include "tvl_runtime/runtime.h"

namespace tavrel_lib::commands {
namespace {

using oauth::GistHost;
using ProviderFile = std::shared_ptr<oauth::ProviderFile>;
constexpr State<oauth::ProviderFile> kProviders{"providers"};

struct Host {
  const char* open;
  const char* exchange;
  GistHost host;
  tvl_db::DbResult<void> (tvl_db::Settings::*store)(const std::optional<std::string>&);
};

}  // namespace

void bind_oauth_commands(Dispatcher& d) {
  for (const Host& host : {Host{"open_github_oauth", "exchange_github_code", GistHost::kGitHub,
                                &tvl_db::Settings::set_github_token},
                           Host{"open_gitee_oauth", "exchange_gitee_code", GistHost::kGitee,
                                &tvl_db::Settings::set_gitee_token}}) {
    must(bind_blocking_command(
        d, host.open, CommandKind::Async,
        [host = host.host](shell::App* app, SettingsState settings, ProviderFile file) -> std::expected<void, std::string> {
          auto provider = oauth::gist_provider(host, *file, *settings);
          if (!provider) return std::unexpected(std::move(provider.error()));
          return oauth::open_oauth_window(*app, *provider);
        },
        AppHandle{}, kStoreSettings, kProviders));
    must(bind_blocking_command(
        d, host.exchange, CommandKind::Async,
        [host](shell::App* app, std::string code, SettingsState settings, ProviderFile file) -> TextAnswer {
          auto provider = oauth::gist_provider(host.host, *file, *settings);
          if (!provider) return std::unexpected(Refusal{std::move(provider.error())});
          auto token = oauth::exchange_code_for_token(*provider, code);
          if (!token) return std::unexpected(Refusal{std::move(token.error())});
          if (auto stored = ((*settings).*host.store)(*token); !stored) return std::unexpected(Refusal{stored.error().text()});
          // A token given while auto-sync is on may start a task that found
          // none at start-up.
          if (auto sync = app->state<sync::auto_sync::AutoSync>()) {
            (void)app->runtime().spawn_blocking([sync = *sync] { sync->follow_settings(); });
          }
          return std::move(*token);
        },
        AppHandle{}, Arg<std::string>{"code"}, kStoreSettings, kProviders));
  }
}

}  // namespace tavrel_lib::commands
