#pragma once

// The contents API's request, apart for the tests that read its headers'
// order (a server's parsed request no longer holds it).

#include <string>
#include <string_view>

#include "tavrel_lib/image_host/upload.h"
#include "tvl_http/client.h"

namespace tavrel_lib::image_host {

// The PUT that creates `key` in the repository, its headers in the order
// the API documents them.
tvl_http::Request github_request(const HostNetwork& network, std::string_view owner, std::string_view repo,
                                 std::string_view token, std::string_view key, std::string body);

}  // namespace tavrel_lib::image_host
