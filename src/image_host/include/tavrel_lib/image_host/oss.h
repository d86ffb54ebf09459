#pragma once

// Aliyun OSS: the object sent in one PUT to the bucket's own host under the
// endpoint (virtual-hosted style), signed with the OSS header signature.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavrel_lib/image_host/upload.h"
#include "tvl_models/image_host_config.h"

namespace tavrel_lib::image_host {

// "PUT\n\n<mime>\n<date>\n/<bucket>/<key>": no Content-MD5, no x-oss-
// headers, the key as prepared.
std::string oss_string_to_sign(std::string_view mime, std::string_view date,
                               std::string_view bucket, std::string_view key);

// "OSS <access key id>:" and the base64 HMAC-SHA1 of `string_to_sign`.
std::string oss_authorization(std::string_view access_key_id, std::string_view access_key_secret,
                              std::string_view string_to_sign);

// The PUT address: the endpoint with the bucket in front of its host (once),
// then the encoded key.
std::expected<std::string, std::string> oss_request_url(std::string_view endpoint,
                                                        std::string_view bucket,
                                                        std::string_view key);

// Checks the settings, prepares the image, sends it; the public address or
// the request's own.
std::expected<UploadResult, std::string> upload_to_oss(const tvl_models::ImageHostConfig& host,
                                                       const std::filesystem::path& path,
                                                       const HostNetwork& network);

}  // namespace tavrel_lib::image_host
