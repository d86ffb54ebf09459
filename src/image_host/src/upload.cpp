#include "tavrel_lib/image_host/upload.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <system_error>

#include "tavrel_lib/image_host/cos.h"
#include "tavrel_lib/image_host/oss.h"
#include "tavrel_lib/image_host/github.h"
#include "tavrel_lib/image_host/provider.h"
#include "tavrel_lib/image_host/s3.h"
#include "tavrel_lib/image_host/qiniu.h"
#include "tavrel_lib/image_host/upyun.h"
#include "tvl_models/json/io.h"

namespace tavrel_lib::image_host {
namespace {

using tvl_models::ImageHostType;

// How each host names itself in its error texts.
std::string_view label_of(ImageHostType type) {
  switch (type) {
    case ImageHostType::kSmms: return "SM.MS";
    case ImageHostType::kGithub: return "GitHub";
    case ImageHostType::kQiniu: return "Qiniu";
    case ImageHostType::kAliyun: return "Aliyun OSS";
    case ImageHostType::kTencent: return "Tencent COS";
    case ImageHostType::kUpyun: return "Upyun";
    case ImageHostType::kImgur: return "Imgur";
    case ImageHostType::kS3: return "S3";
    case ImageHostType::kWebdav: return "WebDAV";
    case ImageHostType::kLocal: return "Local";
    case ImageHostType::kSftp: return "SFTP";
  }
  return "Image host";
}

}  // namespace

std::string UploadResult::to_json() const {
  nlohmann::ordered_json out;
  out["url"] = url;
  out["key"] = key;
  out["provider"] = provider;
  out["width"] = width ? nlohmann::ordered_json(*width) : nlohmann::ordered_json(nullptr);
  out["height"] = height ? nlohmann::ordered_json(*height) : nlohmann::ordered_json(nullptr);
  out["mime"] = mime ? nlohmann::ordered_json(*mime) : nlohmann::ordered_json(nullptr);
  return out.dump();
}

std::expected<UploadResult, std::string> upload_image(std::string_view window_label, std::string_view webview_label,
                                                      const std::string& file_path,
                                                      const tvl_models::ImageHostConfig& host,
                                                      const UploadPlaces& places) {
  if (auto refused = deny_plugin_origin(window_label, webview_label)) return std::unexpected(std::move(*refused));
  if (!host.enabled) return std::unexpected(std::string("Selected image host is disabled"));
  if (file_path.find('\0') != std::string::npos) return std::unexpected(std::string("Invalid image file path"));
  std::error_code error;
  // Something is there: a folder passes, and the host's own checks come
  // before the preparation refuses it.
  if (file_path.empty() || !std::filesystem::exists(file_path, error) || error) {
    return std::unexpected("Image file not found: " + file_path);
  }
  return dispatch_upload(host, file_path, places);
}

std::expected<UploadResult, std::string> dispatch_upload(const tvl_models::ImageHostConfig& host,
                                                         const std::filesystem::path& path,
                                                         const UploadPlaces& places) {
  if (host.type == ImageHostType::kLocal) return upload_to_folder(host, path);
  if (host.type == ImageHostType::kWebdav) return upload_to_webdav(host, path);
  if (host.type == ImageHostType::kSftp) return upload_to_sftp(host, path, places.known_hosts);
  if (host.type == ImageHostType::kSmms) return upload_to_smms(host, path, places.network);
  if (host.type == ImageHostType::kImgur) return upload_to_imgur(host, path, places.network);
  if (host.type == ImageHostType::kAliyun) return upload_to_oss(host, path, places.network);
  if (host.type == ImageHostType::kTencent) return upload_to_cos(host, path, places.network);
  if (host.type == ImageHostType::kS3) return upload_to_s3(host, path, places.network);
  if (host.type == ImageHostType::kGithub) return upload_to_github(host, path, places.network);
  if (host.type == ImageHostType::kQiniu) return upload_to_qiniu(host, path, places.network);
  if (host.type == ImageHostType::kUpyun) return upload_to_upyun(host, path, places.network);
  return std::unexpected(fmt::format("{} upload is not built yet", label_of(host.type)));
}

std::string host_type_name(ImageHostType type) {
  const std::string written = tvl_models::json::write_text(type);
  return written.size() >= 2 ? written.substr(1, written.size() - 2) : written;
}

}  // namespace tavrel_lib::image_host
