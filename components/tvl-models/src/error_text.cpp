#include "error_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "orvane_utils/quoted.h"
#include "tvl_models/json/error.h"
#include "tvl_models/json/record.h"

namespace tvl_models::json {

std::string JsonError::text() const {
  if (!position_) return message_;
  return fmt::format("{} at line {} column {}", message_, position_->line, position_->column);
}

namespace detail {

namespace {

// `to_chars` text with its exponent, if any, written without "+" and
// leading zeros (1e20, 1.5e-7), and ".0" after a whole number.
std::string tidied(std::string text) {
  if (auto e = text.find('e'); e != std::string::npos) {
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negative = false;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
      negative = exponent[0] == '-';
      exponent.erase(0, 1);
    }
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return mantissa + "e" + (negative ? "-" : "") + exponent;
  }
  if (text.find_first_of(".ni") == std::string::npos) text += ".0";
  return text;
}

template <class F, class... Format>
std::string chars_of(F value, Format... format) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format...);
  return std::string(buffer, ec == std::errc{} ? end : buffer);
}

template <class F>
std::string shortest_impl(F value) {
  return tidied(chars_of(value));
}

}  // namespace

Position position_in(std::string_view text, std::size_t offset) {
  Position pos;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      line_start = i + 1;
    }
  }
  pos.column = static_cast<std::uint32_t>(offset - line_start + 1);
  return pos;
}

Position end_of(std::string_view text) {
  Position pos;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      line_start = i + 1;
    }
  }
  pos.column = static_cast<std::uint32_t>(text.size() - line_start);
  return pos;
}

std::string shortest(double value) { return shortest_impl(value); }
std::string shortest(float value) { return shortest_impl(value); }

std::string found_string(std::string_view text) {
  // A NUL is written \0, as a debugger shows it, where the other controls
  // take their \u{..} form.
  std::string out = "string \"";
  for (std::size_t start = 0;;) {
    const std::size_t nul = text.find('\0', start);
    const std::string piece = orvane_utils::text::quoted(text.substr(start, nul - start),
                                                         orvane_utils::text::OtherControls::kEscape);
    out.append(piece, 1, piece.size() - 2);
    if (nul == std::string_view::npos) break;
    out += "\\0";
    start = nul + 1;
  }
  out += '"';
  return out;
}

std::string found_float(double value) {
  // Plain decimals for the magnitudes people write so, the exponent form
  // beyond them: 0.00001 and 1e16, never 1e-5 or 10000000000000000.0.
  if (value == 0) return "0.0";
  const double magnitude = std::fabs(value);
  const bool plain = magnitude >= 1e-5 && magnitude < 1e16;
  return tidied(chars_of(value, plain ? std::chars_format::fixed : std::chars_format::scientific));
}

std::string found_number(const Number& number) {
  switch (number.type) {
    case Number::Type::kUnsigned: return fmt::format("integer `{}`", number.u);
    case Number::Type::kSigned: return fmt::format("integer `{}`", number.i);
    case Number::Type::kFloat: break;
  }
  return fmt::format("floating point `{}`", found_float(number.f));
}

std::string found_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string unknown_variant_message(std::string_view found,
                                    std::span<const std::string_view> names) {
  std::string out = fmt::format("unknown variant `{}`, ", found);
  switch (names.size()) {
    case 0: return out + "there are no variants";
    case 1: return out + fmt::format("expected `{}`", names[0]);
    case 2: return out + fmt::format("expected `{}` or `{}`", names[0], names[1]);
    default: break;
  }
  out += "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string duplicate_field_message(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string struct_name(std::string_view record) { return fmt::format("struct {}", record); }

std::string too_short_message(std::size_t position, std::string_view record,
                              std::size_t field_count) {
  return fmt::format("invalid length {}, expected struct {} with {} element{}", position, record,
                     field_count, field_count == 1 ? "" : "s");
}

std::string missing_field_message(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

}  // namespace detail
}  // namespace tvl_models::json
