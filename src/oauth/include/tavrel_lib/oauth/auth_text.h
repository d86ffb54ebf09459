#pragma once

// The text handling of a sign-in: the authorisation page's address, the
// code and error a redirect carries, and secrets masked for the log. Pure
// functions of their arguments; any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tavrel_lib/oauth/provider.h"

namespace tavrel_lib::oauth {

// The provider's authorisation URL: the trimmed `authUrl`, "?" (or "&" when
// it holds one already), then client_id, redirect_uri (when not blank),
// scope (the scopes joined with the separator, when there are any) and the
// extra parameters by key, each value percent-encoded (every byte but
// ASCII letters, digits and "-._~"). Fails with "OAuth provider <id> is
// missing client_id" or "... is missing auth_url" when either is blank.
std::expected<std::string, std::string> build_auth_url(const OAuthProviderConfig& provider);

// The value of the query parameter named exactly `name` in `url` (from the
// "?" to the "#"), as written, not decoded; none when the URL has no such
// parameter or its value is empty. "error_code=" is not "code=".
std::optional<std::string> query_parameter(std::string_view url, std::string_view name);

// The authorisation code of a redirect: its "code" query parameter.
std::optional<std::string> extract_code_from_url(std::string_view url);

// The first four characters of `secret` (all of a shorter one), then
// "*** (len=" and its length in characters and ")".
std::string mask_secret(std::string_view secret);

// A copy of a token endpoint's reply for the log: the string values of the
// top-level "access_token", "refresh_token", "token" and `token_field`
// masked; all else as it was.
nlohmann::json sanitize_token_response(const nlohmann::json& reply, std::string_view token_field);

// One text per pair, name + "=" + value, the value masked when the name is
// exactly "code" or "client_secret".
std::vector<std::string> format_params_for_log(const std::vector<std::pair<std::string, std::string>>& params);

// `url` for a log line: every value after "code=" (up to the next "&") masked.
std::string url_for_log(std::string_view url);

}  // namespace tavrel_lib::oauth
