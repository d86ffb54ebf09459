#pragma once

// Tencent COS: the object sent in one PUT to the bucket's host in its
// region, signed with the COS request signature (HMAC-SHA1 over a key time,
// the request's method, path and three headers).

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavrel_lib/image_host/upload.h"
#include "tvl_models/image_host_config.h"

namespace tavrel_lib::image_host {

// One PUT as it is signed and sent.
struct CosSignedPut {
  std::string host;  // "<bucket>-<appId>.cos.<region>.<domain>", lower-cased
  std::string path;  // "/" and the encoded key
  std::string url;   // https, the host, the path
  std::string date;
  std::string key_time;  // "<start>;<start + 3600>"
  std::string header_string;
  std::string http_string;
  std::string string_to_sign;
  std::string authorization;
};

// The PUT of an object of type `mime` under `key` at the moment `at`, for a
// record whose settings are there; `domain` is the regional hosts' suffix.
std::expected<CosSignedPut, std::string> sign_cos_put(const tvl_models::ImageHostConfig& host,
                                                      std::string_view key, std::string_view mime,
                                                      std::string_view domain,
                                                      std::chrono::system_clock::time_point at);

// Checks the settings, prepares the image, sends it; the public address or
// the request's own.
std::expected<UploadResult, std::string> upload_to_cos(const tvl_models::ImageHostConfig& host,
                                                       const std::filesystem::path& path,
                                                       const HostNetwork& network);

}  // namespace tavrel_lib::image_host
