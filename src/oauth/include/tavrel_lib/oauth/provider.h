#pragma once

// One OAuth 2.0 provider as the sign-in knows it: where its authorisation
// page and token endpoint are, the client it signs in as, and the extras it
// asks for. A plain value; any thread may read or copy it.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/codec.h"

namespace tavrel_lib::oauth {

struct OAuthProviderConfig {
  std::string id;    // names the sign-in window ("oauth-" + id) and its events
  std::string name;  // shown in the window's title
  std::string auth_url;
  std::string token_url;
  std::string client_id;
  std::string client_secret;  // a secret: logged only masked
  std::optional<std::string> redirect_uri;
  std::vector<std::string> scopes;
  std::string scope_separator = " ";
  std::string access_token_field = "access_token";
  // Walked in ascending byte order of their keys, whatever order they came in.
  std::map<std::string, std::string> auth_params;
  std::map<std::string, std::string> token_params;
};

// One space.
std::string default_scope_separator();
// "access_token".
std::string default_access_token_field();

// Reads the record from its object form (camelCase keys, others skipped,
// keys visited in ascending order so that a value of the wrong type is
// reported before a missing key; the first missing of id, name, authUrl,
// tokenUrl, clientId, clientSecret named) or its array form (the twelve
// values in declaration order, the first six required, the rest may be
// left off the end). Errors are the JSON layer's texts ("missing field
// `clientId`", "invalid type: null, expected a sequence", "invalid length
// 5, expected struct OAuthProviderConfig with 12 elements").
std::expected<OAuthProviderConfig, std::string> read_provider(const nlohmann::json& value);

tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, OAuthProviderConfig& out);

}  // namespace tavrel_lib::oauth
