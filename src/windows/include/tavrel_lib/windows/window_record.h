#pragma once

// The record one window keeps per application (its pending requests, its
// timing, its clock), held as the application's managed state so that two
// applications in one process never share one.

#include <memory>
#include <mutex>
#include <optional>

#include "shell/app.h"
#include "tavrel_lib/windows/panel_clock.h"

namespace tavrel_lib::windows {

// `app`'s record of type T, made on first use; when two first callers race,
// the first value managed wins. T must be default-constructible.
template <class T>
T& window_record(shell::App& app) {
  if (auto record = app.state<T>()) return **record;
  app.manage(std::make_shared<T>());
  return **app.state<T>();
}

// The clock a record holds (`mutex` guarding `clock`), set to `app`'s on
// first use.
inline PanelClock record_clock(shell::App& app, std::mutex& mutex, std::optional<PanelClock>& clock) {
  std::lock_guard lock(mutex);
  if (!clock) clock = app_panel_clock(app);
  return *clock;
}

}  // namespace tavrel_lib::windows
