#include "tavrel_lib/image_host/web_url.h"

#include <fmt/format.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "orvane_utils/text.h"
#include "unicode_space.h"

// The steps below follow the URL Standard's basic parser for a special
// scheme without a base URL, state by state, keeping only what an http or
// https address can meet.

namespace tavrel_lib::image_host {
namespace {

using Failure = std::unexpected<std::string>;

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The percent-encode sets of the standard, each the C0 control set (C0
// controls and every byte above "~") and a few more.
enum class EncodeSet { kFragment, kSpecialQuery, kPath, kUserinfo };

bool encodes(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  std::string_view more;
  switch (set) {
    case EncodeSet::kFragment:
      more = " \"<>`";
      break;
    case EncodeSet::kSpecialQuery:
      more = " \"#<>'";
      break;
    case EncodeSet::kPath:
      more = " \"#<>?`{}";
      break;
    case EncodeSet::kUserinfo:
      more = " \"#<>?`{}/:;=@[\\]^|";
      break;
  }
  return more.find(static_cast<char>(c)) != std::string_view::npos;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (encodes(c, set)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += ch;
    }
  }
}

// One number of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (radix == 16 && is_ascii_hex(c)) digit = orvane_utils::text::hex_value(c);
    if (radix != 16 && is_ascii_digit(c)) digit = c - '0';
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Anything past 2^32 fails later; stop growing so nothing wraps.
    value = std::min<std::uint64_t>(
        value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
        std::uint64_t{1} << 40);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    parts.push_back(
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Whether the last label is a number, which makes the whole host an IPv4
// address (or a failure).
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, is_ascii_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::ranges::all_of(last.substr(2), is_ascii_hex);
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Failure("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = ipv4_number(part);
    if (!number) return Failure("invalid IPv4 address");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Failure("invalid IPv4 address");
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Failure("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                     (address >> 8) & 0xFF, address & 0xFF);
}

std::expected<std::string, std::string> parse_ipv6(std::string_view input) {
  const Failure failed("invalid IPv6 address");
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t at = 0;
  const auto c = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto end = [&](std::size_t i) { return i >= input.size(); };
  if (c(at) == ':') {
    if (c(at + 1) != ':') return failed;
    at += 2;
    compress = ++piece;
  }
  while (!end(at)) {
    if (piece == 8) return failed;
    if (c(at) == ':') {
      if (compress) return failed;
      ++at;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !end(at) && is_ascii_hex(c(at))) {
      value = value * 16 + static_cast<unsigned>(orvane_utils::text::hex_value(c(at)));
      ++at;
      ++length;
    }
    if (c(at) == '.' && !end(at)) {
      // An IPv4 address in the last two pieces.
      if (length == 0) return failed;
      at -= length;
      if (piece > 6) return failed;
      int numbers_seen = 0;
      while (!end(at)) {
        std::optional<unsigned> part;
        if (numbers_seen > 0) {
          if (c(at) != '.' || numbers_seen >= 4) return failed;
          ++at;
        }
        if (end(at) || !is_ascii_digit(c(at))) return failed;
        while (!end(at) && is_ascii_digit(c(at))) {
          const auto digit = static_cast<unsigned>(c(at) - '0');
          if (!part) {
            part = digit;
          } else if (*part == 0) {
            return failed;
          } else {
            part = *part * 10 + digit;
          }
          if (*part > 255) return failed;
          ++at;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return failed;
      break;
    }
    if (c(at) == ':' && !end(at)) {
      ++at;
      if (end(at)) return failed;
    } else if (!end(at)) {
      return failed;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return failed;
  }

  // Written with the first longest run of two or more zero pieces as "::".
  std::optional<std::size_t> run_start;
  std::size_t run_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > run_length) {
      run_start = i;
      run_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool skipping_zeros = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (skipping_zeros && address[i] == 0) continue;
    skipping_zeros = false;
    if (run_start == i) {
      out += i == 0 ? "::" : ":";
      skipping_zeros = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

// UTS #46 through libidn2 for names with letters beyond ASCII (or
// Punycode labels to check); an ASCII name is only lower-cased, as the
// mapping would do.
std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  const bool plain =
      std::ranges::all_of(domain, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string lowered = orvane_utils::text::ascii_lower(domain);
  if (plain && lowered.find("xn--") == std::string::npos) return lowered;
  char* out = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(domain.c_str()),
                                reinterpret_cast<std::uint8_t**>(&out), IDN2_NONTRANSITIONAL);
  const std::unique_ptr<char, decltype(&idn2_free)> owned(out, &idn2_free);
  if (rc != IDN2_OK || out == nullptr || *out == '\0')
    return Failure("invalid international domain name");
  return std::string(out);
}

bool forbidden_in_domain(unsigned char c) {
  return c <= 0x20 || c == 0x7F ||
         std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

std::expected<std::string, std::string> parse_host(std::string_view input) {
  if (input.empty()) return Failure("empty host");
  if (input.front() == '[') {
    if (input.back() != ']') return Failure("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  auto ascii = domain_to_ascii(orvane_utils::text::percent_decode_bytes(input));
  if (!ascii) return ascii;
  if (std::ranges::any_of(
          *ascii, [](char c) { return forbidden_in_domain(static_cast<unsigned char>(c)); })) {
    return Failure("invalid domain character");
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || orvane_utils::text::ascii_lower(segment) == "%2e";
}
bool is_double_dot(std::string_view segment) {
  const std::string l = orvane_utils::text::ascii_lower(segment);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path as segments, dot segments resolved, each segment encoded.
std::string parse_path(std::string_view rest) {
  if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::vector<std::string> segments;
  std::string buffer;
  for (std::size_t i = 0;; ++i) {
    const bool at_end = i >= rest.size();
    const bool slash = !at_end && (rest[i] == '/' || rest[i] == '\\');
    if (at_end || slash) {
      if (is_double_dot(buffer)) {
        if (!segments.empty()) segments.pop_back();
        if (!slash) segments.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (!slash) segments.emplace_back();
      } else {
        segments.push_back(buffer);
      }
      buffer.clear();
      if (at_end) break;
      continue;
    }
    append_encoded(buffer, rest.substr(i, 1), EncodeSet::kPath);
  }
  std::string path;
  for (const auto& segment : segments) path += "/" + segment;
  return path.empty() ? "/" : path;
}

}  // namespace

std::string WebUrl::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += fmt::format(":{}", *port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::expected<WebUrl, std::string> parse_web_url(std::string_view raw) {
  // Leading and trailing controls and spaces go, and tabs and newlines
  // anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string text;
  text.reserve(raw.size());
  for (const char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  std::string_view input = text;

  WebUrl url;
  std::size_t colon = 0;
  if (input.empty() || !is_ascii_alpha(input[0])) return Failure("relative URL without a base");
  while (colon < input.size() &&
         (is_ascii_alpha(input[colon]) || is_ascii_digit(input[colon]) || input[colon] == '+' ||
          input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon >= input.size() || input[colon] != ':') return Failure("relative URL without a base");
  url.scheme = orvane_utils::text::ascii_lower(input.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") return Failure("unsupported scheme");
  input.remove_prefix(colon + 1);
  while (!input.empty() && (input.front() == '/' || input.front() == '\\')) input.remove_prefix(1);

  const auto authority_end = std::min(input.find_first_of("/\\?#"), input.size());
  std::string_view authority = input.substr(0, authority_end);
  std::string_view rest = input.substr(authority_end);

  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const auto split = userinfo.find(':');
    append_encoded(url.username, userinfo.substr(0, split), EncodeSet::kUserinfo);
    if (split != std::string_view::npos)
      append_encoded(url.password, userinfo.substr(split + 1), EncodeSet::kUserinfo);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return Failure("empty host");
  }

  // The port begins at the first ":" outside brackets.
  std::size_t host_end = authority.size();
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      host_end = i;
      break;
    }
  }
  auto host = parse_host(authority.substr(0, host_end));
  if (!host) return std::unexpected(host.error());
  url.host = std::move(*host);
  if (host_end < authority.size()) {
    const std::string_view digits = authority.substr(host_end + 1);
    if (!std::ranges::all_of(digits, is_ascii_digit)) return Failure("invalid port number");
    if (!digits.empty()) {
      unsigned long port = 0;
      for (const char d : digits) {
        port = port * 10 + static_cast<unsigned long>(d - '0');
        if (port > 65535) return Failure("invalid port number");
      }
      const unsigned long own = url.scheme == "http" ? 80 : 443;
      if (port != own) url.port = static_cast<unsigned>(port);
    }
  }

  const auto fragment_at = rest.find('#');
  if (fragment_at != std::string_view::npos) {
    url.fragment.emplace();
    append_encoded(*url.fragment, rest.substr(fragment_at + 1), EncodeSet::kFragment);
    rest = rest.substr(0, fragment_at);
  }
  const auto query_at = rest.find('?');
  if (query_at != std::string_view::npos) {
    url.query.emplace();
    append_encoded(*url.query, rest.substr(query_at + 1), EncodeSet::kSpecialQuery);
    rest = rest.substr(0, query_at);
  }
  url.path = parse_path(rest);
  return url;
}

std::expected<std::string, std::string> ensure_http_url(std::string_view input) {
  const std::string_view trimmed = detail::trim_space(input);
  if (trimmed.empty()) return Failure("Image host URL is empty");
  const std::string head = orvane_utils::text::ascii_lower(trimmed.substr(0, 8));
  std::string text;
  if (head.starts_with("http://") || head.starts_with("https://")) {
    text = std::string(trimmed);
  } else if (trimmed.find("://") != std::string_view::npos) {
    return Failure("Image host URL must be http or https");
  } else {
    text = fmt::format("https://{}", trimmed);
  }
  const auto url = parse_web_url(text);
  if (!url) return Failure("Invalid image host URL: " + url.error());
  if (url->scheme != "http" && url->scheme != "https")
    return Failure("Image host URL must be http or https");
  if (url->host.empty()) return Failure("Image host URL missing host");
  return url->href();
}

}  // namespace tavrel_lib::image_host
