#include "shell/assets.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"

namespace shell {
namespace {

using orvane_utils::text::ascii_lower;

constexpr std::string_view kAssetsTarget = "shell::assets";

std::string make_valid_utf8(std::string_view bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) {
    return std::string(bytes);
  }
  std::unique_ptr<gchar, decltype(&g_free)> valid(
      g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), &g_free);
  return valid.get();
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<long>(suffix.size()),
                    [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

bool looks_like_html(std::string_view bytes) {
  const auto start = bytes.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  if (start == std::string_view::npos) return false;
  const std::string head = ascii_lower(bytes.substr(start, 15));
  return head.starts_with("<!doctype html") || head.starts_with("<html");
}

}  // namespace

std::string percent_decode(std::string_view text) { return make_valid_utf8(percent_decode_bytes(text)); }

std::string percent_decode_bytes(std::string_view text) {
  return orvane_utils::text::percent_decode_bytes(text);
}

std::string mime_type_for(std::string_view path, std::string_view bytes) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kByExtension{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".mp4", "video/mp4"},
  }};
  for (const auto& [extension, type] : kByExtension) {
    if (ends_with_ci(path, extension)) return std::string(type);
  }
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.starts_with("GIF8")) return "image/gif";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  if (looks_like_html(bytes)) return "text/html";
  return "application/octet-stream";
}

std::expected<AssetResponse, ShellError> resolve_asset(const AssetProvider& assets,
                                                       std::string_view url_path,
                                                       std::string_view csp) {
  if (url_path.ends_with('/')) url_path.remove_suffix(1);
  std::string path = percent_decode(url_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  const std::string key = "/" + path;
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    auto bytes = assets.lookup(candidate);
    if (!bytes) {
      orvane_utils::log::debug(kAssetsTarget, "[Assets] {} not found, trying the next fall-back",
                               candidate);
      continue;
    }
    AssetResponse response;
    response.key = candidate;
    response.mime_type = mime_type_for(path, *bytes);
    if (candidate.ends_with(".html")) {
      response.body = make_valid_utf8(*bytes);
      response.content_security_policy = std::string(csp);
    } else {
      response.body = std::move(*bytes);
    }
    return response;
  }
  orvane_utils::log::error(kAssetsTarget, "[Assets] no asset for {} and no index page", key);
  return std::unexpected(ShellError{ShellError::Kind::AssetNotFound, key});
}

}  // namespace shell
