#pragma once

// Reading JSON text from outside the program (a page, a file, the network)
// into a tree, with a bound on how deep arrays and objects nest. Copying,
// comparing and writing a tree all recurse, one call per level, so a
// document nested without end (a few tens of kilobytes of "[[[[…") would run
// them out of stack; the bound refuses such a document while reading it.
// Every reader of outside JSON, the store's strict readers included, keeps
// this same bound and gives this same error.
// Safe from any thread.

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace orvane_utils::json {

// Arrays and objects nest at most this many levels minus one, the outermost
// included: 127 levels read, 128 are refused.
inline constexpr int kNestingAllowance = 128;
inline constexpr std::string_view kRecursionLimitMessage = "recursion limit exceeded";

enum class ParseError {
  kSyntax,   // not one well-formed JSON document
  kTooDeep,  // nested past the allowance (found before any later syntax error)
};

// "invalid JSON" or kRecursionLimitMessage.
std::string_view error_text(ParseError error);

// The tree of `text`, read as nlohmann's parser reads it (a key given twice
// keeps its last value). The first problem in the text decides the error.
std::expected<nlohmann::json, ParseError> parse_bounded(std::string_view text);

}  // namespace orvane_utils::json
