// The grammar of the program's links: the route, the query's pairs and the
// rules of each route's keys.
#include <unicode/utf8.h>

#include <algorithm>
#include <mutex>

#include "orvane_utils/text.h"
#include "deep_link_import.h"
#include "tavrel_lib/deep_link/deep_link.h"

namespace tavrel_lib {
namespace {

constexpr std::string_view kScheme = "tavrel://";

bool is_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// A value as the routes read it: trimmed, percent-decoded ("+" stays "+"),
// trimmed again; the undecoded text when the decoded bytes are not UTF-8.
std::string decode_value(std::string_view raw) {
  const std::string_view trimmed = orvane_utils::text::trim(raw);
  std::string decoded = orvane_utils::text::percent_decode_bytes(trimmed);
  if (!is_utf8(decoded)) decoded.assign(trimmed);
  return std::string(orvane_utils::text::trim(decoded));
}

bool key_is(std::string_view key, std::string_view expected) {
  return key.size() == expected.size() &&
         std::ranges::equal(key, expected, [](char a, char b) {
           return orvane_utils::text::ascii_lower(a) == orvane_utils::text::ascii_lower(b);
         });
}

// Calls `visit(key, raw value)` for each pair of the query after the first
// "?", in order, until it answers false. A pair without "=" is skipped.
template <class Visit>
void for_each_pair(std::string_view url, Visit&& visit) {
  const auto mark = url.find('?');
  if (mark == std::string_view::npos) return;
  std::string_view query = url.substr(mark + 1);
  while (true) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (const auto eq = pair.find('='); eq != std::string_view::npos) {
      if (!visit(pair.substr(0, eq), pair.substr(eq + 1))) return;
    }
    if (amp == std::string_view::npos) return;
    query.remove_prefix(amp + 1);
  }
}

bool is_hex_token(std::string_view token) {
  return token.size() >= 32 && token.size() <= 128 &&
         std::ranges::all_of(token, [](char c) { return orvane_utils::text::hex_value(c) >= 0; });
}

}  // namespace

namespace deep_link {

struct DeviceLogin::Pending {
  mutable std::mutex mutex;
  std::optional<std::string> code;
};

DeviceLogin::DeviceLogin() : pending_(std::make_unique<Pending>()) {}
DeviceLogin::~DeviceLogin() = default;

void DeviceLogin::set_pending_user_code(std::string_view code) {
  std::lock_guard lock(pending_->mutex);
  pending_->code = normalize_user_code(code);
}

void DeviceLogin::clear_pending_user_code() {
  std::lock_guard lock(pending_->mutex);
  pending_->code.reset();
}

bool DeviceLogin::has_pending_user_code() const {
  std::lock_guard lock(pending_->mutex);
  return pending_->code.has_value();
}

bool DeviceLogin::take_pending_user_code(std::string_view normalized) {
  std::lock_guard lock(pending_->mutex);
  if (!pending_->code || *pending_->code != normalized) return false;
  pending_->code.reset();
  return true;
}

std::optional<std::string_view> deep_link_route(std::string_view url) {
  if (!url.starts_with(kScheme)) return std::nullopt;
  std::string_view route = url.substr(kScheme.size());
  route = route.substr(0, route.find('?'));
  return orvane_utils::text::trim_bytes(route, "/");
}

std::string normalize_user_code(std::string_view code) {
  std::string out;
  for (const char c : code) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter || (c >= '0' && c <= '9')) out += letter && c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

std::optional<CloudAuthLink> parse_cloud_auth_url(std::string_view url) {
  url = orvane_utils::text::trim(url);
  if (deep_link_route(url) != "cloud-auth") return std::nullopt;
  std::optional<std::string> token;
  std::optional<std::string> user_code;
  bool malformed = false;
  for_each_pair(url, [&](std::string_view key, std::string_view raw) {
    if (key_is(key, "token")) {
      std::string value = decode_value(raw);
      if (!is_hex_token(value)) return !(malformed = true);
      token = std::move(value);
    } else if (key_is(key, "user_code")) {
      const std::string value = decode_value(raw);
      std::string code = normalize_user_code(value);
      if (value.empty() || value.size() > 32 || code.size() != 8) return !(malformed = true);
      user_code = std::move(code);
    }
    return true;
  });
  if (malformed || !token || !user_code) return std::nullopt;
  return CloudAuthLink{.user_code = std::move(*user_code), .token = std::move(*token)};
}

std::vector<std::string> collect_deep_link_urls(std::span<const std::string> args) {
  std::vector<std::string> urls;
  for (const auto& raw : args) {
    const std::string_view arg = orvane_utils::text::trim_bytes(orvane_utils::text::trim(raw), "\"");
    if (arg.starts_with("tavrel:")) {
      urls.emplace_back(arg);
    } else if ((arg.starts_with("token=") || arg.starts_with("user_code=")) && !urls.empty() &&
               urls.back().find("cloud-auth") != std::string::npos) {
      urls.back().append("&").append(arg);
    }
  }
  return urls;
}

windows::search::SearchInitialPayload parse_search_deep_link(std::string_view url) {
  windows::search::SearchInitialPayload payload;
  for_each_pair(orvane_utils::text::trim(url), [&](std::string_view key, std::string_view raw) {
    if (key_is(key, "q")) {
      if (std::string value = decode_value(raw); !value.empty()) payload.q = std::move(value);
    } else if (key_is(key, "files")) {
      const std::string value = decode_value(raw);
      if (value.empty()) return true;
      std::vector<std::string> files;
      std::string_view rest = value;
      while (true) {
        const auto comma = rest.find(',');
        const std::string_view item = orvane_utils::text::trim(rest.substr(0, comma));
        if (!item.empty()) files.emplace_back(item);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      payload.files = std::move(files);
    }
    return true;
  });
  return payload;
}

std::optional<std::string> import_pack_value(std::string_view url) {
  constexpr std::size_t kMaxPackBytes = 65536;
  std::optional<std::string> found;
  for_each_pair(url, [&](std::string_view key, std::string_view raw) {
    if (!key_is(key, "d")) return true;
    std::string value = decode_value(raw);
    if (value.empty() || value.size() > kMaxPackBytes) return true;
    found = std::move(value);
    return false;
  });
  return found;
}

}  // namespace deep_link

}  // namespace tavrel_lib
