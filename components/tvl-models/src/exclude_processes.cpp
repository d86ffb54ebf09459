// The clean-up of the process names that the overlapping-window picker of
// screen capture leaves out. The list comes from the front end and from the
// store; the clean-up keeps it short and free of names that differ only in
// letter case, surrounding blanks or a ".exe" ending.

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "orvane_utils/text.h"
#include "tvl_models/capture_config.h"

namespace tvl_models {

namespace {

using orvane_utils::text::trim;

constexpr std::size_t kMaxNames = 64;
constexpr std::int32_t kMaxNameCharacters = 128;

// A code point of `text` at `at`, moving `at` past it; a malformed sequence
// counts as one character.
UChar32 next_code_point(std::string_view text, std::int32_t& at) {
  UChar32 c = 0;
  U8_NEXT(text.data(), at, static_cast<std::int32_t>(text.size()), c);
  return c;
}

// The first `count` characters of `text`.
std::string_view first_characters(std::string_view text, std::int32_t count) {
  std::int32_t at = 0;
  for (std::int32_t i = 0; i < count && at < static_cast<std::int32_t>(text.size()); ++i) {
    next_code_point(text, at);
  }
  return text.substr(0, static_cast<std::size_t>(at));
}

// What two names are compared by: trimmed, lower-cased (full Unicode case
// mapping) and without one final ".exe".
std::string comparison_key(std::string_view name) {
  std::string key = orvane_utils::text::to_lower_lossy(trim(name));
  if (key.size() >= 4 && std::string_view(key).ends_with(".exe")) key.resize(key.size() - 4);
  return key;
}

}  // namespace

std::vector<std::string> sanitize_overlap_window_exclude_processes(std::vector<std::string> names) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> keys;
  for (std::string& name : names) {
    if (kept.size() == kMaxNames) break;
    const std::string_view cut = first_characters(trim(name), kMaxNameCharacters);
    if (cut.empty()) continue;
    std::string key = comparison_key(cut);
    if (key.empty() || !keys.insert(std::move(key)).second) continue;
    kept.emplace_back(cut);
  }
  return kept;
}

}  // namespace tvl_models
