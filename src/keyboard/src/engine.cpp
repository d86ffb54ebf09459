#include "tavrel_lib/keyboard/engine.h"

#include <stdexcept>

#include "code_render.h"
#include "desktop/desktop.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/stats/worker.h"
#include "tavrel_lib/windows/active_app.h"
#include "tavrel_lib/windows/focus.h"
#include "tavrel_lib/windows/foreground_window.h"
#include "tvl_db/database.h"

namespace tavrel_lib::keyboard {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::keyboard";
constexpr std::string_view kExecutorTarget = "tavrel_lib::keyboard::executor";

// Whether one of the program's own windows has the keyboard focus. Asked
// on the main thread, where the listener evaluates triggers.
bool own_window_focused(shell::App& app) {
  for (const auto& label : app.window_labels()) {
    if (auto window = app.window(label); window && (*window)->is_focused()) return true;
  }
  return false;
}

// Whether one of the program's own windows is in front, for the keys the
// listener hands on. The windows' focus flags cost nothing but follow the
// main loop: after a busy moment there, keys typed into another
// application can come before the news that it took the focus, and would
// be taken for keys typed here. So a flag that says one of ours is checked
// against the desktop, and an application the desktop names in front wins;
// where it names none (no window manager to ask), the flags stand.
bool own_window_in_front(shell::App& app, desktop::Workspace& workspace) {
  if (!own_window_focused(app)) return false;
  const auto front = foreground_window::get_active_window(workspace);
  return !front || front->pid == 0 || foreground_window::is_self_window(*front);
}

bool fillin_window_focused(shell::App& app) {
  const auto window = app.window("fillin");
  return window && (*window)->is_visible() && (*window)->is_focused();
}

void show_notification(shell::App& app, const std::string& body) {
  if (auto shown = app.notifier().notify({.title = app.identity().name, .body = body}); !shown) {
    orvane_utils::log::warn(kExecutorTarget, "[Executor] notification not shown: {}", shown.error().text());
  }
}

const EnginePlatform& checked(const std::shared_ptr<tvl_db::Database>& db, const EnginePlatform& platform) {
  if (!db) throw std::invalid_argument("the expansion engine needs a store");
  if (!platform.listener || !platform.injector || !platform.clipboard || !platform.primary_selection ||
      !platform.workspace || !platform.pacer || !platform.sound) {
    throw std::invalid_argument("the expansion engine needs every part of its platform");
  }
  return platform;
}

}  // namespace

Engine::Engine(shell::App& app, std::shared_ptr<tvl_db::Database> db, EnginePlatform platform,
               std::optional<std::chrono::milliseconds> code_time_limit)
    : app_(app),
      db_(std::move(db)),
      platform_(checked(db_, platform)),
      code_time_limit_(code_time_limit),
      focus_(*platform_.workspace),
      input_(*platform_.injector, *platform_.pacer, state_),
      clipboard_(*platform_.clipboard),
      tabstops_(std::make_shared<fillin_core::tabstops::TabstopSessions>()),
      sound_(platform_.sound),
      fillin_(executor::FillInPorts{
          .app = [this] { return &app_; },
          .send_action = [this](executor::ExecutorAction action) { send_action(std::move(action)); },
          .clipboard_text = [this] { return clipboard_.get_text(); },
          .save_last_window = [this] { focus_.save_last_window_pid(); }}),
      executor_(input_, clipboard_, state_, executor_ports()),
      queue_(executor_),
      // Allow and block lists of the snippets are judged against the
      // application in front at the moment of the match; a key release is
      // a tab-stop jump only while the executor holds a session.
      evaluator_(state_,
                 trigger::TriggerPorts{.is_self_focused = [this] { return own_window_in_front(app_, *platform_.workspace); },
                                       .fillin_window_focused = [this] { return fillin_window_focused(app_); },
                                       .active_app_matches =
                                           [this](std::span<const std::string> apps) {
                                             return active::active_app_matches(*platform_.workspace, apps);
                                           },
                                       .tabstops_pending = [this] { return !tabstops_->empty(); },
                                       .send_action = [this](executor::ExecutorAction action) {
                                         send_action(std::move(action));
                                       },
                                       .hold_user_keys = [this] { return input_.hold_user_keys(); }}),
      inline_search_(listener::InlineSearchPorts{
          .candidates =
              [this](std::string_view keyword) { return std::optional(inline_candidates(keyword)); },
          .focus = &focus_,
          .restore_last_window = [this] { focus_.restore_last_window(focus_.get_last_window_pid()); },
          .run_later =
              [this](std::chrono::milliseconds delay, std::function<void()> task) {
                platform_.pacer->run_later(delay, std::move(task));
              }}),
      router_(state_, evaluator_,
              [this](executor::ExecutorAction action) { send_action(std::move(action)); }),
      listener_(router_) {
  // Bringing another application to the front is the main loop's work;
  // the executor and the listener hand it over there.
  focus_.set_main_thread(search::MainThread{
      .on_main_thread = [this] { return app_.on_main_thread(); },
      .run_and_wait = [this](std::function<void()> task, std::chrono::milliseconds limit) {
        return app_.run_on_main_thread_and_wait(std::move(task), limit);
      }});
  evaluator_.set_db_instance(trigger::database_source(db_));
  orvane_utils::log::info(kExecutorTarget, "[Executor] AppHandle set");
  router_.set_inline_search(&inline_search_);
  router_.set_suggestion_tracker(&suggestions_);
  router_.set_focus_source([workspace = platform_.workspace] { return workspace->active_window(); });
  orvane_utils::log::info(kTarget, "[Setup] Expansion engine attached");
}

