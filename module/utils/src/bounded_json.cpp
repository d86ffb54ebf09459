#include "orvane_utils/bounded_json.h"

#include <nlohmann/json.hpp>

namespace orvane_utils::json {

std::string_view error_text(ParseError error) {
  switch (error) {
    case ParseError::kSyntax: return "invalid JSON";
    case ParseError::kTooDeep: return kRecursionLimitMessage;
  }
  return "invalid JSON";
}

std::expected<nlohmann::json, ParseError> parse_bounded(std::string_view text) {
  bool too_deep = false;
  // The parser itself keeps its nesting on the heap; only what is done with
  // the tree recurses. A container past the allowance is dropped with
  // everything in it, so nothing deeper is ever built; the flag keeps why.
  const auto keep = [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    const bool opens = event == nlohmann::json::parse_event_t::array_start ||
                       event == nlohmann::json::parse_event_t::object_start;
    // `depth` counts the containers around the one that opens.
    if (opens && depth + 1 >= kNestingAllowance) {
      too_deep = true;
      return false;
    }
    return true;
  };
  auto tree = nlohmann::json::parse(text, keep, false);
  if (too_deep) return std::unexpected(ParseError::kTooDeep);
  if (tree.is_discarded()) return std::unexpected(ParseError::kSyntax);
  return tree;
}

}  // namespace orvane_utils::json
