#pragma once

// libcurl's URL parser held as a value, for the URL functions of this module.

#include <curl/curl.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tvl_http::detail {

using ParsedUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Absolute URLs only: without CURLU_GUESS_SCHEME the parser refuses a text
// without a scheme, and without CURLU_NON_SUPPORT_SCHEME one it cannot fetch.
inline std::expected<ParsedUrl, std::string> parse_absolute(std::string_view url) {
  ParsedUrl parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return std::unexpected(std::string("out of memory"));
  const std::string text(url);
  if (const auto rc = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  return parsed;
}

}  // namespace tvl_http::detail
