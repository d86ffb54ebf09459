#pragma once

// The user's clipboard kept aside while the clipboard history pastes one of
// its entries: saved before the page puts the entry on the clipboard, and
// written back shortly after the paste, but only while the clipboard still
// holds what the paste used. A copy the user makes in between is theirs and
// stays. One saved copy at a time; safe from any thread.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "pasteboard/pasteboard.h"
#include "tavrel_lib/keyboard/clipboard.h"

namespace tavrel_lib::keyboard::clipboard {

// How long after the paste the saved copy goes back: the application that
// received the paste has read the clipboard by then.
inline constexpr std::chrono::milliseconds kPasteRestoreDelay{180};

class PasteSession {
 public:
  // Saves what `board` holds now, replacing a copy saved earlier and not
  // given back.
  void stash(pasteboard::Pasteboard& board);

  // Takes the saved copy out. With one, a thread of its own writes it back
  // to `board` after `delay`, unless the clipboard changed after this call;
  // the call does not wait for that. Whether there was a saved copy.
  bool restore_later(std::shared_ptr<pasteboard::Pasteboard> board,
                     std::chrono::milliseconds delay = kPasteRestoreDelay);

  // Drops the saved copy without writing it back, for a paste that does not
  // give the clipboard back: a later paste must not restore it over
  // whatever the user copied since. Whether there was one.
  bool discard();

  bool holds_copy() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ClipboardSnapshot> saved_;
};

}  // namespace tavrel_lib::keyboard::clipboard
