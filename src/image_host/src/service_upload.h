#pragma once

// What the hosted services share: their required settings checked in
// order, one request sent (any status outside 2xx a refusal quoting the
// body), and the reply built from the prepared image once one took it.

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

// A setting a host needs, and the refusal when it is missing or empty.
using RequiredSetting = std::pair<const std::optional<std::string>*, std::string_view>;

// The refusal of the first of `settings` that is missing or empty, in the
// order given. Values are taken as stored, blanks too.
std::optional<std::string> first_missing(std::initializer_list<RequiredSetting> settings);

// The reply for `input` stored at `url` by the host of `type` ("github"):
// the public address, the prepared key and what was measured.
UploadResult stored_object(std::string url, const UploadInput& input, std::string type);

// `request` sent once: "<label> upload failed: " and the client's text when
// no answer came, "<label> upload failed (<status>): " and the body's first
// 500 characters when it was refused.
std::expected<tvl_http::Response, std::string> send_upload(const tvl_http::Request& request, std::string_view label);

}  // namespace tavrel_lib::image_host::detail
