#pragma once

// The update the tray found: one process-wide slot, empty at start, held in
// memory only. The tray's update runs write it and the menu reads it at
// each build. Every operation is safe from any thread and holds the slot's
// lock only for its own copy or assignment.

#include <optional>
#include <string>

namespace tavrel_lib::tray {

struct UpdateState {
  std::string version;      // as the feed gave it
  bool downloaded = false;  // every byte of the package arrived

  bool operator==(const UpdateState&) const = default;
};

// A copy of the slot; none when nothing is pending.
std::optional<UpdateState> get_update_state();
// The slot becomes {version, not downloaded}, whatever it held.
void set_update_available(std::string version);
// Marks a pending update downloaded; an empty slot stays empty.
void set_update_downloaded();
void clear_update_state();

}  // namespace tavrel_lib::tray
