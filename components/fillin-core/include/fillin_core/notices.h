#pragma once

// The notices shown when an expansion cannot finish, in the languages the
// program speaks. Constant data; safe from any thread.

#include <string>
#include <string_view>

#include "fillin_core/nested.h"

namespace fillin_core::notices {

struct ExpansionNoticeTexts {
  std::string_view fillin_in_own_window;    // the whole notice, no placeholder
  std::string_view nested_cycle;            // "{}" = the abbreviation
  std::string_view nested_too_deep;         // "{}" = the abbreviation
  std::string_view abbreviation_not_found;  // "{}" = the abbreviation
  std::string_view didnt_expand;            // "{}" = one of the three above
};

// By the `language` setting, compared exactly: "zh" and "zh_CN", "zh_TW" and
// "zh_HK", "ja", "ko", "fr", "de", "ru"; English for every other code.
const ExpansionNoticeTexts& expansion_notice_texts(std::string_view language);

// The notice for a failed nested-snippet resolution, e.g. "Didn't expand:
// abbreviation sig not found. Check the trigger key / ExpandIn, or type //
// for inline search." The abbreviation is inserted as plain text. An output
// that would outgrow its budget is told as nesting too deep.
std::string nested_failure_notice(const nested::NestedSnippetError& error, std::string_view language);

// The notification title.
inline constexpr std::string_view kNoticeTitle = "Tavrel";

}  // namespace fillin_core::notices
