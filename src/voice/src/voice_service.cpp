#include "tavrel_lib/voice/voice_service.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/ai/insertion.h"
#include "tavrel_lib/ai/provider.h"
#include "tavrel_lib/context/app_context.h"
#include "tavrel_lib/focus/active_app.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/keyboard/suggestion.h"
#include "tavrel_lib/windows/inline_search.h"
#include "tavrel_lib/windows/search_window.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/keyboard/executor_action.h"
#include "tavrel_lib/voice/capsule.h"
#include "tavrel_lib/voice/dictation_session.h"
#include "tavrel_lib/voice/voice_input.h"
#include "tavrel_lib/voice/voice_tools.h"
#include "tvl_db/database.h"
#include "tvl_db/subscriptions.h"
#include "tvl_trigger/matching.h"
#include "tvl_models/config.h"

namespace tavrel_lib::voice {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kVoiceServiceTarget = "tavrel_lib::voice::session";
// The executor answers a voice insertion within this time or not at all.
constexpr auto kInsertAnswer = 2500ms;
// How long an insertion waits for the window dictated into to take the keys.
constexpr auto kFocusBack = 800ms;

using tvl_models::Config;

// Keeps the spoken-alias index in step with the store's trigger list on a
// thread of its own: building it from a large library takes seconds, which
// neither the start-up nor the thread that builds the trigger list (keys
// wait for it) may spend. The first list is the store's as it stands (its
// first build waited for here); each rebuild after it hands over its list,
// and only the newest waiting one is built.
class AliasFollower {
 public:
  AliasFollower(std::shared_ptr<expand::SpokenAliasIndex> index, std::weak_ptr<tvl_db::Database> db)
      : index_(std::move(index)),
        worker_([this, db = std::move(db)](std::stop_token stop) { run(stop, db); }) {}
  ~AliasFollower() {
    worker_.request_stop();
    worker_.join();
  }
  AliasFollower(const AliasFollower&) = delete;
  AliasFollower& operator=(const AliasFollower&) = delete;

  // From the rebuild subscribers: the list just installed.
  void offer(tvl_db::TriggerList list) {
    {
      const std::lock_guard lock(mutex_);
      latest_ = std::move(list);
    }
    wake_.notify_one();
  }

 private:
  void run(std::stop_token stop, const std::weak_ptr<tvl_db::Database>& db) {
    // The list last built: the first build's own subscriber call hands
    // over the very list the wait for it answers.
    tvl_db::TriggerList built;
    if (const auto store = db.lock()) {
      built = store->get_triggers();
      if (built && !stop.stop_requested()) index_->rebuild(*built);
    }
    while (true) {
      tvl_db::TriggerList next;
      {
        std::unique_lock lock(mutex_);
        if (!wake_.wait(lock, stop, [this] { return latest_ != nullptr; })) return;
        next = std::exchange(latest_, nullptr);
      }
      if (next == built) continue;
      index_->rebuild(*next);
      built = std::move(next);
    }
  }

  std::shared_ptr<expand::SpokenAliasIndex> index_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  tvl_db::TriggerList latest_;
  std::jthread worker_;  // last: it starts once the rest is made
};

class VoiceService final : public service::Service {
 public:
  std::string_view name() const override { return "voice"; }

  std::expected<void, std::string> start(const service::Context& context) override {
    app_ = &context.app;
    if (auto voice = app_->state<VoiceInput>()) {
      voice_ = *voice;
      input_ = audio::create_audio_input({.backend = audio::Backend::Pulse});
      clients_ = std::make_unique<asr::AsrClients>(
          asr::AsrClients::Options{.user_agent = "Tavrel/" + context::app_identity().version});
      // The spoken aliases follow the store's trigger rebuilds while voice
      // input is on (`sync`).
      aliases_ = std::make_shared<expand::SpokenAliasIndex>();
      db_ = context.db;
      auto replayed = std::make_shared<std::weak_ptr<DictationSession>>();
      capsule_ = std::make_shared<Capsule>(context.app, [replayed] {
        if (const auto session = replayed->lock()) session->replay_state();
      });
      session_ = std::make_shared<DictationSession>(*input_, *clients_, ports(context));
      *replayed = session_;
      session_->attach(voice_->push_to_talk());
      voice_->use_session(session_);
      // The settings page's microphone test and local engines.
      tools_ = make_program_voice_tools(context.app, context.db, aliases_,
                                        [voice = std::weak_ptr<VoiceInput>(voice_)] {
                                          const auto input = voice.lock();
                                          return input && input->push_to_talk().voice_state() != VoiceState::Idle;
                                        });
      context.app.manage(tools_);
      *tools_slot_ = tools_;
    }
    // Unreadable settings leave the session as it is.
    if (const auto config = context.db->get_config()) sync(*config);
    return {};
  }

