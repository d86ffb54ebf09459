#pragma once

// The one rule by which every code-host operation turns the settings into
// a client: `accountType` "github", "gitee" or "gitlab" (whole, exact
// texts) names the host; "local" and any other value are refused.

#include <string>
#include <variant>

#include "tvl_sync/code_host.h"

namespace tvl_models {
struct Config;
}

namespace tvl_sync {

struct CodeHostOptions {
  // Gitee's API; another only for tests (the settings hold none).
  std::string gitee_api_base = std::string(GiteeClient::kPublicApiBase);
  // Runs GitHub's detail fetches; none: one after another.
  tvl_runtime::Runtime* runtime = nullptr;
};

using CodeHostClient = std::variant<GitHubClient, GiteeClient, GitLabClient>;

// Errors: InvalidAccountType "local account doesn't support cloud sync"
// for "local", or the stored value for any other; NotConfigured when the
// host's token (then, for GitLab, `gitlabUrl`) is absent, before a client
// exists; the client's own for a present but unusable one (an empty token,
// an empty GitLab address, a control character).
SyncResult<CodeHostClient> choose_code_host(const tvl_models::Config& config, const CodeHostOptions& options = {});

// The signed-in user of the chosen host: one GET, nothing cached.
SyncResult<CodeHostUser> get_code_host_user(const CodeHostClient& client);

}  // namespace tvl_sync
