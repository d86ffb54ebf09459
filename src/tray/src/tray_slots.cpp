#include "tavrel_lib/tray/tray_slots.h"

#include "shell/app.h"

namespace tavrel_lib::tray {

std::shared_ptr<TraySlots> slots_of(shell::App& app) {
  if (auto slots = app.state<TraySlots>()) return *slots;
  // Another thread may manage a record first: the first managed is the one.
  app.manage(std::make_shared<TraySlots>());
  return *app.state<TraySlots>();
}

}  // namespace tavrel_lib::tray
