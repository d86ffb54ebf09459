#include "tavrel_lib/tray/tray_slots.h"

#include "shell/app.h"

namespace tavrel_lib::tray {

std::shared_ptr<TraySlots> slots_of(shell::App& app) {
  if (auto slots = app.state<TraySlots>()) return *slots;
  // Another thread may manage a record first: the first managed is the one.
  app.manage(std::make_shared<TraySlots>());
  return *app.state<TraySlots>();
}

tvl_sync::LaneResult run_on(const tvl_sync::Lane& lane, const tvl_sync::SyncStore& store,
                            SyncDirection direction, std::string_view source) {
  switch (direction) {
    case SyncDirection::Push:
      return lane.push(store, source);
    case SyncDirection::Pull:
      return lane.pull(store, source);
    case SyncDirection::Full: break;
  }
  return lane.full(store, source);
}

}  // namespace tavrel_lib::tray