  std::expected<void, std::string> reload(const std::optional<Config>& before, const Config& after) override {
    if (service::changed(before, after, &Config::voice_input_enabled, &Config::voice_sound_enabled,
                         &Config::voice_hotkey, &Config::voice_ptt_mode)) {
      sync(after);
    }
    return {};
  }

  void stop() override {
    if (auto voice = app_->state<VoiceInput>()) {
      if (auto session = (*voice)->session()) session->stop_local_engine();
    }
    if (tools_) tools_->shutdown();
    if (!voice_) return;
    // The keys go quiet first, so that no press reaches the session as it
    // ends; its threads are joined before the input and clients go.
    if (voice_->session() == session_) {
      voice_->push_to_talk().apply_settings(false, "", false);
      voice_->use_session(nullptr);
    }
    session_->shutdown();
    session_.reset();
    // The session's ports keep the capsule; its window thread must not
    // outlive the application it calls into.
    if (capsule_) capsule_->finish_creation();
    capsule_.reset();
    triggers_rebuilt_ = {};
    follower_.reset();
    aliases_.reset();
    clients_.reset();
    input_.reset();
    voice_.reset();
  }

 private:
  DictationSession::Ports ports(const service::Context& context) {
    shell::App& app = context.app;
    std::weak_ptr<tvl_db::Database> db = context.db;
    std::weak_ptr<VoiceInput> voice = voice_;
    return {
        .emit_state = [&app](const std::string& payload) { app.emit("voice:state", payload); },
        .show_window = [capsule = capsule_] { capsule->show(); },
        .hide_window = [capsule = capsule_] { capsule->hide(); },
        .set_interactive = [capsule = capsule_](bool interactive) { capsule->set_interactive(interactive); },
        .set_pill_rows = [capsule = capsule_](std::size_t n) { capsule->set_pill_rows(n); },
        .read_config = [db]() -> std::optional<Config> {
          const auto store = db.lock();
          if (!store) return std::nullopt;
          auto config = store->get_config();
          if (!config) return std::nullopt;
          return std::move(*config);
        },
        .restore_focus =
            [voice](const WindowSnapshot& target) {
              const auto input = voice.lock();
              if (!input || !target.window) return;
              auto& focus = input->engine().focus();
              focus.restore_last_window(target.window->pid);
              (void)focus.wait_for_window_focus(target.window->pid, kFocusBack);
            },
        .snapshot_window = [voice]() -> WindowSnapshot {
          const auto input = voice.lock();
          if (!input) return {};
          auto window = focus::get_active_window(input->engine().workspace());
          if (!window) return {};
          if (focus::is_self_window(*window)) return {.is_self = true};
          return {.window = std::move(*window)};
        },
        .insert_text = [voice](const std::string& text) -> std::optional<keyboard::InsertOutcome> {
          const auto input = voice.lock();
          if (!input) return std::nullopt;
          return input->engine().insert_voice_text(text, kInsertAnswer);
        },
        .play_sound =
            [voice] {
              if (const auto input = voice.lock()) input->engine().play_feedback_sound();
            },
        .sounds_playing = [voice]() -> std::uint32_t {
          const auto input = voice.lock();
          return input ? input->engine().feedback_sounds_pending() : 0;
        },
        .aliases = aliases_,
        .admits =
            [voice](const tvl_models::ExpandIn& scope, const WindowSnapshot& target) {
              if (target.window) {
                return tvl_trigger::matching::expand_in_allows(scope, [&](std::span<const std::string> apps) {
                  return focus::app_matches_any(*target.window, apps);
                });
              }
              const auto input = voice.lock();
              if (!input) return false;
              return tvl_trigger::matching::expand_in_allows(scope, [&](std::span<const std::string> apps) {
                return focus::active_app_matches(input->engine().workspace(), apps);
              });
            },
        .expand_file = [voice, db](const std::string& key) -> std::optional<std::string> {
          const auto input = voice.lock();
          const auto store = db.lock();
          if (!input || !store) return std::nullopt;
          auto file = store->get_file(key);
          auto config = store->get_config();
          if (!file || !*file || (*file)->valid == 0 || !config) return std::nullopt;
          std::string label = (*file)->abbr.empty() ? (*file)->filename : (*file)->abbr;
          if (!input->engine().send_action(
                  keyboard::executor::action::Direct{.config = std::move(*config), .file = std::move(**file)})) {
            return std::nullopt;
          }
          return label;
        },
        .show_search =
            [&app](const std::string& query) {
              windows::search::show_search_window_with_payload(app, {.q = query});
              app.emit("search:switch-mode", R"({"mode":"search"})");
            },
        .window_visible =
            [&app](std::string_view label) {
              const auto window = app.window(label);
              return window && *window && (*window)->is_visible();
            },
        .fill_in = [&app](const std::string& text) { app.emit("voice:fillin-text", nlohmann::json{{"text", text}}.dump()); },
        .search_for =
            [&app](const std::string& text) { windows::search::show_search_window_with_payload(app, {.q = text}); },
        .inline_search =
            [&app, voice, db](const std::string& text) {
              const auto input = voice.lock();
              if (!input) return;
              windows::inline_search::ShowRequest request{.keyword = text,
                                                          .candidates = input->engine().inline_candidates(text)};
              std::string position = "caret";
              if (const auto store = db.lock()) {
                if (auto config = store->get_config()) position = config->inline_search_position;
              }
              // The panel is shown already: only its list changes.
              app.run_on_main_thread([&app, request = std::move(request), position = std::move(position)] {
                windows::inline_search::show_inline_search(app, nullptr, request, position);
              });
            },
        .suggest =
            [&app, voice](const std::string& text) {
              const auto input = voice.lock();
              if (!input || !input->engine().suggestions().suggestions_enabled()) return;
              if (const auto made = input->engine().suggestions().add_pending_suggestion(text, 1)) {
                app.emit("suggested-snippets:update", keyboard::suggestion::to_json_text(*made));
              }
            },
        .ask_ai = [&app](const std::string& prompt) { windows::search::show_search_ai_prompt(app, prompt); },
        .rewrite =
            [](const Config& config, const std::string& prompt, const std::optional<std::string>& provider_id,
               const std::function<bool()>& cancelled) {
              return ai::ai_text_for_insertion(config, prompt, provider_id, ai::kInsertionTimeout, cancelled);
            },
        .microphone_test_active =
            [tools = tools_slot_] {
              const auto held = tools->lock();
              return held && held->probe().active();
            },
        .stop_local_engine =
            [tools = tools_slot_] {
              if (const auto held = tools->lock()) held->engines().stop_engine(local_asr::Engine::Qwen);
            },
    };
  }