Engine::~Engine() { shutdown(); }

executor::EnginePorts Engine::executor_ports() {
  // An inline-search answer is typed only once the user's application has
  // the focus back. The executor asks for the sound only while the
  // "enableSound" setting is on; the player plays it away from the
  // executor's thread.
  return executor::EnginePorts{
      .render = code_renderer(
          db_, [this](const std::string& body) { show_notification(app_, body); }, code_time_limit_),
      .fill_placeholders = fill_placeholders,
      .triggers = [this] { return db_->get_triggers(); },
      .show_fillin_if_needed = [this](const executor::FillInHandoff& handoff) {
        return fillin_.show_fillin_if_needed(handoff);
      },
      .play_sound = [this] { sound_.play_expansion_sound(); },
      // Counted only once the application manages a running statistics
      // worker; before that, or with statistics off, nothing is counted.
      .track_expansion =
          [this](const std::string& key, std::size_t saved) {
            if (auto worker = app_.state<stats::StatsWorker>()) (*worker)->enqueue_expansion(key, saved);
          },
      .set_last_expanded =
          [this](const std::string& snippet_key, const std::string& file_key, const std::string& abbr,
                 const std::string& text) { set_last_expanded(LastExpanded{snippet_key, file_key, abbr, text}); },
      .show_notification = [this](const std::string& body) { show_notification(app_, body); },
      .tabstop_sessions = tabstops_,
      .is_self_focused = [this] { return x_win_wrapper::is_self_focused(*platform_.workspace); },
      .restore_last_window = [this] { focus_.restore_last_window(focus_.get_last_window_pid()); }};
}

void Engine::start_listener() { listener_.start(app_, *platform_.listener); }

void Engine::shutdown() {
  if (shut_down_.exchange(true)) return;
  listener_.shutdown();
  // A search open at exit must not leave the panel's keys grabbed.
  inline_search_.deactivate();
  queue_.shutdown();
  sound_.shutdown();
  platform_.pacer->shutdown();
  orvane_utils::log::info(kTarget, "[Setup] Expansion engine detached");
}

void Engine::send_action(executor::ExecutorAction action) { queue_.send(std::move(action)); }

std::vector<inline_search::InlineSearchCandidate> Engine::inline_candidates(std::string_view keyword) {
  return listener::trigger_candidates(keyword, db_->get_triggers(), db_.get(), candidates_);
}

void Engine::prepare_inline_candidates() {
  candidates_.prepare(db_->get_triggers());
}

std::expected<void, KeyboardError> Engine::type_text(std::string text) { return queue_.type_text(std::move(text)); }

InsertOutcome Engine::insert_text_at_foreground(std::string_view text) {
  return executor_.insert_text_at_foreground(text);
}

}  // namespace tavrel_lib::keyboard
