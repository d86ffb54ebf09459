#include "tavrel_lib/commands/focus_commands.h"

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/focus/focus.h"

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kFocusTarget = "tavrel_lib::commands::focus";

focus::WindowFocus* engine_focus(shell::App& app) {
  const auto engine = app.state<keyboard::Engine>();
  return engine ? &(*engine)->focus() : nullptr;
}

}  // namespace

void bind_focus_commands(Dispatcher& dispatcher, FocusLookup lookup) {
  if (!lookup) lookup = engine_focus;
  // A synchronous command runs off the main loop here; the record hands the
  // activation to the main thread itself and waits for it a bounded time.
  must(bind_command(
      dispatcher, "restore_last_foreground_window", CommandKind::Sync,
      [lookup](shell::App* app) {
        focus::WindowFocus* focus = lookup(*app);
        if (focus == nullptr) {
          orvane_utils::log::warn(kFocusTarget, "[Window] No focus record yet; nothing to restore");
          return;
        }
        focus->restore_last_window(focus->get_last_window_pid());
      },
      AppHandle{}));
}

}  // namespace tavrel_lib::commands
