#pragma once

// Qiniu object storage as an image host: a form upload authorised by an
// upload token made here from the access and secret keys.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavrel_lib/image_host/upload.h"

namespace tavrel_lib::image_host {

// The put policy, compact with "deadline" before "scope" (bucket ":" key).
std::string qiniu_put_policy(std::string_view bucket, std::string_view key, std::int64_t deadline);

// The access key, ":", the URL-safe unpadded HMAC-SHA1 of the encoded
// policy (27 characters), ":", the encoded policy.
std::string qiniu_upload_token(std::string_view access_key, std::string_view secret_key, std::string_view policy);

// The form upload address of a region: z1, z2, na0 and as0 (or their
// long names) have hosts of their own, anything else the general one.
std::string qiniu_upload_url(std::string_view region, std::string_view domain);

std::expected<UploadResult, std::string> upload_to_qiniu(const tvl_models::ImageHostConfig& host,
                                                         const std::filesystem::path& path,
                                                         const HostNetwork& network);

}  // namespace tavrel_lib::image_host
