#include "tavrel_lib/oauth/gist_providers.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "log_target.h"
#include "orvane_utils/log.h"
#include "orvane_utils/private_files.h"
#include "orvane_utils/text.h"
#include "tvl_db/credential_vault.h"
#include "tvl_db/settings.h"
#include "tvl_http/url.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tavrel_lib::oauth {
namespace {

namespace json = tvl_models::json;
namespace text = orvane_utils::text;

// One host's client as the file holds it.
struct HostClient {
  std::string web_origin;
  std::string client_id;
  std::string client_secret;  // sealed once the program has seen it
  std::string redirect_uri;
  bool operator==(const HostClient&) const = default;
};

struct ProviderFileRecord {
  HostClient github;
  HostClient gitee;
  bool operator==(const ProviderFileRecord&) const = default;
};

constexpr auto kHostSchema = json::schema<HostClient>(
    "HostClient", json::defaulted("webOrigin", &HostClient::web_origin),
    json::defaulted("clientId", &HostClient::client_id), json::defaulted("clientSecret", &HostClient::client_secret),
    json::defaulted("redirectUri", &HostClient::redirect_uri));

json::Result<void> read_json(json::Reader& r, HostClient& out) { return json::read_record(r, out, kHostSchema); }
void write_json(json::Writer& w, const HostClient& value) { json::write_record(w, value, kHostSchema); }

constexpr auto kFileSchema = json::schema<ProviderFileRecord>(
    "ProviderFile", json::defaulted("github", &ProviderFileRecord::github),
    json::defaulted("gitee", &ProviderFileRecord::gitee));

json::Result<void> read_json(json::Reader& r, ProviderFileRecord& out) {
  return json::read_record(r, out, kFileSchema);
}
void write_json(json::Writer& w, const ProviderFileRecord& value) { json::write_record(w, value, kFileSchema); }

std::string file_error(const std::string& reason) { return fmt::format("{}: {}", kProviderFileName, reason); }

// Written beside and renamed over it, owner-only from its first byte.
std::expected<void, std::string> write_file(const std::filesystem::path& path, const ProviderFileRecord& record) {
  const std::filesystem::path temp = path.string() + ".tmp";
  if (auto made = orvane_utils::private_files::ensure_private_file(temp); !made) return made;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << json::write_text(record) << '\n';
    if (!out.flush()) return std::unexpected("cannot write " + temp.string());
  }
  std::error_code error;
  std::filesystem::rename(temp, path, error);
  if (error) return std::unexpected(fmt::format("cannot write {}: {}", path.string(), error.message()));
  return {};
}

std::expected<ProviderFileRecord, std::string> read_file(const ProviderFile& file, tvl_db::Settings& secrets) {
  std::error_code error;
  if (!std::filesystem::exists(file.path, error)) {
    ProviderFileRecord empty;
    if (auto written = write_file(file.path, empty); !written) return std::unexpected(file_error(written.error()));
    return empty;
  }
  // Owner-only even when the user made it with a wider mode.
  if (auto mode = orvane_utils::private_files::ensure_file_mode(file.path, 0600); !mode) {
    return std::unexpected(file_error(mode.error()));
  }
  std::ifstream in(file.path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) return std::unexpected(file_error("cannot read " + file.path.string()));
  auto record = json::read_text<ProviderFileRecord>(text.str());
  if (!record) return std::unexpected(file_error(record.error().text()));

  // A secret typed in clear is sealed in the file from now on.
  ProviderFileRecord sealed = *record;
  for (HostClient* host : {&sealed.github, &sealed.gitee}) {
    if (host->client_secret.empty() || tvl_db::CredentialVault::is_encrypted(host->client_secret)) continue;
    auto secret = secrets.seal_secret(host->client_secret);
    if (!secret) return std::unexpected(file_error(secret.error().text()));
    host->client_secret = std::move(*secret);
  }
  if (sealed != *record) {
    if (auto written = write_file(file.path, sealed); !written) return std::unexpected(file_error(written.error()));
    orvane_utils::log::info(kTarget, "[OAuthPlugin] Sealed the client secrets of {}", kProviderFileName);
  }
  for (HostClient* host : {&record->github, &record->gitee}) {
    auto secret = secrets.open_secret(host->client_secret);
    if (!secret) return std::unexpected(file_error(secret.error().text()));
    host->client_secret = std::move(*secret);
  }
  return std::move(*record);
}

// The origin without a closing "/"; empty stays empty (the sign-in then
// answers what is missing).
std::expected<std::string, std::string> checked_origin(std::string_view name, std::string_view origin) {
  std::string out(text::trim(origin));
  while (out.ends_with('/')) out.pop_back();
  if (out.empty()) return out;
  auto parts = tvl_http::parse_absolute_url(out);
  const bool safe = parts && (parts->scheme == "https" ||
                              (parts->scheme == "http" && tvl_http::is_loopback_host(parts->host)));
  if (!safe) return std::unexpected(fmt::format("The {} sign-in address must be https: {}", name, out));
  return out;
}

std::optional<std::string> none_if_blank(const std::string& value) {
  if (text::is_blank(value)) return std::nullopt;
  return value;
}

}  // namespace

std::expected<OAuthProviderConfig, std::string> gist_provider(GistHost host, const ProviderFile& file,
                                                              tvl_db::Settings& secrets) {
  auto record = read_file(file, secrets);
  if (!record) return std::unexpected(std::move(record.error()));
  const bool github = host == GistHost::kGitHub;
  const HostClient& client = github ? record->github : record->gitee;
  OAuthProviderConfig provider;
  provider.id = github ? "github" : "gitee";
  provider.name = github ? "GitHub" : "Gitee";
  auto origin = checked_origin(provider.name, client.web_origin);
  if (!origin) return std::unexpected(std::move(origin.error()));
  const auto endpoint = [&](std::string_view path) { return origin->empty() ? std::string() : *origin + std::string(path); };
  provider.auth_url = endpoint(github ? "/login/oauth/authorize" : "/oauth/authorize");
  provider.token_url = endpoint(github ? "/login/oauth/access_token" : "/oauth/token");
  provider.client_id = client.client_id;
  provider.client_secret = client.client_secret;
  provider.redirect_uri = none_if_blank(client.redirect_uri);
  if (github) {
    provider.scopes = {"gist"};
  } else {
    provider.auth_params = {{"response_type", "code"}};
    provider.token_params = {{"grant_type", "authorization_code"}};
  }
  return provider;
}

}  // namespace tavrel_lib::oauth