  void sync(const Config& config) {
    orvane_utils::log::info(kVoiceServiceTarget, "[voice] sync enabled={} sound={} mode={}",
                            config.voice_input_enabled, config.voice_sound_enabled, config.voice_ptt_mode);
    if (!voice_) return;
    session_->set_sound_enabled(config.voice_sound_enabled);
    // Made ahead, so that the first press shows it at once.
    if (config.voice_input_enabled) capsule_->ensure();
    follow_triggers(config.voice_input_enabled);
    voice_->push_to_talk().apply_settings(config.voice_input_enabled, config.voice_hotkey,
                                          config.voice_ptt_mode == "toggle");
  }

  // The index of a large library holds about as much as the trigger list
  // it copies (some 180 MiB at 100,000 snippets): built only while voice
  // input is on, and let go of when it is turned off.
  void follow_triggers(bool on) {
    if (on == (follower_ != nullptr)) return;
    if (!on) {
      triggers_rebuilt_ = {};
      follower_.reset();
      aliases_->clear();
      return;
    }
    follower_ = std::make_shared<AliasFollower>(aliases_, db_);
    const auto owner = db_.lock();
    if (!owner) return;
    // The subscriber reads the list it was called for without waiting.
    triggers_rebuilt_ = owner->on_triggers_rebuilt(
        [follower = std::weak_ptr<AliasFollower>(follower_), db = db_](std::span<const tvl_models::TriggerEntry>) {
          const auto to = follower.lock();
          const auto store = db.lock();
          if (to && store) to->offer(store->get_triggers());
        });
  }

  shell::App* app_ = nullptr;
  std::weak_ptr<tvl_db::Database> db_;
  std::shared_ptr<VoiceInput> voice_;
  std::unique_ptr<audio::AudioInput> input_;
  std::unique_ptr<asr::AsrClients> clients_;
  std::shared_ptr<expand::SpokenAliasIndex> aliases_;
  std::shared_ptr<AliasFollower> follower_;
  tvl_db::Subscription triggers_rebuilt_;
  std::shared_ptr<Capsule> capsule_;
  std::shared_ptr<DictationSession> session_;
  std::shared_ptr<VoiceTools> tools_;
  // The tools as the session's keys ask after the microphone test: made
  // after the session, so it holds them weakly.
  std::shared_ptr<std::weak_ptr<VoiceTools>> tools_slot_ = std::make_shared<std::weak_ptr<VoiceTools>>();
};

}  // namespace

std::shared_ptr<service::Service> make_voice_service() { return std::make_shared<VoiceService>(); }

}  // namespace tavrel_lib::voice
