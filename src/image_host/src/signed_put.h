#pragma once

// What the object stores (OSS, COS, S3) share: their required settings
// checked in order and the one signed PUT of the image; and the reply of
// every hosted service once it took the image.

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tavrel_lib/image_host/upload.h"
#include "tavrel_lib/image_host/upload_input.h"
#include "tvl_http/client.h"

namespace tavrel_lib::image_host::detail {

// The text of the first setting that is absent or empty, in the order
// given; none when all are there. Values are taken as stored, blanks too.
std::optional<std::string> first_missing(
    std::initializer_list<std::pair<const std::optional<std::string>*, std::string_view>> settings);

// Sends the signed PUT of `body` with `headers`, in their order, over https
// or to this computer only; "<label> upload failed: " and the client's text
// when no answer came, "<label> upload failed (<status>): " and the cut
// body when the store refused it. A 2xx answer's body is not looked at.
std::expected<void, std::string> send_signed_put(std::string url, tvl_http::Headers headers,
                                                 std::string body, const HostNetwork& network,
                                                 std::string_view label);

// The reply: the public address, the prepared key and what was measured.
UploadResult stored_object(std::string url, const UploadInput& input, std::string provider);

}  // namespace tavrel_lib::image_host::detail
