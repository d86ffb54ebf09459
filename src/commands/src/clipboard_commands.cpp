#include "tavrel_lib/commands/clipboard_commands.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "keyhook/hook.h"
#include "orvane_utils/log.h"
#include "pasteboard/pasteboard.h"
#include "shell/app.h"
#include "store_concern.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/hotkey/enter_hold.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/keyboard/input.h"
#include "tavrel_lib/keyboard/paste_session.h"
#include "tavrel_lib/windows/clipboard_window.h"
#include "tavrel_lib/windows/opening_keys.h"
#include "tavrel_lib/windows/panels.h"
#include "tvl_db/clipboard_history.h"

namespace tavrel_lib::commands {
namespace {

using tvl_models::ClipboardConfig;
using tvl_models::ClipboardGroup;
using tvl_models::ClipboardItem;

constexpr std::string_view kClipboardTarget = "tavrel_lib::commands::clipboard";
constexpr auto kClipboardDb = kStoreClipboardHistory;
constexpr std::uint64_t kHistoryPage = 100;
constexpr std::uint64_t kSearchPage = 50;
constexpr std::string_view kClipboardWindow = windows::clipboard::kClipboardLabel;
using namespace std::chrono_literals;

// How long the person's keys wait at most for the panel's search field.
constexpr auto kOpeningHoldLimit = 5000ms;
// How long the keys typed after a paste wait at most for the application
// to take the pasted content (it asks for it only once the shortcut came),
// and how often the wait looks whether it has.
constexpr auto kPasteTakenLimit = 1000ms;
constexpr auto kPasteTakenPoll = 10ms;

// How long the keys typed after Enter wait at most for the paste.
constexpr auto kPasteHoldLimit = 2000ms;

// The person's keys on the panel: from its opening on until its search
// field has them, and from Enter on until the paste has landed (a new wait
// ends an earlier one).
using windows::OpeningKeys;

std::shared_ptr<OpeningKeys> opening_keys(shell::App& app) {
  if (auto kept = app.state<OpeningKeys>()) return *kept;
  (void)app.manage(std::make_shared<OpeningKeys>());
  return app.state<OpeningKeys>().value_or(nullptr);
}

// The application the paste went to asks for the content only once the
// shortcut reached it, and takes the keys after it meanwhile: they wait
// until it has read the content (or the limit passed).
void await_paste_taken(const std::shared_ptr<pasteboard::Pasteboard>& board) {
  if (!board) return;
  const auto until = std::chrono::steady_clock::now() + kPasteTakenLimit;
  while (std::chrono::steady_clock::now() < until) {
    const auto taken = board->times_taken();
    if (!taken || *taken > 0) return;
    std::this_thread::sleep_for(kPasteTakenPoll);
  }
}

// Exactly a group's own name selects it; anything else, every group.
std::optional<ClipboardGroup> group_filter(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  for (const auto group : {ClipboardGroup::kText, ClipboardGroup::kImage, ClipboardGroup::kFiles}) {
    if (*name == tvl_models::to_string(group)) return group;
  }
  return std::nullopt;
}

std::shared_ptr<pasteboard::Pasteboard> engine_board(shell::App& app) {
  const auto engine = app.state<keyboard::Engine>();
  return engine ? (*engine)->clipboard_board() : nullptr;
}

void bind_history_commands(Dispatcher& d) {
  must(bind_command(
      d, "get_clipboard_history", CommandKind::Async,
      [](ClipboardHistoryState db, std::optional<std::uint64_t> limit, std::optional<std::uint64_t> offset,
         std::optional<std::string> group, std::optional<bool> favorites_only) {
        return db->get_clipboard_history(limit.value_or(kHistoryPage), offset.value_or(0),
                                         group_filter(group), favorites_only.value_or(false));
      },
      kClipboardDb, OptArg<std::uint64_t>{"limit"}, OptArg<std::uint64_t>{"offset"},
      OptArg<std::string>{"group"}, OptArg<bool>{"favoritesOnly"}));
  must(bind_command(
      d, "get_clipboard_count", CommandKind::Async,
      [](ClipboardHistoryState db, std::optional<std::string> group, std::optional<bool> favorites_only,
         std::optional<std::string> query) {
        return db->get_clipboard_count(group_filter(group), favorites_only.value_or(false), query);
      },
      kClipboardDb, OptArg<std::string>{"group"}, OptArg<bool>{"favoritesOnly"},
      OptArg<std::string>{"query"}));
  must(bind_command(
      d, "search_clipboard_history", CommandKind::Async,
      [](ClipboardHistoryState db, std::string query, std::optional<std::uint64_t> limit,
         std::optional<std::uint64_t> offset) {
        return db->search_clipboard_history(query, limit.value_or(kSearchPage), offset.value_or(0));
      },
      kClipboardDb, Arg<std::string>{"query"}, OptArg<std::uint64_t>{"limit"},
      OptArg<std::uint64_t>{"offset"}));
  must(bind_command(
      d, "find_duplicate_clipboard", CommandKind::Async,
      [](ClipboardHistoryState db, std::string value) { return db->find_duplicate_clipboard(value); }, kClipboardDb,
      Arg<std::string>{"value"}));
  must(bind_command(
      d, "insert_clipboard_item", CommandKind::Async,
      [](ClipboardHistoryState db, ClipboardItem item) { return db->insert_clipboard_item(item); }, kClipboardDb,
      Arg<ClipboardItem>{"item"}));
  must(bind_command(
      d, "update_clipboard_item", CommandKind::Async,
      [](ClipboardHistoryState db, std::string id, std::optional<bool> favorite, std::optional<std::string> note,
         std::optional<bool> update_time, std::optional<std::string> value,
         std::optional<std::string> search) {
        return db->update_clipboard_item(id, favorite, note, update_time.value_or(false), value,
                                         search);
      },
      kClipboardDb, Arg<std::string>{"id"}, OptArg<bool>{"favorite"}, OptArg<std::string>{"note"},
      OptArg<bool>{"updateTime"}, OptArg<std::string>{"value"}, OptArg<std::string>{"search"}));
  must(bind_command(
      d, "delete_clipboard_item", CommandKind::Async,
      [](ClipboardHistoryState db, std::string id) { return db->delete_clipboard_item(id); }, kClipboardDb,
      Arg<std::string>{"id"}));
  must(bind_command(
      d, "cleanup_clipboard_history", CommandKind::Async,
      [](ClipboardHistoryState db, std::optional<std::uint32_t> max_count,
         std::optional<std::uint32_t> max_days) {
        return db->cleanup_clipboard_history(max_count.value_or(0), max_days.value_or(0));
      },
      kClipboardDb, OptArg<std::uint32_t>{"maxCount"}, OptArg<std::uint32_t>{"maxDays"}));
  must(bind_command(
      d, "clear_clipboard_history", CommandKind::Async,
      [](ClipboardHistoryState db) { return db->clear_clipboard_history(); }, kClipboardDb));
}

void bind_paste_session_commands(Dispatcher& d,
                                 std::shared_ptr<keyboard::clipboard::PasteSession> session,
                                 ClipboardCommandPorts::BoardLookup board) {
  must(bind_command(
      d, "begin_clipboard_paste_session", CommandKind::Async,
      [session, board](shell::App* app) {
        const auto port = board(*app);
        if (!port) {
          orvane_utils::log::warn(kClipboardTarget,
                                  "[Clipboard] No clipboard yet; nothing saved for the paste");
          return;
        }
        session->stash(*port);
      },
      AppHandle{}));
  must(bind_command(
      d, "restore_clipboard_paste_session", CommandKind::Async,
      [session, board](shell::App* app) { session->restore_later(board(*app)); }, AppHandle{}));
}

// Whether the clipboard panel stays above other windows: the setting, or
// true while it cannot be read.
bool clipboard_always_on_top(shell::App& app) {
  const auto history = StoreConcern<tvl_db::ClipboardHistory>::of(app);
  if (!history) return true;
  const auto config = history->get_clipboard_config();
  return config ? config->always_on_top : true;
}

// The engine that sends the paste; null, logged, before it runs.
std::shared_ptr<keyboard::Engine> paste_engine(shell::App& app) {
  const auto engine = app.state<keyboard::Engine>();
  if (engine && *engine) return *engine;
  orvane_utils::log::warn(kClipboardTarget, "[Clipboard] No keyboard yet; nothing pasted");
  return nullptr;
}

// Hands the keyboard back to the application recorded before the panel
// opened (on the main thread, as activations must run), then gives it up
// to half a second to come to the front; the paste follows either way.
void return_focus(focus::WindowFocus& focus) {
  const std::int32_t pid = focus.get_last_window_pid();
  focus.restore_last_window(pid);
  if (pid != 0) (void)focus.wait_for_window_focus(pid, 500ms);
}

// The paste commands. Each answers once its paste shortcut has gone out.
// A paste that gives the user's clipboard back restores the copy its
// session saved; one that does not drops that copy, so that no later paste
// writes it back over what the user copied since.
void bind_paste_commands(Dispatcher& d, std::shared_ptr<keyboard::clipboard::PasteSession> session,
                         ClipboardCommandPorts::BoardLookup board) {
  must(bind_blocking_command(
      d, "paste_clipboard", CommandKind::Async,
      [session](shell::App* app) {
        if (const auto engine = paste_engine(*app)) {
          auto& focus = engine->focus();
          if (!focus.restore_last_window_and_wait(40ms)) {
            focus.restore_last_window(focus.get_last_window_pid());
            std::this_thread::sleep_for(100ms);
          }
          keyboard::input::perform_paste(engine->input());
        }
        if (session->discard()) {
          orvane_utils::log::debug(kClipboardTarget,
                                   "[Clipboard] Dropped the saved clipboard this paste leaves");
        }
      },
      AppHandle{}));
  must(bind_blocking_command(
      d, "run_and_toggle_clipboard_window", CommandKind::Async,
      [session, board](shell::App* app) {
        orvane_utils::log::info(kClipboardTarget, "[Command] run_and_toggle_clipboard_window");
        const auto engine = paste_engine(*app);
        // The person types on as the panel goes: their keys wait until the
        // paste has gone out, so that none lands on the way (while the keys
        // move back) or before the paste, or as a shortcut with its Control.
        const auto hold = engine ? engine->input().hold_user_keys() : nullptr;
        if (app->window(kClipboardWindow)) (void)app->hide_window(kClipboardWindow);
        if (!engine) {
          session->restore_later(board(*app));
          return;
        }
        return_focus(engine->focus());
        std::this_thread::sleep_for(50ms);
        keyboard::input::perform_paste(engine->input());
        const auto pasted = board(*app);
        if (hold) await_paste_taken(pasted);
        if (hold) hold->release();
        if (const auto keys = opening_keys(*app)) keys->end();
        session->restore_later(pasted);
      },
      AppHandle{}));
  must(bind_blocking_command(
      d, "paste_then_return_to_clipboard_window", CommandKind::Async,
      [session, board](shell::App* app) {
        const auto engine = paste_engine(*app);
        if (!engine) {
          session->restore_later(board(*app));
          return;
        }
        // The panel stays on screen without the keyboard while the paste
        // lands in the application, then takes the keyboard again.
        (void)app->run_on_main_thread_and_wait(
            [app] { (void)windows::panels::resign_key(*app, kClipboardWindow); }, focus::kMainThreadHop);
        return_focus(engine->focus());
        keyboard::input::perform_paste(engine->input());
        session->restore_later(board(*app));
        std::this_thread::sleep_for(350ms);
        const bool on_top = clipboard_always_on_top(*app);
        if (auto window = windows::clipboard::ensure_clipboard_window(*app, on_top); !window) {
          orvane_utils::log::error("tavrel_lib::window::clipboard",
                                   "[Clipboard] Failed to ensure clipboard window (focus): {}",
                                   window.error());
          return;
        }
        windows::clipboard::bring_clipboard_window_forward(*app, on_top);
      },
      AppHandle{}));
}

void bind_settings_commands(Dispatcher& d) {
  must(bind_command(
      d, "get_clipboard_config", CommandKind::Async,
      [](ClipboardHistoryState db) { return db->get_clipboard_config(); }, kClipboardDb));
  must(bind_command(
      d, "set_clipboard_config", CommandKind::Async,
      [](shell::App* app, ClipboardHistoryState db, ClipboardConfig config) -> tvl_db::DbResult<void> {
        if (auto stored = db->set_clipboard_config(config); !stored) return stored;
        // The open window keeps its place; the page reads the rest.
        app->emit("clipboard-config-updated", tvl_models::json::write_text(config));
        return {};
      },
      AppHandle{}, kClipboardDb, Arg<ClipboardConfig>{"config"}));
  // An entry chosen to paste: the person's keys are held until the paste
  // that follows has landed (the paste commands end the hold), so that none
  // goes to the panel on its way out, or ahead of the paste. Held from the
  // Enter's press when the keyboard listener saw one (the page's word comes
  // late on a busy machine), else from here (a click).
  must(bind_blocking_command(
      d, "hold_clipboard_keys", CommandKind::Async,
      [](shell::App* app) {
        const auto engine = paste_engine(*app);
        const auto keys = opening_keys(*app);
        auto hold = hotkey::take_enter_hold(*app, hotkey::EnterWindow::ClipboardHistory);
        if (!engine || !keys) return;
        if (!hold) hold = engine->input().hold_user_keys();
        if (!hold) return;
        keys->wait(keys->begin(), [] { return false; }, kPasteHoldLimit);
        hold->release();
      },
      AppHandle{}));
  // An Enter in the panel pasted nothing (a copy, a dialog's, a paste that
  // gives the panel the keyboard back): the keys held from its press go
  // back to the panel now.
  must(bind_command(
      d, "clipboard_enter_unused", CommandKind::Async,
      [](shell::App* app) { hotkey::enter_unused(*app, hotkey::EnterWindow::ClipboardHistory); }, AppHandle{}));
  // The page put the keys in its search field, emptied for the opening of
  // that number ("clipboard-opened"'s "opening"): keys held since that
  // opening may go there now, if it is the latest.
  must(bind_command(
      d, "clipboard_search_ready", CommandKind::Async,
      [](shell::App* app, std::uint64_t opening) {
        if (const auto keys = opening_keys(*app)) keys->page_ready(opening);
      },
      AppHandle{}, Arg<std::uint64_t>{"opening"}));
  // Escape put the panel away the moment the page heard it: the hot key
  // pressed next, however soon, finds it hidden and opens it again.
  must(bind_main_loop_command(
      d, "hide_clipboard_window", CommandKind::Async,
      [](shell::App* app, ClipboardHistoryState) {
        const auto engine = app->state<keyboard::Engine>();
        windows::clipboard::put_away_clipboard_window(*app, engine && *engine ? &(*engine)->focus() : nullptr);
      },
      AppHandle{}, kClipboardDb));
  // The page keeps the editing state itself; the flag is only checked.
  must(bind_command(
      d, "set_clipboard_editing", CommandKind::Async, [](shell::App*, bool) {}, AppHandle{},
      Arg<bool>{"editing"}));
}

}  // namespace

void show_clipboard_window(shell::App& app) {
  std::string position = tvl_models::ClipboardConfig{}.position;
  bool on_top = true;
  // Without readable settings the panel opens where it was, above the rest.
  if (const auto history = StoreConcern<tvl_db::ClipboardHistory>::of(app)) {
    if (const auto config = history->get_clipboard_config()) {
      position = config->position;
      on_top = config->always_on_top;
    } else {
      position.clear();
    }
  } else {
    position.clear();
  }
  const auto engine = app.state<keyboard::Engine>();
  const auto keys = opening_keys(app);
  // Held from the hot key on: the person types on as the panel comes up.
  const auto hold = engine && *engine && keys ? (*engine)->input().hold_user_keys() : nullptr;
  // Numbered before the page hears of it: the page starts the opening
  // afresh (an empty search, its field with the keys) and names it when it
  // says so; only the latest's word counts. Held until the page listens:
  // a page still starting, as at the first opening, would lose it, and let
  // the keys into its field before it emptied it for the opening.
  const std::uint64_t opening = keys ? keys->begin() : 0;
  app.emit_when_listened(kClipboardWindow, "clipboard-opened", nlohmann::json{{"opening", opening}}.dump());
  windows::clipboard::show_clipboard_window(app, engine && *engine ? &(*engine)->focus() : nullptr, position,
                                   on_top);
  if (!hold) return;
  if (const auto window = app.window(kClipboardWindow)) {
    keys->wait(opening, [panel = *window] { return panel->is_visible() && panel->is_focused(); },
               kOpeningHoldLimit);
  }
  hold->release();
}

void bind_clipboard_commands(Dispatcher& d, ClipboardCommandPorts ports) {
  if (!ports.board) ports.board = engine_board;
  bind_history_commands(d);
  auto session = std::make_shared<keyboard::clipboard::PasteSession>();
  bind_paste_session_commands(d, session, ports.board);
  bind_paste_commands(d, session, ports.board);
  bind_settings_commands(d);
}

}  // namespace tavrel_lib::commands
