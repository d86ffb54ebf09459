#include "tavrel_lib/selection/selection.h"

#include <algorithm>
#include <array>
#include <variant>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"

namespace tavrel_lib::selection {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::window::selection";

using orvane_utils::text::ascii_lower;

std::optional<std::string> primary_text(pasteboard::Pasteboard& primary) {
  auto contents = primary.read(pasteboard::kText);
  if (!contents) {
    orvane_utils::log::debug(kTarget, "[Selection] PRIMARY unreadable: {}", contents.error().message);
    return std::nullopt;
  }
  if (!contents->text || contents->text->empty()) return std::nullopt;
  return std::move(contents->text);
}

std::optional<std::string> copy_selection(keyboard::input::Input& input, keyboard::clipboard::Clipboard& clipboard) {
  const auto saved = clipboard.save_snapshot();
  // An empty clipboard tells "nothing was copied" apart from a selection
  // that equals what the clipboard held.
  clipboard.set_text("");
  input.wait_for_modifier_release();
  if (auto copied = input.post_key(keyhook::Key::KeyC, keyboard::input::kControl); !copied) {
    orvane_utils::log::warn(kTarget, "[Selection] copy shortcut failed: {}", copied.error().text());
  } else {
    input.pacer().sleep(kCopyWait);
  }
  auto text = clipboard.get_text();
  if (std::holds_alternative<keyboard::clipboard::content::Empty>(saved.content)) {
    // The clipboard was empty: it is again, rather than left holding the
    // selection (or the blank written above) that the user never copied.
    (void)clipboard.write(pasteboard::Contents{}, "Failed to empty the clipboard: ");
  } else {
    clipboard.restore_snapshot(saved);
  }
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

bool is_terminal(const desktop::Application& app) {
  static constexpr std::array<std::string_view, 12> kTerminals = {
      "term", "konsole", "kitty", "alacritty", "tilix", "urxvt", "rxvt", "foot", "guake", "yakuake", "sakura", "st-256color"};
  for (const auto& name : {ascii_lower(app.id), ascii_lower(app.name)}) {
    for (const auto terminal : kTerminals) {
      if (name.find(terminal) != std::string::npos) return true;
    }
  }
  return false;
}

std::optional<std::string> read_foreground_selection(const SelectionSources& sources) {
  if (sources.primary != nullptr) {
    if (auto text = primary_text(*sources.primary)) return text;
  }
  if (sources.input == nullptr || sources.clipboard == nullptr) return std::nullopt;
  if (sources.foreground) {
    if (const auto app = sources.foreground(); app && is_terminal(*app)) {
      orvane_utils::log::info(kTarget, "[Selection] no selection; not copying in the terminal {}", app->name);
      return std::nullopt;
    }
  }
  return copy_selection(*sources.input, *sources.clipboard);
}

}  // namespace tavrel_lib::selection
