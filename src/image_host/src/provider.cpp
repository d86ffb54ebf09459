#include "tavrel_lib/image_host/provider.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "orvane_utils/text.h"
#include "tvl_http/status.h"
#include "unicode_space.h"

namespace tavrel_lib::image_host {
namespace {

constexpr std::array<std::string_view, 4> kPluginViews = {"plugin_content", "plugin_content_only",
                                                          "search_plugin_content", "plugin_content_only_wv"};
constexpr std::size_t kBodyCharacters = 500;

// Bytes a file link writes percent-encoded.
bool reserved_in_file_url(unsigned char c) {
  return c <= 0x1F || c >= 0x7F || std::string_view(" \"#%/<>?\\`{}").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> deny_plugin_origin(std::string_view window_label, std::string_view webview_label) {
  for (const std::string_view label : {window_label, webview_label}) {
    if (std::ranges::find(kPluginViews, label) != kPluginViews.end()) {
      return "Image host upload is not available in plugin windows";
    }
  }
  return std::nullopt;
}

std::string http_error_body(long status, std::string_view body) {
  return fmt::format("({}): {}", tvl_http::status_line(status), orvane_utils::text::first_chars(body, kBodyCharacters));
}

std::string join_uri_path(const std::vector<std::string_view>& parts) {
  std::string path;
  for (const std::string_view part : parts) {
    std::size_t start = 0;
    while (start <= part.size()) {
      const auto end = std::min(part.find('/', start), part.size());
      if (end > start) path += fmt::format("/{}", part.substr(start, end - start));
      start = end + 1;
    }
  }
  return path.empty() ? "/" : path;
}

std::string join_public_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return fmt::format("{}/{}", base, path);
}

std::string resolve_public_url(const tvl_models::ImageHostConfig& host, std::string_view key,
                               std::optional<std::string_view> fallback) {
  if (host.public_base_url) return join_public_url(*host.public_base_url, key);
  return std::string(fallback.value_or(key));
}

std::string file_url_from_path(const std::filesystem::path& path) {
  if (!path.is_absolute()) return "file://" + path.string();
  std::string url = "file://";
  for (auto part = std::next(path.begin()); part != path.end(); ++part) {
    url += '/';
    for (const char ch : part->string()) {
      const auto c = static_cast<unsigned char>(ch);
      url += reserved_in_file_url(c) ? fmt::format("%{:02X}", c) : std::string(1, ch);
    }
  }
  return url == "file://" ? "file:///" : url;
}

std::expected<std::string, std::string> github_repo_component(const std::optional<std::string>& value,
                                                              std::string_view name) {
  const std::string raw = value.value_or("");
  const std::string_view text = detail::trim_space(raw);
  if (text.empty()) return std::unexpected(fmt::format("GitHub {} is required", name));
  const bool allowed = text.find("..") == std::string_view::npos && std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
  if (!allowed) return std::unexpected(fmt::format("Invalid GitHub {}", name));
  return std::string(text);
}

}  // namespace tavrel_lib::image_host
