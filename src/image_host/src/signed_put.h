#pragma once

// What the object stores (OSS, COS, S3) share: the one signed PUT of the
// image.

#include <expected>
#include <string>
#include <string_view>

#include "service_upload.h"
#include "tavrel_lib/image_host/upload.h"
#include "tvl_http/client.h"

namespace tavrel_lib::image_host::detail {

// Sends the signed PUT of `body` with `headers`, in their order, over https
// or to this computer only; "<label> upload failed: " and the client's text
// when no answer came, "<label> upload failed (<status>): " and the cut
// body when the store refused it. A 2xx answer's body is not looked at.
std::expected<void, std::string> send_signed_put(std::string url, tvl_http::Headers headers,
                                                 std::string body, const HostNetwork& network,
                                                 std::string_view label);

}  // namespace tavrel_lib::image_host::detail
