#include "tavrel_lib/selection/selection.h"

#include <unistd.h>

#include <variant>

#include "orvane_utils/log.h"
#include "tavrel_lib/focus/terminals.h"
#include "tavrel_lib/keyboard/engine.h"
#include "orvane_utils/text.h"

namespace tavrel_lib::selection {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::window::selection";

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view kept = orvane_utils::text::trim(*text);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

std::optional<std::string> primary_text(pasteboard::Pasteboard& primary) {
  auto contents = primary.read(pasteboard::kText);
  if (!contents) {
    orvane_utils::log::debug(kTarget, "[Selection] PRIMARY unreadable: {}", contents.error().message);
    return std::nullopt;
  }
  return trimmed(contents->text);
}

void give_back(keyboard::clipboard::Clipboard& clipboard, const keyboard::clipboard::ClipboardSnapshot& saved) {
  if (std::holds_alternative<keyboard::clipboard::content::Empty>(saved.content)) {
    // The clipboard was empty: it is again, rather than left holding what
    // the user never copied.
    (void)clipboard.write(pasteboard::Contents{}, "Failed to empty the clipboard: ");
  } else {
    clipboard.restore_snapshot(saved);
  }
}

std::optional<std::string> copy_selection(keyboard::input::Input& input, keyboard::clipboard::Clipboard& clipboard) {
  const auto saved = clipboard.save_snapshot();
  // A blank of our own marks the clipboard: while we still own it after the
  // copy, the application copied nothing, and the user's old clipboard is
  // not mistaken for a selection.
  if (!clipboard.set_text("")) return std::nullopt;
  input.wait_for_modifier_release();
  if (auto copied = input.post_key(keyhook::Key::KeyC, keyboard::input::kControl); !copied) {
    orvane_utils::log::warn(kTarget, "[Selection] simulated copy failed: {}", copied.error().text());
    give_back(clipboard, saved);
    return std::nullopt;
  }
  input.pacer().sleep(kCopyWait);
  if (clipboard.holds_last_write()) {
    give_back(clipboard, saved);
    orvane_utils::log::info(kTarget, "[Selection] clipboard fallback: 0 (nothing was copied)");
    return std::nullopt;
  }
  const auto copy = clipboard.get_text();
  // Something copied after the selection is the user's now; only the copy
  // made here is replaced by what the clipboard held before.
  if (clipboard.get_text() == copy) {
    give_back(clipboard, saved);
  } else {
    orvane_utils::log::info(kTarget, "[Selection] the clipboard changed after the copy; left as it is");
  }
  auto text = trimmed(copy);
  orvane_utils::log::info(kTarget, "[Selection] clipboard fallback: {}", text ? text->size() : 0);
  return text;
}

}  // namespace

SelectionSources engine_sources(keyboard::Engine& engine) {
  return {.primary = &engine.primary_selection(),
          .input = &engine.input(),
          .clipboard = &engine.clipboard(),
          .foreground = [&engine] { return engine.workspace().foreground(); },
          .primary_owner = [&engine] { return engine.workspace().selection_owner(); }};
}

std::optional<std::string> read_foreground_selection(const SelectionSources& sources) {
  if (!sources.foreground) return std::nullopt;
  const auto front = sources.foreground();
  if (!front || front->pid <= 0) {
    orvane_utils::log::info(kTarget, "[Selection] no application in front");
    return std::nullopt;
  }
  if (sources.primary != nullptr && sources.primary_owner) {
    if (const auto owner = sources.primary_owner(); owner && owner->pid == front->pid) {
      if (auto text = primary_text(*sources.primary)) {
        orvane_utils::log::info(kTarget, "[Selection] PRIMARY selected text: {} chars", text->size());
        return text;
      }
    } else if (owner) {
      orvane_utils::log::debug(kTarget, "[Selection] PRIMARY belongs to {} (pid {}), not to the application in front",
                               owner->name, owner->pid);
    }
  }
  if (sources.input == nullptr || sources.clipboard == nullptr) return std::nullopt;
  if (front->pid == static_cast<std::int32_t>(::getpid())) {
    // Control+C in our own window would copy the program's page, not what
    // the user selected elsewhere.
    orvane_utils::log::info(kTarget, "[Selection] our own window is in front; not copying");
    return std::nullopt;
  }
  if (focus::is_terminal(*front)) {
    orvane_utils::log::info(kTarget, "[Selection] no selection; not copying in the terminal {}", front->name);
    return std::nullopt;
  }
  return copy_selection(*sources.input, *sources.clipboard);
}

}  // namespace tavrel_lib::selection
