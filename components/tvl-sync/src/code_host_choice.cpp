#include "tvl_sync/code_host_choice.h"

#include "tvl_models/config.h"
#include "tvl_sync/sync_store.h"
#include "tvl_sync/webdav_sync.h"

namespace tvl_sync {
namespace {

template <class Client>
SyncResult<CodeHostClient> chosen(SyncResult<Client> client) {
  if (!client) return std::unexpected(std::move(client.error()));
  return CodeHostClient(std::move(*client));
}

}  // namespace

SyncResult<CodeHostClient> choose_code_host(const tvl_models::Config& config, const CodeHostOptions& options) {
  const auto not_configured = [] { return std::unexpected(SyncError::of(SyncError::Kind::NotConfigured)); };
  if (config.account_type == "github") {
    if (!config.github_token) return not_configured();
    return chosen(GitHubClient::create(*config.github_token, config.github_api_base, options.runtime));
  }
  if (config.account_type == "gitee") {
    if (!config.gitee_token) return not_configured();
    return chosen(GiteeClient::create(*config.gitee_token, options.gitee_api_base));
  }
  if (config.account_type == "gitlab") {
    if (!config.gitlab_token || !config.gitlab_url) return not_configured();
    return chosen(GitLabClient::create(*config.gitlab_token, *config.gitlab_url));
  }
  if (config.account_type == "local") {
    return std::unexpected(
        SyncError::of(SyncError::Kind::InvalidAccountType, "local account doesn't support cloud sync"));
  }
  return std::unexpected(SyncError::of(SyncError::Kind::InvalidAccountType, config.account_type));
}

SyncResult<CodeHostUser> get_code_host_user(const CodeHostClient& client) {
  return std::visit(
      [](const auto& c) -> SyncResult<CodeHostUser> {
        auto user = c.get_user();
        if (!user) return std::unexpected(std::move(user.error()));
        return to_code_host_user(std::move(*user));
      },
      client);
}

SyncResult<CodeHostUser> WebDavSync::get_cloud_user(const CodeHostOptions& options) const {
  auto config = db_.settings().config_snapshot();
  if (!config) return std::unexpected(SyncError::database(config.error()));
  auto client = choose_code_host(**config, options);
  if (!client) return std::unexpected(std::move(client.error()));
  return get_code_host_user(*client);
}

}  // namespace tvl_sync
