#include "tavrel_lib/tray/update_state.h"

#include <mutex>
#include <shared_mutex>

namespace tavrel_lib::tray {
namespace {

struct Slot {
  std::shared_mutex mutex;
  std::optional<UpdateState> state;
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

std::optional<UpdateState> get_update_state() {
  std::shared_lock lock(slot().mutex);
  return slot().state;
}

void set_update_available(std::string version) {
  std::unique_lock lock(slot().mutex);
  slot().state = UpdateState{std::move(version), false};
}

void set_update_downloaded() {
  std::unique_lock lock(slot().mutex);
  if (slot().state) slot().state->downloaded = true;
}

void clear_update_state() {
  std::unique_lock lock(slot().mutex);
  slot().state.reset();
}

}  // namespace tavrel_lib::tray
