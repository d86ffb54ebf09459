#pragma once

// Storage that speaks the S3 object API at an endpoint of the user's: the
// object sent in one PUT, path style (endpoint, bucket, key), signed with
// AWS Signature Version 4 over three headers and the body's SHA-256.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavrel_lib/image_host/upload.h"
#include "tvl_models/image_host_config.h"

namespace tavrel_lib::image_host {

// One PUT as it is signed and sent.
struct S3SignedPut {
  std::string url;   // the request address: the endpoint, the bucket, the encoded key
  std::string host;  // the Host header: the endpoint's host and its explicit port
  std::string amz_date;
  std::string payload_hash;
  std::string canonical_request;
  std::string string_to_sign;
  std::string authorization;
  // The object's address as the upload reached it: the same path, the key
  // as prepared.
  std::string object_url;
};

// The PUT of `body` under `key` at the moment `at`, for a record whose
// settings are there; the endpoint's refusals as the record's texts.
std::expected<S3SignedPut, std::string> sign_s3_put(const tvl_models::ImageHostConfig& host,
                                                    std::string_view key, std::string_view body,
                                                    std::chrono::system_clock::time_point at);

// Checks the settings, prepares the image, sends it; the public address or
// the object's own.
std::expected<UploadResult, std::string> upload_to_s3(const tvl_models::ImageHostConfig& host,
                                                      const std::filesystem::path& path,
                                                      const HostNetwork& network);

}  // namespace tavrel_lib::image_host
