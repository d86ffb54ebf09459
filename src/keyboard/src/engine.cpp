#include "tavrel_lib/keyboard/engine.h"

#include <stdexcept>

#include "audio/audio.h"
#include "code_render.h"
#include "desktop/desktop.h"
#include "engine_thread.h"
#include "executor.h"
#include "expansion_sound.h"
#include "inline_search.h"
#include "kept_clipboard.h"
#include "keyhook/hook.h"
#include "listener.h"
#include "paste_route.h"
#include "pasteboard/pasteboard.h"
#include "tavrel_lib/keyboard/suggestion.h"
#include "tavrel_lib/keyboard/clipboard.h"
#include "tavrel_lib/keyboard/fillin.h"
#include "tavrel_lib/keyboard/input.h"
#include "tavrel_lib/keyboard/key_interceptor.h"
#include "tavrel_lib/keyboard/listener_state.h"
#include "tavrel_lib/keyboard/pacer.h"
#include "trigger.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/stats/worker.h"
#include "tavrel_lib/focus/active_app.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/focus/foreground_window.h"
#include "tavrel_lib/focus/terminals.h"
#include "tvl_db/database.h"

namespace tavrel_lib::keyboard {
namespace {

constexpr std::string_view kEngineTarget = "tavrel_lib::keyboard";
constexpr std::string_view kEngineExecutorTarget = "tavrel_lib::keyboard::executor";

// Whether one of the program's own windows has the keyboard focus: the
// windows' own flags, which any thread may read.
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
  const auto front = focus::get_active_window(workspace);
  return !front || front->pid == 0 || focus::is_self_window(*front);
}

bool fillin_window_focused(shell::App& app) {
  const auto window = app.window("fillin");
  return window && (*window)->is_visible() && (*window)->is_focused();
}

void show_notification(shell::App& app, const std::string& body) {
  if (auto shown = app.notifier().notify({.title = app.identity().name, .body = body}); !shown) {
    orvane_utils::log::warn(kEngineExecutorTarget, "[Executor] notification not shown: {}", shown.error().text());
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

// Every stage, in the order they are made: each is handed those before it.
struct Engine::Stages {
  Stages(Engine& engine, shell::App& app, const EnginePlatform& platform,
         std::optional<std::chrono::milliseconds> code_time_limit);

  executor::EnginePorts executor_ports(Engine& engine, shell::App& app,
                                       std::optional<std::chrono::milliseconds> code_time_limit);

  listener::ListenerState state;
  focus::WindowFocus focus;
  input::Input input;
  clipboard::Clipboard clipboard;
  clipboard::KeptClipboard kept;
  // The executor opens the sessions; trigger matching asks whether a key
  // release is a jump.
  const std::shared_ptr<fillin_core::tabstops::TabstopSessions> tabstops;
  sound::SoundPlayer sound;
  executor::FillInFlow fillin;
  executor::Executor executor;
  executor::ExecutorQueue queue;
  trigger::TriggerEvaluator evaluator;
  windows::inline_search::CandidateCache candidates;
  // Made before everything that hands work to it, so that it is still
  // there while they go.
  EngineThread thread;
  listener::InlineSearchMode inline_search;
  suggestion::SuggestionTracker suggestions;
  listener::EventRouter router;
  listener::KeyboardListener listener;
};

Engine::Stages::Stages(Engine& engine, shell::App& app, const EnginePlatform& platform,
                       std::optional<std::chrono::milliseconds> code_time_limit)
    : focus(*platform.workspace),
      input(*platform.injector, *platform.pacer, state),
      clipboard(*platform.clipboard),
      kept(platform.kept_clipboard),
      tabstops(std::make_shared<fillin_core::tabstops::TabstopSessions>()),
      sound(platform.sound),
      fillin(executor::FillInPorts{
          .app = [&app] { return &app; },
          .send_action = [&engine](executor::ExecutorAction action) { engine.send_action(std::move(action)); },
          .clipboard_text = [this] { return clipboard.get_text(); },
          .save_last_window = [this] { focus.save_last_window_pid(); },
          .run_later = [pacer = platform.pacer](std::chrono::milliseconds delay,
                                                std::function<void()> task) { pacer->run_later(delay, std::move(task)); },
          .form_focused = [&app] { return fillin_window_focused(app); }}),
      executor(input, clipboard, state, executor_ports(engine, app, code_time_limit)),
      queue(executor),
      // Allow and block lists of the snippets, and the key an expansion
      // pastes with, are judged against the application in front at the
      // moment of the match; a key release is a tab-stop jump only while
      // the executor holds a session.
      evaluator(state,
                trigger::TriggerPorts{.is_self_focused = [&app, workspace = platform.workspace] {
                                        return own_window_in_front(app, *workspace);
                                      },
                                      .fillin_window_focused = [&app] { return fillin_window_focused(app); },
                                      .active_app_matches =
                                          [workspace = platform.workspace](std::span<const std::string> apps) {
                                            return focus::active_app_matches(*workspace, apps);
                                          },
                                      .front_application =
                                          [workspace = platform.workspace] { return workspace->foreground(); },
                                      .tabstops_pending = [this] { return !tabstops->empty(); },
                                      .send_action = [&engine](executor::ExecutorAction action) {
                                        engine.send_action(std::move(action));
                                      },
                                      .hold_user_keys = [this] { return input.hold_user_keys(); }}),
      candidates(windows::inline_search::stored_contents(engine.db_.get()),
                 windows::inline_search::stored_all_contents(engine.db_.get())),
      inline_search(listener::InlineSearchPorts{
          .candidates =
              [&engine](std::string_view keyword) { return std::optional(engine.inline_candidates(keyword)); },
          .focus = &focus,
          .restore_last_window = [this] { focus.restore_last_window(focus.get_last_window_pid()); },
          .post_to_routing = [this](std::function<void()> task) { thread.post(std::move(task)); },
          .run_later =
              [pacer = platform.pacer](std::chrono::milliseconds delay, std::function<void()> task) {
                pacer->run_later(delay, std::move(task));
              }}),
      router(state, evaluator, [&engine](executor::ExecutorAction action) { engine.send_action(std::move(action)); }),
      listener(router, thread) {}

executor::EnginePorts Engine::Stages::executor_ports(Engine& engine, shell::App& app,
                                                     std::optional<std::chrono::milliseconds> code_time_limit) {
  // An inline-search answer is typed only once the user's application has
  // the focus back. The executor asks for the sound only while the
  // "enableSound" setting is on; the player plays it away from the
  // executor's thread.
  return executor::EnginePorts{
      .render = code_renderer(
          engine.db_, [&app](const std::string& body) { show_notification(app, body); }, code_time_limit),
      .fill_placeholders = fill_placeholders,
      .triggers = [&engine] { return engine.db_->get_match_triggers(); },
      .current_content = stored_content(engine.db_),
      .show_fillin_if_needed = [this](const executor::FillInHandoff& handoff) {
        return fillin.show_fillin_if_needed(handoff);
      },
      .play_sound = [this] { sound.play_expansion_sound(); },
      // Counted only once the application manages a running statistics
      // worker; before that, or with statistics off, nothing is counted.
      .track_expansion =
          [&app](const std::string& key, std::size_t saved) {
            if (auto worker = app.state<stats::StatsWorker>()) (*worker)->enqueue_expansion(key, saved);
          },
      .set_last_expanded =
          [&engine](const std::string& snippet_key, const std::string& file_key, const std::string& abbr,
                    const std::string& text) { engine.set_last_expanded(LastExpanded{snippet_key, file_key, abbr, text}); },
      .show_notification = [&app](const std::string& body) { show_notification(app, body); },
      .tabstop_sessions = tabstops,
      .is_self_focused = [workspace = engine.platform_.workspace] { return focus::is_self_focused(*workspace); },
      .restore_last_window = [this] { focus.restore_last_window(focus.get_last_window_pid()); },
      .front_window = [workspace = engine.platform_.workspace] { return workspace->active_window(); },
      .terminal_asks =
          [workspace = engine.platform_.workspace](std::uint64_t pasted_into, std::uint64_t front) {
            std::int32_t pasted_pid = 0;
            std::int32_t front_pid = 0;
            for (const auto& window : workspace->windows()) {
              if (window.id == pasted_into) pasted_pid = window.pid;
              if (window.id == front) front_pid = window.pid;
            }
            if (pasted_pid == 0 || pasted_pid != front_pid) return false;
            const auto in_front = workspace->foreground();
            return in_front && in_front->pid == front_pid &&
                   focus::terminal_kind(*in_front) == focus::TerminalKind::PastesClipboard;
          }};
}

Engine::Engine(shell::App& app, std::shared_ptr<tvl_db::Database> db, EnginePlatform platform,
               std::optional<std::chrono::milliseconds> code_time_limit)
    : app_(app),
      db_(std::move(db)),
      platform_(checked(db_, platform)),
      stages_(std::make_unique<Stages>(*this, app_, platform_, code_time_limit)) {
  // Bringing another application to the front is the main loop's work;
  // the executor and the inline search hand it over there.
  stages_->focus.set_main_thread(focus::MainThread{
      .on_main_thread = [this] { return app_.on_main_thread(); },
      .run_and_wait = [this](std::function<void()> task, std::chrono::milliseconds limit) {
        return app_.run_on_main_thread_and_wait(std::move(task), limit);
      }});
  // Each paste goes out with the key of the application in front, as the
  // settings choose it for that one, else as its kind pastes.
  stages_->clipboard.set_primary(platform_.primary_selection.get());
  // An earlier run that ended owning the user's clipboard took it along;
  // it comes back before anything is typed.
  stages_->clipboard.set_keeper(&stages_->kept);
  stages_->clipboard.bring_back_kept();
  route_pastes(stages_->input, stages_->clipboard, platform_.workspace, db_);
  stages_->evaluator.set_db_instance(trigger::database_source(db_));
  orvane_utils::log::info(kEngineExecutorTarget, "[Executor] AppHandle set");
  stages_->router.set_inline_search(&stages_->inline_search);
  stages_->router.set_suggestion_tracker(&stages_->suggestions);
  // A change of the window in front ends the word being typed.
  stages_->router.set_focus_source([workspace = platform_.workspace] { return workspace->active_window(); });
  orvane_utils::log::info(kEngineTarget, "[Setup] Expansion engine attached");
}

Engine::~Engine() { shutdown(); }

void Engine::start_listener() { stages_->listener.start(app_, *platform_.listener); }
void Engine::stop_listener() { stages_->listener.stop(); }
bool Engine::listener_running() const { return stages_->listener.is_running(); }
bool Engine::await_listener(std::chrono::milliseconds limit) { return platform_.listener->await_listening(limit); }
bool Engine::accessibility_enabled() { return accessibility::is_enabled(*platform_.listener); }
bool Engine::prompt_for_accessibility() { return accessibility::prompt_for_permission(*platform_.listener); }

void Engine::set_key_interceptor(listener::KeyInterceptor* interceptor) {
  auto& router = stages_->router;
  // Once the engine's thread has ended nothing routes any more.
  if (!stages_->thread.run([&] { router.set_key_interceptor(interceptor); })) router.set_key_interceptor(interceptor);
}

void Engine::set_button_press_hook(std::function<void()> hook) {
  auto& router = stages_->router;
  if (!stages_->thread.run([&] { router.set_button_press_hook(hook); })) router.set_button_press_hook(std::move(hook));
}

void Engine::set_press_watch(std::function<void(const keyhook::HookEvent&)> watch) {
  auto& router = stages_->router;
  if (!stages_->thread.run([&] { router.set_press_watch(watch); })) router.set_press_watch(std::move(watch));
}

void Engine::shutdown() {
  if (shut_down_.exchange(true)) return;
  stages_->listener.shutdown();
  // What was handed to the engine's thread runs; nothing routes after it.
  stages_->thread.shutdown();
  // A search open at exit must not leave the panel's keys grabbed.
  stages_->inline_search.deactivate();
  stages_->queue.shutdown();
  stages_->sound.shutdown();
  platform_.pacer->shutdown();
  stages_->clipboard.let_go_of_kept();
  orvane_utils::log::info(kEngineTarget, "[Setup] Expansion engine detached");
}

bool Engine::send_action(executor::ExecutorAction action) { return stages_->queue.send(std::move(action)); }

std::expected<void, KeyboardError> Engine::type_text(std::string text) {
  return stages_->queue.type_text(std::move(text));
}

std::expected<void, KeyboardError> Engine::expand_text(std::size_t abbr_len, std::string replacement,
                                                       bool use_clipboard) {
  return stages_->queue.type_text(std::move(replacement), abbr_len, use_clipboard);
}

InsertOutcome Engine::insert_text_at_foreground(std::string_view text) {
  return stages_->executor.insert_text_at_foreground(text);
}

InsertOutcome Engine::insert_voice_text(std::string text, std::chrono::milliseconds wait) {
  return stages_->queue.insert_voice_text(std::move(text), wait);
}

void Engine::play_feedback_sound() { stages_->sound.play_expansion_sound(); }

std::uint32_t Engine::feedback_sounds_pending() const { return stages_->sound.pending_sounds(); }

void Engine::set_inline_search_enabled(bool enabled) {
  auto& mode = stages_->inline_search;
  if (!stages_->thread.run([&] { mode.set_enabled(enabled); })) mode.set_enabled(enabled);
}

void Engine::set_inline_search_prefix(std::string_view prefix) { stages_->inline_search.set_prefix(prefix); }

void Engine::set_inline_search_position(std::string_view position) {
  stages_->inline_search.set_position(position);
}

void Engine::set_inline_search_caret_bounds(double max_width, double max_height) {
  stages_->inline_search.set_caret_max_width(max_width);
  stages_->inline_search.set_caret_max_height(max_height);
}

InlineSearchExit Engine::leave_inline_search() {
  InlineSearchExit left;
  auto& stages = *stages_;
  const auto leave = [&] { left = listener::leave_search(stages.inline_search, stages.state); };
  if (!stages.thread.run(leave)) leave();
  return left;
}

std::vector<windows::inline_search::InlineSearchCandidate> Engine::inline_candidates(std::string_view keyword) {
  return listener::trigger_candidates(keyword, db_->get_triggers(), db_.get(), db_.get(), stages_->candidates);
}

std::shared_ptr<const tvl_db::Library> Engine::library() const { return db_; }

std::shared_ptr<const tvl_db::RawKeys> Engine::raw_keys() const { return db_; }

void Engine::prepare_inline_candidates() { stages_->candidates.prepare(db_->get_triggers()); }

void Engine::prepare_trigger_lookup() { stages_->evaluator.prepare(db_->get_match_triggers_to_keep()); }

void Engine::let_go_of_older_trigger_lookups(std::span<const tvl_models::TriggerEntry> installed) {
  stages_->evaluator.let_go_of_lookups_besides(installed);
}

input::Input& Engine::input() { return stages_->input; }
clipboard::Clipboard& Engine::clipboard() { return stages_->clipboard; }
const std::shared_ptr<pasteboard::Pasteboard>& Engine::clipboard_board() const { return platform_.clipboard; }
pasteboard::Pasteboard& Engine::primary_selection() { return *platform_.primary_selection; }
desktop::Workspace& Engine::workspace() { return *platform_.workspace; }
focus::WindowFocus& Engine::focus() { return stages_->focus; }
listener::ListenerState& Engine::state() { return stages_->state; }
executor::FillInFlow& Engine::fillin() { return stages_->fillin; }
suggestion::SuggestionTracker& Engine::suggestions() { return stages_->suggestions; }
Pacer& Engine::pacer() { return *platform_.pacer; }
listener::InlineSearchMode& Engine::inline_search() { return stages_->inline_search; }

}  // namespace tavrel_lib::keyboard
