#pragma once

// Trades an authorisation code for an access token at the provider's token
// endpoint (the authorisation-code grant). Keeps nothing between calls; any
// number may run at once, from any thread but the main loop: it blocks for
// the request.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "tavrel_lib/oauth/provider.h"

namespace tavrel_lib::oauth {

struct ExchangeOptions {
  // The whole exchange; a provider that says nothing for this long is
  // reported like any other failed request.
  std::chrono::milliseconds timeout{30'000};
  // Larger replies are refused unread: no token reply comes near it.
  std::size_t max_reply_bytes = std::size_t{1} << 20;
};

// Posts client_id, client_secret, code, redirect_uri (trimmed, when not
// blank) and the extra token parameters by key, form-encoded, with
// "Accept: application/json", and answers the string under
// `accessTokenField` of the JSON reply, whatever its status. Errors:
// "OAuth provider <id> is missing client_id|client_secret|token_url"
// (nothing sent), "Request failed: …" (no answer, a time-out, a redirect to
// another origin, a token endpoint that is plain http to another machine),
// "Failed to parse response: invalid JSON", "OAuth error: E - D" (a reply
// whose "error" is set; null with a token is no error), "No <field> in OAuth
// response for <id>". The code, the secret and the token reach the log only
// masked, and the reply only as `sanitize_token_response` masks it.
std::expected<std::string, std::string> exchange_code_for_token(const OAuthProviderConfig& provider,
                                                                std::string_view code,
                                                                const ExchangeOptions& options = {});

}  // namespace tavrel_lib::oauth
