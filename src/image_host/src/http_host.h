#pragma once

// What every host that speaks HTTP shares: the request as the hosts send
// it, the refusal of credentials over plain http, and an answer's body as
// the error texts quote it.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tavrel_lib/image_host/upload.h"
#include "tvl_http/client.h"

namespace tavrel_lib::image_host::detail {

// 15 s to connect, 60 s for the whole exchange, no redirect followed: a
// redirect is an answer like any other, and the upload fails on it.
tvl_http::Request host_request(std::string method, std::string url);

// The same, to a hosted service reached through `network`'s names and
// authority.
tvl_http::Request service_request(std::string method, std::string url, const HostNetwork& network);

// A service's answer as JSON; a body that is not JSON, cut at 500
// characters, is handed to `wrap` to be judged as the service's own.
nlohmann::json answer_json(const tvl_http::Response& response, nlohmann::json (*wrap)(std::string text));


// A host that sends a password or a key does so only over https, or over
// http to this computer; `label` names the host in the refusal.
std::expected<void, std::string> credentials_may_travel(std::string_view label,
                                                        std::string_view url);

// The body read as UTF-8 (bytes that are not replaced), after "(<status>
// <reason>): ", cut at 500 characters.
std::string status_text(const tvl_http::Response& response);

}  // namespace tavrel_lib::image_host::detail
