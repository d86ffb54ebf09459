#pragma once

// The text an expansion types again after its output: what it deleted
// after the abbreviation and must give back (see trigger::text_kept_after).

#include <string_view>

#include "orvane_utils/text.h"

namespace tavrel_lib::keyboard::executor {

// Appends `kept` to a rendered snippet (its text and the template its
// keystroke tokens count in). The caret and the tab stops count from the
// end, so they move back by what was appended and stay in the snippet.
template <class Rendered>
void append_kept(Rendered& rendered, std::string_view kept) {
  if (kept.empty()) return;
  const std::size_t added = orvane_utils::text::char_count(kept);
  rendered.text += kept;
  rendered.template_text += kept;
  if (rendered.cursor_from_end) *rendered.cursor_from_end += added;
  for (auto& stop : rendered.tabstops) stop += added;
}

}  // namespace tavrel_lib::keyboard::executor
