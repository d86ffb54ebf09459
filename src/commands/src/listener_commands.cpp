#include "tavrel_lib/commands/listener_commands.h"

#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/engine_stage.h"
#include "tavrel_lib/voice/dictation_session.h"
#include "tavrel_lib/voice/voice_input.h"

namespace tavrel_lib::commands {
namespace {

using voice::PushToTalk;
using keyboard::suggestion::SuggestionTracker;

// The dictation session the voice service put in, if any.
std::shared_ptr<voice::DictationSession> dictation(shell::App& app) {
  const auto voice = app.state<voice::VoiceInput>();
  if (!voice) return nullptr;
  return std::dynamic_pointer_cast<voice::DictationSession>((*voice)->session());
}

void bind(Dispatcher& d, StageFor<SuggestionTracker> suggestions, StageFor<PushToTalk> push_to_talk) {
  must(bind_command(
      d, "get_pending_suggestions", CommandKind::Sync,
      [suggestions](shell::App* app) {
        const auto tracker = suggestions(*app);
        return tracker ? tracker->get_pending_suggestions() : std::vector<keyboard::suggestion::SnippetSuggestion>{};
      },
      AppHandle{}));
  must(bind_command(
      d, "dismiss_suggestion", CommandKind::Sync,
      [suggestions](shell::App* app, const std::string& content) {
        if (const auto tracker = suggestions(*app)) tracker->dismiss_suggestion(content);
      },
      AppHandle{}, Arg<std::string>{"content"}));
  must(bind_command(
      d, "clear_pending_suggestions", CommandKind::Sync,
      [suggestions](shell::App* app) {
        if (const auto tracker = suggestions(*app)) tracker->clear_pending_suggestions();
      },
      AppHandle{}));
  must(bind_command(
      d, "cancel_voice_session", CommandKind::Sync,
      [push_to_talk](shell::App* app) {
        if (const auto keys = push_to_talk(*app)) keys->cancel_voice_recording();
      },
      AppHandle{}));
  must(bind_command(
      d, "get_voice_status", CommandKind::Sync,
      [](shell::App* app) {
        if (const auto session = dictation(*app)) return session->status();
        return voice::VoiceStatus{};
      },
      AppHandle{}));
  must(bind_command(
      d, "pick_voice_candidate", CommandKind::Sync,
      [](shell::App* app, const std::string& file_key) -> std::expected<void, std::string> {
        const auto session = dictation(*app);
        if (!session) return std::unexpected("stale");
        return session->pick_voice_candidate(file_key);
      },
      AppHandle{}, Arg<std::string>{"fileKey"}));
  must(bind_command(
      d, "retry_voice_transcription", CommandKind::Sync,
      [](shell::App* app) -> std::expected<void, std::string> {
        const auto session = dictation(*app);
        if (!session) return std::unexpected("no-retry");
        return session->retry_voice_transcription();
      },
      AppHandle{}));
  for (const char* name : {"check_microphone_permission", "request_microphone_permission"}) {
    must(bind_command(
        d, name, CommandKind::Sync,
        [](shell::App* app) -> std::string {
          const auto session = dictation(*app);
          const auto permission =
              session ? session->microphone_permission() : tvl_models::MicrophonePermission::kNoDevice;
          return std::string(tvl_models::to_string(permission));
        },
        AppHandle{}));
  }
  must(bind_command(
      d, "get_last_voice_text", CommandKind::Sync,
      [](shell::App* app) -> std::string {
        const auto session = dictation(*app);
        return session ? session->last_voice_text() : std::string();
      },
      AppHandle{}));
}

}  // namespace

void bind_listener_commands(Dispatcher& d, SuggestionTracker& suggestions, PushToTalk& push_to_talk) {
  bind(d, borrowed_stage(suggestions), borrowed_stage(push_to_talk));
}

void bind_listener_commands(Dispatcher& d) {
  // Voice input, like the engine, is made by start-up beside the engine.
  StageFor<PushToTalk> voice_keys = [](shell::App& app) -> std::shared_ptr<PushToTalk> {
    auto voice = app.state<voice::VoiceInput>();
    if (!voice) return nullptr;
    return std::shared_ptr<PushToTalk>(*voice, &(*voice)->push_to_talk());
  };
  bind(d, engine_stage(&keyboard::Engine::suggestions), std::move(voice_keys));
}

}  // namespace tavrel_lib::commands
