#pragma once

// One upload, from the page's command to the host: who called, whether the
// host is on and the file is there, then the host its record names. Each
// call stands alone; several may run at once.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/image_host_config.h"

namespace tavrel_lib::image_host {

// What a page hears back: always all six keys, in this order.
struct UploadResult {
  std::string url;
  std::string key;
  std::string provider;  // the host's `type`, as the record writes it
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> mime;

  std::string to_json() const;
};

// Where the hosted services are reached: their own addresses, which tests
// point at servers of their own on this computer.
struct HostNetwork {
  std::string smms_api = "https://sm.ms";
  std::string imgur_api = "https://api.imgur.com";
  // The suffix of Tencent COS's regional hosts, "<bucket>-<appId>.cos.<region>.".
  std::string cos_domain = "myqcloud.com";
  std::string github_api = "https://api.github.com";
  std::string github_raw = "https://raw.githubusercontent.com";
  // Qiniu's upload hosts are "upload" and a region's suffix on this domain
  // (with a port where it is not 443).
  std::string qiniu_upload_domain = "qiniup.com";
  std::string upyun_api = "https://v0.api.upyun.com";
  // Tests only: names resolved to this machine ("host:port:address"), and
  // the authority their certificates come from.
  std::vector<std::string> resolve;
  std::string ca_file;
};

// What the hosts keep on this computer between uploads, and how they reach
// the services.
struct UploadPlaces {
  // The SFTP servers' keys as first seen, in OpenSSH's format: the
  // application's own file, not the user's ~/.ssh/known_hosts.
  std::filesystem::path known_hosts;
  HostNetwork network;
};

// The page command's body: the calling window and web view, the path as
// the page sent it, the host record it picked.
std::expected<UploadResult, std::string> upload_image(std::string_view window_label, std::string_view webview_label,
                                                      const std::string& file_path,
                                                      const tvl_models::ImageHostConfig& host,
                                                      const UploadPlaces& places = {});

// The host the record's `type` names, run once; its answer unchanged.
std::expected<UploadResult, std::string> dispatch_upload(const tvl_models::ImageHostConfig& host,
                                                         const std::filesystem::path& path,
                                                         const UploadPlaces& places = {});

// "local", "webdav", ...: the `type` as the record writes it.
std::string host_type_name(tvl_models::ImageHostType type);

// The local folder: a copy under `localDir`, answered with the public
// address or the copy's file link.
std::expected<UploadResult, std::string> upload_to_folder(const tvl_models::ImageHostConfig& host,
                                                          const std::filesystem::path& path);

// A WebDAV server of the user's: the key's folders, then the file, with
// Basic authentication; answered with the public address or the file's.
std::expected<UploadResult, std::string> upload_to_webdav(const tvl_models::ImageHostConfig& host,
                                                          const std::filesystem::path& path);

// An SFTP server of the user's, with a password login; the server's key
// checked against `known_hosts` before the password is sent. Blocks.
std::expected<UploadResult, std::string> upload_to_sftp(const tvl_models::ImageHostConfig& host,
                                                        const std::filesystem::path& path,
                                                        const std::filesystem::path& known_hosts);

// The hosted image services: the image sent as a one-part form, the
// address the service's answer names.
std::expected<UploadResult, std::string> upload_to_smms(const tvl_models::ImageHostConfig& host,
                                                        const std::filesystem::path& path,
                                                        const HostNetwork& network);
std::expected<UploadResult, std::string> upload_to_imgur(const tvl_models::ImageHostConfig& host,
                                                         const std::filesystem::path& path,
                                                         const HostNetwork& network);

// SM.MS's address rule: "/data/url", then "/data/images", then "images";
// the first that is there decides, and one that is no string gives none.
std::optional<std::string> smms_image_url(const nlohmann::json& answer);
// Imgur's failure text: "data.error", else "data.error.message", else a
// text of its own.
std::string imgur_error(const nlohmann::json& answer);

// The folders of `key` below `base` (every segment but the last), one MKCOL
// after the other; one that is there already (405) counts as made, a
// conflict (409) fails.
std::expected<void, std::string> create_webdav_folders(std::string_view base, std::string_view key,
                                                       std::string_view username, std::string_view password);

}  // namespace tavrel_lib::image_host
