#pragma once

// The texts and addresses the image hosts share: who may upload, how a
// refused answer reads, and how request paths, public addresses and file
// links are joined. Pure; nothing is encoded unless a function says so.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/image_host_config.h"

namespace tavrel_lib::image_host {

// "Image host upload is not available in plugin windows" when the calling
// window or web view is one of the plug-in views; nothing otherwise.
std::optional<std::string> deny_plugin_origin(std::string_view window_label, std::string_view webview_label);

// "(413 Payload Too Large): " and the first 500 characters of the body.
std::string http_error_body(long status, std::string_view body);

// "/" and each non-empty segment of the parts, in order; "/" for none.
std::string join_uri_path(const std::vector<std::string_view>& parts);

// The base without its trailing "/", one "/", the path without its leading
// "/".
std::string join_public_url(std::string_view base, std::string_view path);

// The host's `publicBaseUrl` joined with the key when it is set (even
// empty), else `fallback`, else the key itself.
std::string resolve_public_url(const tvl_models::ImageHostConfig& host, std::string_view key,
                               std::optional<std::string_view> fallback);

// "file://" and the absolute path with each component's reserved bytes
// percent-encoded; a relative path is written as it is.
std::string file_url_from_path(const std::filesystem::path& path);

// A GitHub owner or repository name, trimmed; `name` is "owner" or "repo"
// and the refusals name it.
std::expected<std::string, std::string> github_repo_component(const std::optional<std::string>& value,
                                                              std::string_view name);

}  // namespace tavrel_lib::image_host
