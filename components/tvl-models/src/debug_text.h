#pragma once

// The text form log lines give a record: its name, then in braces each field
// as "name: value", as in Region { x: 10, y: 20, width: 300, height: 200 }.
// Texts are quoted with escapes, an optional value is None or Some(value).

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "orvane_utils/quoted.h"

namespace tvl_models::detail {

inline std::string debug_quoted(std::string_view text) {
  return orvane_utils::text::quoted(text, orvane_utils::text::OtherControls::kEscape);
}

class DebugText {
 public:
  explicit DebugText(std::string_view record) : out_(record) { out_ += " { "; }

  DebugText& raw(std::string_view name, std::string_view value) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += value;
    return *this;
  }
  DebugText& number(std::string_view name, std::integral auto value) { return raw(name, fmt::format("{}", value)); }
  DebugText& boolean(std::string_view name, bool value) { return raw(name, value ? "true" : "false"); }
  DebugText& text(std::string_view name, std::string_view value) { return raw(name, debug_quoted(value)); }
  template <std::integral T>
  DebugText& number(std::string_view name, const std::optional<T>& value) {
    return raw(name, value ? fmt::format("Some({})", *value) : std::string("None"));
  }
  DebugText& text(std::string_view name, const std::optional<std::string>& value) {
    return raw(name, value ? "Some(" + debug_quoted(*value) + ")" : std::string("None"));
  }

  std::string done() {
    out_ += " }";
    return std::move(out_);
  }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace tvl_models::detail
