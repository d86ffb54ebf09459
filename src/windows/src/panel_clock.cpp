#include "tavrel_lib/windows/panel_clock.h"

#include "shell/app.h"

namespace tavrel_lib::windows {

PanelClock app_panel_clock(shell::App& app) {
  return {.now = [] { return std::chrono::steady_clock::now(); },
          .after = [&app](std::chrono::milliseconds delay, std::function<void()> step) {
            app.run_on_main_thread_after(delay, std::move(step));
          }};
}

}  // namespace tavrel_lib::windows
