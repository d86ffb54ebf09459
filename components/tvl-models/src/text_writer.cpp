#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "error_text.h"
#include "tvl_models/json/writer.h"

namespace tvl_models::json {

namespace {

// Which bytes need an escape: 0 none, 1 by name or \u00xx.
constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Whether any of the eight bytes in `word` needs an escape. Texts are
// mostly long runs without one, which are passed over eight bytes a step
// instead of one (a back-up document is nearly all such text).
constexpr bool any_needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
  // A byte below 0x20; bytes from 0x80 up lose their high bit to ~word and
  // never match.
  const bool control = ((word - kOnes * 0x20) & ~word & kHighs) != 0;
  return control || has_zero(word ^ (kOnes * '"')) || has_zero(word ^ (kOnes * '\\'));
}

// How many bytes at the start of `value` need no escape.
std::size_t unescaped_prefix(std::string_view value) {
  const char* const begin = value.data();
  const char* const end = begin + value.size();
  const char* p = begin;
  for (; end - p >= 8; p += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    if (any_needs_escape(word)) break;
  }
  while (p != end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
  return static_cast<std::size_t>(p - begin);
}

// Appends `before`, then `value` between quotes, then `after` (each of
// `before` and `after` a byte or none), `value` needing no escape: one
// growth of `out` and one copy, where a record's keys and most of its texts
// were appended byte by byte.
// The size is the one asked for, not the one the callback is told: g++ 12
// tells it the capacity it grew to.
void append_unescaped_quoted(std::string& out, char before, std::string_view value, char after) {
  const std::size_t at = out.size();
  const std::size_t extra = (before != 0 ? 1 : 0) + (after != 0 ? 1 : 0);
  const std::size_t size = at + value.size() + 2 + extra;
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    p += at;
    if (before != 0) *p++ = before;
    *p++ = '"';
    if (!value.empty()) std::memcpy(p, value.data(), value.size());
    p += value.size();
    *p++ = '"';
    if (after != 0) *p = after;
    return size;
  });
}

// `value` between quotes, escaped, its first `plain` bytes known to need no
// escape.
void append_escaped_quoted(std::string& out, std::string_view value, std::size_t plain) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* run = value.data();
  const char* const end = value.data() + value.size();
  for (const char* p = run + plain; p != end; ++p) {
    if (end - p >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, sizeof word);
      if (!any_needs_escape(word)) {
        p += 7;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(*p);
    if (!needs_escape(c)) continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  out.append(run, end);
  out.push_back('"');
}

}  // namespace

void append_quoted(std::string& out, std::string_view value) {
  const std::size_t plain = unescaped_prefix(value);
  if (plain == value.size()) return append_unescaped_quoted(out, 0, value, 0);
  append_escaped_quoted(out, value, plain);
}

void TextWriter::begin_object() {
  separate();
  out_.push_back('{');
  need_comma_ = false;
}

void TextWriter::key(std::string_view name) {
  if (const std::size_t plain = unescaped_prefix(name); plain == name.size()) {
    append_unescaped_quoted(out_, need_comma_ ? ',' : 0, name, ':');
  } else {
    separate();
    append_escaped_quoted(out_, name, plain);
    out_.push_back(':');
  }
  need_comma_ = false;
}

void TextWriter::end_object() {
  out_.push_back('}');
  need_comma_ = true;
}

void TextWriter::begin_array() {
  separate();
  out_.push_back('[');
  need_comma_ = false;
}

void TextWriter::end_array() {
  out_.push_back(']');
  need_comma_ = true;
}

void TextWriter::null() {
  separate();
  out_ += "null";
  need_comma_ = true;
}

void TextWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  need_comma_ = true;
}

void TextWriter::integer(std::int64_t value) {
  separate();
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
  need_comma_ = true;
}

void TextWriter::unsigned_integer(std::uint64_t value) {
  separate();
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
  need_comma_ = true;
}

void TextWriter::number(double value) {
  if (!std::isfinite(value)) return null();
  separate();
  out_ += detail::shortest(value);
  need_comma_ = true;
}

void TextWriter::number(float value) {
  if (!std::isfinite(value)) return null();
  separate();
  out_ += detail::shortest(value);
  need_comma_ = true;
}

void TextWriter::string(std::string_view value) {
  if (const std::size_t plain = unescaped_prefix(value); plain == value.size()) {
    append_unescaped_quoted(out_, need_comma_ ? ',' : 0, value, 0);
  } else {
    separate();
    append_escaped_quoted(out_, value, plain);
  }
  need_comma_ = true;
}

void TextWriter::any(const nlohmann::json& value) {
  separate();
  out_ += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  need_comma_ = true;
}

}  // namespace tvl_models::json
