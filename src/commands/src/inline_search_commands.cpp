#include "tavrel_lib/commands/inline_search_commands.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "store_concern.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/windows/inline_search.h"
#include "tvl_db/library.h"
#include "tvl_db/settings.h"

namespace tavrel_lib {
namespace {

namespace log = orvane_utils::log;
using namespace std::chrono_literals;
constexpr std::string_view kInlineSearchTarget = "tavrel_lib::commands::keyboard";

// Hides the panel and re-activates the user's application: main-thread
// work. Without a record (no engine yet) only the panel goes.
void hand_back(shell::App& app, focus::WindowFocus* focus) {
  windows::inline_search::hide_inline_search(app);
  if (focus != nullptr) focus->restore_last_window(focus->get_last_window_pid());
}

}  // namespace

namespace commands {
namespace {

using windows::inline_search::InlineSearchCandidate;

using PortsFor = std::function<std::optional<InlineSearchCommandPorts>(shell::App&)>;

// The engine's parts for the application that calls; nothing before
// start-up made the engine.
std::optional<InlineSearchCommandPorts> inline_search_ports(shell::App& app) {
  auto found = app.state<keyboard::Engine>();
  if (!found) return std::nullopt;
  const std::shared_ptr<keyboard::Engine> engine = *found;
  return InlineSearchCommandPorts{
      .leave = [engine] { return engine->leave_inline_search(); },
      .focus = &engine->focus(),
      .send_action = [engine](keyboard::executor::ExecutorAction action) { engine->send_action(std::move(action)); },
      .engine_store = [engine] { return EngineStore{.library = engine->library(), .raw_keys = engine->raw_keys()}; },
      .candidates = [engine](std::string_view keyword) { return engine->inline_candidates(keyword); },
      .restore_focus = [engine](shell::App& a) { windows::inline_search::restore_focus_after_inline_search(a, engine->focus()); }};
}

constexpr std::string_view kInlineSearchNoEngine = "the expansion engine is not running";

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void bind_inline_search_commands(Dispatcher& d, PortsFor ports_for) {
  // Waits for the focus hand-back, so it runs on the blocking pool.
  must(bind_blocking_command(
      d, "execute_inline_search", CommandKind::Async,
      [ports_for](shell::App* app, LibraryState library, SettingsState settings,
                  std::string file_key) -> std::expected<void, std::string> {
        const auto ports = ports_for(*app);
        if (!ports) return std::unexpected(std::string(kInlineSearchNoEngine));
        const auto start = std::chrono::steady_clock::now();
        auto file = library->get_file(file_key);
        if (!file) return std::unexpected(file.error().text());
        if (!*file) return std::unexpected(std::string("File not found"));
        log::debug(kInlineSearchTarget, "[InlineSearch] [timing] get_file: {:.3}ms", ms_since(start));
        auto config = settings->get_config();
        if (!config) return std::unexpected(config.error().text());
        log::debug(kInlineSearchTarget, "[InlineSearch] [timing] get_config: {:.3}ms", ms_since(start));

        // Keys typed while the focus goes back are ordinary typing again.
        const keyboard::InlineSearchExit left = ports->leave();
        const std::size_t delete_count = left.delete_count;
        log::info(kInlineSearchTarget, "[InlineSearch] Executing file={}, delete_count={}, buffer_len={}, prefix_pos={}",
                  file_key, delete_count, left.buffer_bytes, left.prefix_pos);
        log::debug(kInlineSearchTarget, "[InlineSearch] [timing] after exit: {:.3}ms", ms_since(start));

        ports->restore_focus(*app);
        log::debug(kInlineSearchTarget, "[InlineSearch] [timing] after focus restore: {:.3}ms", ms_since(start));

        ports->send_action(keyboard::executor::action::InlineSearch{
            .config = std::move(*config), .file = std::move(**file), .delete_count = delete_count});
        log::debug(kInlineSearchTarget, "[InlineSearch] [timing] after send_action (command end): {:.3}ms", ms_since(start));
        return {};
      },
      AppHandle{}, kStoreLibrary, kStoreSettings, Arg<std::string>{"fileKey"}));

  must(bind_command(
      d, "exit_inline_search", CommandKind::Sync,
      [ports_for](shell::App* app) {
        // Not waited for: nothing follows that needs the user's application
        // in front.
        const auto ports = ports_for(*app);
        app->run_on_main_thread([app, ports] { hand_back(*app, ports ? ports->focus : nullptr); });
        if (!ports) return;
        (void)ports->leave();
      },
      AppHandle{}));

  must(bind_command(
      d, "update_inline_search_candidates", CommandKind::Sync,
      [ports_for](shell::App* app, SettingsState settings,
                  std::string keyword) -> std::expected<std::vector<InlineSearchCandidate>, std::string> {
        const auto ports = ports_for(*app);
        if (const EngineStore engine = ports ? ports->engine_store() : EngineStore{}; engine.library) {
          if (ports->candidates) return ports->candidates(keyword);
          return windows::inline_search::search_candidates(keyword, *engine.library->get_triggers(),
                                                           engine.library.get(), engine.raw_keys.get());
        }
        if (auto config = settings->get_config(); !config) return std::unexpected(config.error().text());
        return std::vector<InlineSearchCandidate>{};
      },
      AppHandle{}, kStoreSettings, Arg<std::string>{"keyword"}));

  must(bind_command(
      d, "inline_search_ready", CommandKind::Sync,
      [](shell::App* app) { windows::inline_search::inline_search_ready(*app); }, AppHandle{}));
}

}  // namespace

void bind_inline_search_commands(Dispatcher& d, InlineSearchCommandPorts ports) {
  if (!ports.leave || ports.focus == nullptr || !ports.send_action ||
      !ports.engine_store || !ports.restore_focus) {
    throw std::invalid_argument("the inline-search commands need every port");
  }
  bind_inline_search_commands(d, [ports = std::move(ports)](shell::App&) { return std::optional(ports); });
}

void bind_inline_search_commands(Dispatcher& d) { bind_inline_search_commands(d, inline_search_ports); }

}  // namespace commands
}  // namespace tavrel_lib
