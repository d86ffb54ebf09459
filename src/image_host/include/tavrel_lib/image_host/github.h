#pragma once

// A GitHub repository as an image host: each image a new file, committed
// on the configured branch through the contents API; the token goes to the
// API host alone.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavrel_lib/image_host/upload.h"

namespace tavrel_lib::image_host {

// The contents API's body, compact with its members sorted: "branch", the
// image as one line of padded standard base64, "message".
std::string github_body(std::string_view branch, std::string_view image, std::string_view file_name);

std::expected<UploadResult, std::string> upload_to_github(const tvl_models::ImageHostConfig& host,
                                                          const std::filesystem::path& path,
                                                          const HostNetwork& network);

}  // namespace tavrel_lib::image_host
