#include "tavrel_lib/commands/search_commands.h"

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "shell/app.h"
#include "store_concern.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/hotkey/enter_hold.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/keyboard/input.h"
#include "tavrel_lib/plugin/plugin_manifest.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/windows/search_window.h"
#include "tvl_db/library.h"
#include "tvl_db/settings.h"

namespace tavrel_lib::commands {
namespace {

namespace log = orvane_utils::log;
using namespace std::chrono_literals;

constexpr std::string_view kSearchTarget = "tavrel_lib::commands::search";
constexpr std::size_t kMaxPromptBytes = 1048576;
constexpr auto kSearchFocusWait = 1000ms;
constexpr std::string_view kSearchNoEngine = "the expansion engine is not running";

SearchCommandPorts engine_ports(shell::App& app) {
  const auto found = app.state<keyboard::Engine>();
  if (!found) return {};
  const std::shared_ptr<keyboard::Engine> engine = *found;
  return {.focus = &engine->focus(),
          .send_action = [engine](keyboard::executor::ExecutorAction a) { engine->send_action(std::move(a)); },
          .clipboard_files = [engine] { return engine->clipboard().get_file_paths(); },
          .hold_user_keys = [engine] { return engine->input().hold_user_keys(); },
          .take_enter_hold = [&app] { return hotkey::take_enter_hold(app, hotkey::EnterWindow::Search); },
          .enter_unused = [&app] { hotkey::enter_unused(app, hotkey::EnterWindow::Search); }};
}

enum class ExpandInto { TheApplication, TheClipboard };

// Reads the file and the settings, hides the window and queues the
// expansion; into the application, after handing the focus back to it.
// Nothing changes when the file or the settings cannot be read.
std::expected<void, std::string> queue_expansion(shell::App& app, const tvl_db::Library& library,
                                                 tvl_db::Settings& settings, const std::string& file_key,
                                                 const SearchCommandPorts& ports, ExpandInto into) {
  const bool copy = into == ExpandInto::TheClipboard;
  log::info(kSearchTarget, "[Command] {}: {}", copy ? "run_copy_only" : "run_and_toggle_search_window", file_key);
  // The person types on after Enter: their keys wait, while the keyboard
  // goes back, until the expansion is in, and follow it. Without this they
  // landed in the window on its way out, or ahead of the text. Held from
  // the Enter's press when the listener saw it, else from here.
  std::shared_ptr<keyhook::KeyHold> hold;
  if (copy) {
    if (ports.enter_unused) ports.enter_unused();
  } else {
    if (ports.take_enter_hold) hold = ports.take_enter_hold();
    if (!hold && ports.hold_user_keys) hold = ports.hold_user_keys();
  }
  auto file = library.get_file(file_key);
  if (!file) return std::unexpected(file.error().text());
  if (!*file) return std::unexpected("File not found: " + file_key);
  auto config = settings.get_config();
  if (!config) return std::unexpected(config.error().text());
  if (!ports.send_action) return std::unexpected(std::string(kSearchNoEngine));
  if (copy) {
    windows::search::hide_search_window(app);
    ports.send_action(keyboard::executor::action::CopyOnly{.config = std::move(*config), .file = std::move(**file)});
    return {};
  }
  if (ports.focus == nullptr || ports.focus->get_last_window_pid() == 0) {
    log::debug(kSearchTarget, "[Window] No last window PID to restore");
  } else {
    (void)ports.focus->restore_last_window_and_wait(kSearchFocusWait);
  }
  windows::search::hide_search_window(app);
  ports.send_action(keyboard::executor::action::Direct{
      .config = std::move(*config), .file = std::move(**file), .hold = std::move(hold)});
  return {};
}

std::expected<void, std::string> open_ai_with_prompt(shell::App* app, const std::string& text,
                                                     std::optional<bool> auto_submit) {
  if (orvane_utils::text::is_blank(text)) return std::unexpected(std::string("empty prompt"));
  if (text.size() > kMaxPromptBytes) {
    return std::unexpected(fmt::format("prompt too long: {} bytes (max {})", text.size(), kMaxPromptBytes));
  }
  log::info(kSearchTarget, "[Command] open_ai_with_prompt: len={}, auto_submit={}", text.size(),
            auto_submit ? (*auto_submit ? "true" : "false") : "absent");
  if (auto_submit.value_or(true)) {
    windows::search::show_search_ai_prompt(*app, text);
  } else {
    windows::search::show_search_window_ai_mode(*app);
    windows::search::emit_ai_prompt(*app, text, false);
  }
  return {};
}

}  // namespace

void bind_search_commands(Dispatcher& d, SearchPortsFor ports_for) {
  if (!ports_for) ports_for = engine_ports;

  must(bind_command(
      d, "toggle_search_window", CommandKind::Async,
      [ports_for](shell::App* app) {
        log::debug(kSearchTarget, "[Command] toggle_search_window called");
        const auto ports = ports_for(*app);
        windows::search::toggle_search_window(*app, ports.focus, ports.clipboard_files);
      },
      AppHandle{}));

  must(bind_command(
      d, "show_search_window_ai_mode", CommandKind::Async,
      [](shell::App* app) {
        log::debug(kSearchTarget, "[Command] show_search_window_ai_mode called");
        windows::search::show_search_window_ai_mode(*app);
      },
      AppHandle{}));

  must(bind_command(d, "open_ai_with_prompt", CommandKind::Async, open_ai_with_prompt, AppHandle{},
                    Arg<std::string>{"text"}, OptArg<bool>{"autoSubmit"}));

  must(bind_command(
      d, "hide_search_window", CommandKind::Sync,
      [](shell::App* app) {
        log::debug(kSearchTarget, "[Command] hide_search_window called");
        windows::search::hide_search_window(*app);
      },
      AppHandle{}));

  // Waits for the application in front, so it runs on the blocking pool,
  // never on the main loop the hand-back itself needs.
  must(bind_blocking_command(
      d, "run_and_toggle_search_window", CommandKind::Sync,
      [ports_for](shell::App* app, LibraryState library, SettingsState settings, std::string file_key) {
        return queue_expansion(*app, *library, *settings, file_key, ports_for(*app),
                               ExpandInto::TheApplication);
      },
      AppHandle{}, kStoreLibrary, kStoreSettings, Arg<std::string>{"fileKey"}));

  must(bind_command(
      d, "run_copy_only", CommandKind::Sync,
      [ports_for](shell::App* app, LibraryState library, SettingsState settings, std::string file_key) {
        return queue_expansion(*app, *library, *settings, file_key, ports_for(*app),
                               ExpandInto::TheClipboard);
      },
      AppHandle{}, kStoreLibrary, kStoreSettings, Arg<std::string>{"fileKey"}));

  must(bind_command(
      d, "navigate_search_plugin_content", CommandKind::Sync,
      [](shell::App* app, LibraryState library, SettingsState settings, std::string snippet_key,
         std::optional<std::string> main_file, std::optional<nlohmann::json> payload) {
        log::debug(kSearchTarget, "[Command] navigate_search_plugin_content: {}", snippet_key);
        windows::search::apply_search_window_height(
            *app, plugin::search_pane_height(*library, *settings, snippet_key));
        return windows::search::enter_search_plugin(*app, snippet_key, main_file, payload);
      },
      AppHandle{}, kStoreLibrary, kStoreSettings, Arg<std::string>{"snippetKey"},
      OptArg<std::string>{"mainFilename"}, OptArg<nlohmann::json>{"initialPayload"}));

  must(bind_command(
      d, "clear_search_plugin_content", CommandKind::Sync,
      [](shell::App* app) {
        log::debug(kSearchTarget, "[Command] clear_search_plugin_content called");
        return windows::search::exit_search_plugin(*app);
      },
      AppHandle{}));

  must(bind_command(
      d, "clear_plugin_content", CommandKind::Sync,
      [](shell::App* app) { return windows::search::exit_search_plugin(*app); }, AppHandle{}));

  must(bind_command(
      d, "search_enter_unused", CommandKind::Async,
      [ports_for](shell::App* app) {
        if (const auto ports = ports_for(*app); ports.enter_unused) ports.enter_unused();
      },
      AppHandle{}));

  must(bind_command(
      d, "search_field_ready", CommandKind::Async,
      [](shell::App* app, std::uint64_t opening) { windows::search::search_field_ready(*app, opening); },
      AppHandle{}, Arg<std::uint64_t>{"opening"}));

  must(bind_command(
      d, "set_search_window_height", CommandKind::Sync,
      [](shell::App* app, double height) {
        log::debug(kSearchTarget, "[Command] set_search_window_height: {} px", height);
        windows::search::apply_search_window_height(*app, height);
      },
      AppHandle{}, Arg<double>{"heightPx"}));
}

}  // namespace tavrel_lib::commands
