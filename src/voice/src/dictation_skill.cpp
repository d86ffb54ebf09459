// The two ends of a dictation that go through the AI: the AI mode, whose
// transcript becomes the search window's question, and the dictation
// skill, whose rewrite is inserted instead of the raw words.
#include <fmt/format.h>

#include <condition_variable>
#include <mutex>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "tavrel_lib/voice/dictation_session.h"

namespace tavrel_lib::voice {
namespace {

constexpr std::string_view kSkillTarget = "tavrel_lib::voice::session";

// The one answer of a skill's worker, kept for the session that waits.
// A session that stopped waiting leaves it here for nobody.
class SkillReply {
 public:
  void put(std::expected<std::string, std::string> answer) {
    {
      std::lock_guard lock(mutex_);
      answer_ = std::move(answer);
    }
    ready_.notify_all();
  }
  // The answer once it came; none after `wait`.
  std::optional<std::expected<std::string, std::string>> take(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, wait, [&] { return answer_.has_value(); })) return std::nullopt;
    return std::exchange(answer_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<std::expected<std::string, std::string>> answer_;
};

std::string skill_provider_text(const std::optional<std::string>& id) {
  return id ? fmt::format("Some(\"{}\")", *id) : std::string("None");
}

}  // namespace

void DictationSession::route_to_ai(const std::string& spoken) {
  if (!keys_->advance_state(VoiceState::Transcribing, VoiceState::Inserting)) return;
  emit({.state = "inserting", .transcript = spoken, .action = "ai"});
  hide_window();
  if (ports_.ask_ai) ports_.ask_ai(spoken);
  emit({.state = "done", .transcript = spoken, .action = "ai"});
  schedule_idle_reset();
}

void DictationSession::dictate(const std::string& spoken, const tvl_models::Config& config, TranscriptClass kind) {
  if (kind == TranscriptClass::Dictation && !orvane_utils::text::is_blank(config.voice_dictation_skill_id)) {
    if (auto prompt = skill::render_prompt(config.voice_dictation_skill_id, config.ai_skills, spoken)) {
      return apply_voice_skill(spoken, config, std::move(*prompt));
    }
  }
  orvane_utils::log::info(kSkillTarget, "[voice] skill skip class={}",
                          kind == TranscriptClass::Command ? "Command" : "Dictation");
  insert_text(spoken);
}

void DictationSession::apply_voice_skill(const std::string& spoken, const tvl_models::Config& config,
                                         skill::SkillPrompt prompt) {
  namespace log = orvane_utils::log;
  PushToTalk& keys = *keys_;
  const std::atomic<bool>& stopping = stop_flag();
  const auto waiting = [&] {
    return !keys.cancel_requested() && keys.voice_state() == VoiceState::Transcribing && !stopping.load();
  };
  if (!waiting()) return;
  log::info(kSkillTarget, "[voice] skill apply id={} provider={}", config.voice_dictation_skill_id,
            skill_provider_text(prompt.provider_id));
  // The capsule shows the raw words while the AI works.
  emit({.state = "transcribing", .transcript = spoken, .action = "skill"});

  // The worker keeps copies of all it uses; its request gives up when this
  // object stops, never because the session moved on (its answer is then
  // left unread).
  auto reply = std::make_shared<SkillReply>();
  std::expected<std::string, std::string> result = std::unexpected(std::string("cancelled"));
  const bool started = spawn("voice-skill", [this, reply, config, prompt = std::move(prompt), &stopping] {
    if (!ports_.rewrite) return reply->put(std::unexpected(std::string("disconnected")));
    reply->put(ports_.rewrite(config, prompt.prompt, prompt.provider_id, [&stopping] { return stopping.load(); }));
  });
  if (!started) {
    result = std::unexpected(std::string("thread start failed"));
  } else {
    while (waiting()) {
      if (auto answer = reply->take(timing_.loop_pass)) {
        result = std::move(*answer);
        break;
      }
    }
  }
  if (!waiting()) {
    log::info(kSkillTarget, "[voice] skill discarded after cancel");
    return;
  }
  if (result) {
    std::string rewritten = skill::strip_code_fence(*result);
    if (!rewritten.empty()) {
      {
        std::unique_lock lock(text_mutex_);
        last_text_ = rewritten;
      }
      return insert_text(rewritten, "skill");
    }
  } else if (result.error() == "cancelled") {
    return;
  }
  log::warn(kSkillTarget, "[voice] skill empty or failed; fallback raw");
  insert_text(spoken);
}

}  // namespace tavrel_lib::voice
