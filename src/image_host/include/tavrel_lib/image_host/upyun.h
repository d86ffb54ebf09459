#pragma once

// UPYUN cloud storage as an image host: one PUT to its REST interface as
// the service's operator (Basic authentication with the password's MD5),
// dated, with the body's Content-MD5.

#include <expected>
#include <filesystem>
#include <string>

#include "tavrel_lib/image_host/upload.h"

namespace tavrel_lib::image_host {

std::expected<UploadResult, std::string> upload_to_upyun(const tvl_models::ImageHostConfig& host,
                                                         const std::filesystem::path& path,
                                                         const HostNetwork& network);

}  // namespace tavrel_lib::image_host
