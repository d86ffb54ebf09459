#include "tavrel_lib/oauth/provider.h"

#include <nlohmann/json.hpp>

#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tavrel_lib::oauth {
namespace {

namespace json = tvl_models::json;
using P = OAuthProviderConfig;

constexpr auto kSchema = json::schema<P>(
    "OAuthProviderConfig", json::required("id", &P::id), json::required("name", &P::name),
    json::required("authUrl", &P::auth_url), json::required("tokenUrl", &P::token_url),
    json::required("clientId", &P::client_id), json::required("clientSecret", &P::client_secret),
    json::defaulted("redirectUri", &P::redirect_uri), json::defaulted("scopes", &P::scopes),
    json::defaulted("scopeSeparator", &P::scope_separator, default_scope_separator),
    json::defaulted("accessTokenField", &P::access_token_field, default_access_token_field),
    json::defaulted("authParams", &P::auth_params), json::defaulted("tokenParams", &P::token_params));

}  // namespace

std::string default_scope_separator() { return " "; }
std::string default_access_token_field() { return "access_token"; }

json::Result<void> read_json(json::Reader& r, OAuthProviderConfig& out) {
  return json::read_record(r, out, kSchema);
}

std::expected<OAuthProviderConfig, std::string> read_provider(const nlohmann::json& value) {
  auto read = json::read_tree<OAuthProviderConfig>(value);
  if (!read) return std::unexpected(read.error().text());
  return std::move(*read);
}

}  // namespace tavrel_lib::oauth
