#pragma once

// The edits a test makes to a document it was given, to read it again laid
// out another way. Header only.

#include <string>
#include <string_view>

namespace tvl_testing {

// `text` with its first `from` (every one, given `all`) replaced by `to`;
// the same text when it holds none, which the caller should check.
inline std::string replaced(std::string text, std::string_view from, std::string_view to, bool all = false) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    if (!all) break;
  }
  return text;
}

}  // namespace tvl_testing
