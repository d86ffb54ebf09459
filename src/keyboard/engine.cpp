#include "tavrel_lib/keyboard/engine.h"

#include <cstdlib>
#include <mutex>

#include "desktop/desktop.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/keyboard/clipboard.h"
#include "tavrel_lib/keyboard/executor.h"
#include "tavrel_lib/keyboard/expansion_sound.h"
#include "tavrel_lib/keyboard/inline_search.h"
#include "tavrel_lib/keyboard/input.h"
#include "tavrel_lib/keyboard/listener.h"
#include "tavrel_lib/keyboard/pacer.h"
#include "tavrel_lib/keyboard/trigger.h"
#include "tavrel_lib/windows/focus.h"

namespace tavrel_lib::keyboard {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::keyboard";

bool has_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

// Whether one of the program's own windows has the keyboard focus. Asked
// on the main thread, where the listener evaluates triggers.
bool own_window_focused(shell::App& app) {
  for (const auto& label : app.window_labels()) {
    if (auto window = app.window(label); window && (*window)->is_focused()) return true;
  }
  return false;
}

}  // namespace

keyhook::Hook& process_hook() {
  // Never destroyed: the listener's thread uses it until
  // `detach_engine` at exit.
  static keyhook::Hook* const hook =
      keyhook::create_hook({.backend = has_display() ? keyhook::Backend::X11 : keyhook::Backend::Headless})
          .release();
  return *hook;
}

pasteboard::Pasteboard& process_pasteboard() {
  // Never destroyed, as the hook: a delayed restore may still write.
  static pasteboard::Pasteboard* const board =
      pasteboard::create_pasteboard(
          {.backend = has_display() ? pasteboard::Backend::X11 : pasteboard::Backend::Headless})
          .release();
  return *board;
}

desktop::Workspace& process_workspace() {
  // Never destroyed: commands may ask it until the process ends.
  static desktop::Workspace* const workspace =
      desktop::create_desktop(has_display() ? desktop::Backend::X11 : desktop::Backend::Headless)
          .workspace.release();
  return *workspace;
}

pasteboard::Pasteboard& process_primary_selection() {
  // Never destroyed, as the clipboard.
  static pasteboard::Pasteboard* const board =
      pasteboard::create_pasteboard({.backend = has_display() ? pasteboard::Backend::X11 : pasteboard::Backend::Headless,
                                     .selection = "PRIMARY"})
          .release();
  return *board;
}

input::Input& process_input() {
  static input::Input input(process_hook(), real_pacer(), listener::state());
  return input;
}

clipboard::Clipboard& process_clipboard() {
  static clipboard::Clipboard clipboard(process_pasteboard());
  return clipboard;
}

void attach_engine(shell::App& app, std::shared_ptr<tvl_db::Database> db) {
  auto& input = process_input();
  auto& clipboard = process_clipboard();
  trigger::set_db_instance(std::move(db));
  executor::set_app_handle(&app);
  auto& evaluator = trigger::evaluator();
  // Allow and block lists of the snippets are judged against the
  // application in front at the moment of the match; a key release is a
  // tab-stop jump only while the executor holds a session.
  auto tabstops = std::make_shared<fillin_core::tabstops::TabstopSessions>();
  evaluator.set_ports(trigger::TriggerPorts{.is_self_focused = [&app] { return own_window_focused(app); },
                                            .active_app_matches = active::active_app_matches,
                                            .tabstops_pending = [tabstops] { return !tabstops->empty(); }});
  // An inline-search answer is typed only once the user's application has
  // the focus back. The executor asks for the sound only while the
  // "enableSound" setting is on; the player plays it away from the
  // executor's thread.
  executor::install(input, clipboard,
                    executor::EnginePorts{.play_sound = [] { sound::play_expansion_sound(); },
                                          .tabstop_sessions = tabstops,
                                          .is_self_focused = x_win_wrapper::is_self_focused,
                                          .restore_last_window = [] {
                                            search::restore_last_window(search::get_last_window_pid());
                                          }});
  search::set_workspace(&process_workspace());
  orvane_utils::log::info(kTarget, "[Setup] Expansion engine attached");
}

void detach_engine() {
  listener::shutdown_keyboard_listener();
  // A search open at exit must not leave the panel's keys grabbed.
  listener::inline_search_mode().deactivate();
  executor::shutdown();
  sound::shutdown();
  shutdown_real_pacer();
  trigger::evaluator().set_ports({});
  executor::set_app_handle(nullptr);
  search::set_workspace(nullptr);
  orvane_utils::log::info(kTarget, "[Setup] Expansion engine detached");
}

}  // namespace tavrel_lib::keyboard
