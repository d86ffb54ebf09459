#include "tavrel_lib/keyboard/paste_session.h"

#include <thread>
#include <utility>

#include "orvane_utils/log.h"

namespace tavrel_lib::keyboard::clipboard {
namespace {

constexpr std::string_view kPasteSessionTarget = "tavrel_lib::keyboard::clipboard";

}  // namespace

void PasteSession::stash(pasteboard::Pasteboard& board) {
  ClipboardSnapshot snapshot = Clipboard(board).save_snapshot();
  std::lock_guard lock(mutex_);
  saved_ = std::move(snapshot);
  orvane_utils::log::debug(kPasteSessionTarget, "[Clipboard] Saved temporary clipboard snapshot for paste");
}

bool PasteSession::restore_later(std::shared_ptr<pasteboard::Pasteboard> board,
                                 std::chrono::milliseconds delay) {
  std::optional<ClipboardSnapshot> snapshot;
  {
    std::lock_guard lock(mutex_);
    snapshot = std::exchange(saved_, std::nullopt);
  }
  if (!snapshot) return false;
  if (!board) {
    orvane_utils::log::warn(kPasteSessionTarget, "[Clipboard] No clipboard to restore the saved snapshot to");
    return true;
  }
  // What the paste used is on the clipboard now; any change after this
  // point is a copy of the user's own.
  const std::uint64_t pasted = board->change_count();
  std::thread([board = std::move(board), snapshot = std::move(*snapshot), pasted, delay] {
    std::this_thread::sleep_for(delay);
    if (board->change_count() != pasted) {
      orvane_utils::log::debug(
          kPasteSessionTarget, "[Clipboard] Clipboard changed since the paste; keeping the newer content");
      return;
    }
    Clipboard(*board).restore_snapshot(snapshot);
    orvane_utils::log::debug(kPasteSessionTarget,
                             "[Clipboard] Restored temporary clipboard snapshot after paste");
  }).detach();
  return true;
}

bool PasteSession::discard() {
  std::lock_guard lock(mutex_);
  return std::exchange(saved_, std::nullopt).has_value();
}

bool PasteSession::holds_copy() const {
  std::lock_guard lock(mutex_);
  return saved_.has_value();
}

}  // namespace tavrel_lib::keyboard::clipboard
