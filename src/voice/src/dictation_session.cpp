#include "tavrel_lib/voice/dictation_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <nlohmann/json.hpp>
#include <utility>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "orvane_utils/thread_name.h"
#include "tavrel_lib/voice/clip.h"
#include "tavrel_lib/voice/recorder.h"

namespace tavrel_lib::voice {
namespace {

namespace log = orvane_utils::log;
namespace text = orvane_utils::text;
using namespace std::chrono_literals;
using tvl_models::MicrophonePermission;

constexpr std::string_view kTarget = "tavrel_lib::voice::session";
constexpr std::uint32_t kRecordingSeconds = 120;
// Clips up to 4 s (64,015 samples) are sent with the snippets' spoken
// aliases as a vocabulary hint.
constexpr std::size_t kLexiconClipSamples = 64015;
constexpr std::int64_t kLevelEveryMs = 32;
constexpr auto kCancelWatch = 40ms;
// A feedback sound waits this long at most for one still playing.
constexpr auto kSoundWait = 280ms;
constexpr auto kSoundPoll = 8ms;
// More candidates than this open the search window instead of a pick.
constexpr std::size_t kMostPills = 4;

std::int64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return std::max<std::int64_t>(ms, 0);
}

std::string debug_text(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

std::uint32_t remaining_of(std::size_t samples) {
  const auto spent = static_cast<std::uint32_t>(samples / PcmBuffer::kSampleRate);
  return spent >= kRecordingSeconds ? 0 : kRecordingSeconds - spent;
}

bool is_cjk_ideograph(char32_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2CEAF);
}

bool is_local_engine_id(std::string_view id) { return id == "local-qwen3" || id == "local-sherpa"; }

}  // namespace

std::string to_json_text(const VoiceStatePayload& payload) {
  nlohmann::ordered_json j;
  j["state"] = payload.state;
  if (payload.level) j["level"] = std::isfinite(*payload.level) ? nlohmann::ordered_json(*payload.level) : nullptr;
  if (payload.transcript) j["transcript"] = *payload.transcript;
  if (payload.error) j["error"] = *payload.error;
  if (payload.remaining) j["remaining"] = *payload.remaining;
  if (payload.action) j["action"] = *payload.action;
  if (payload.can_retry) j["canRetry"] = true;
  if (!payload.pills.empty()) {
    auto& pills = j["pills"] = nlohmann::ordered_json::array();
    for (const auto& pill : payload.pills) pills.push_back({{"fileKey", pill.file_key}, {"label", pill.label}});
  }
  return j.dump();
}


std::expected<asr::AsrRequest, std::string> resolve_asr(const tvl_models::VoiceAsrConfig& provider) {
  if (text::is_blank(provider.endpoint)) return std::unexpected("no-asr");
  asr::AsrRequest request{.api_key = provider.api_key,
                          .endpoint = provider.endpoint,
                          .model = text::is_blank(provider.model) ? std::string("whisper-1") : provider.model,
                          .kind = provider.kind};
  if (!text::is_blank(provider.language)) request.language = provider.language;
  return request;
}

std::expected<asr::AsrRequest, std::string> resolve_dictation_asr(const tvl_models::Config& config) {
  const auto& providers = config.voice_asr_providers;
  if (config.voice_local_asr_enabled) {
    const std::string_view active = text::trim(config.voice_default_asr_provider);
    if (is_local_engine_id(active) || (active.empty() && providers.empty())) {
      return std::unexpected("no-local-engine");
    }
  }
  if (providers.empty()) return std::unexpected("no-asr");
  const auto chosen = std::ranges::find(providers, config.voice_default_asr_provider, &tvl_models::VoiceAsrConfig::id);
  if (config.voice_default_asr_provider.empty() || chosen == providers.end()) return resolve_asr(providers.front());
  return resolve_asr(*chosen);
}

std::expected<asr::AsrRequest, std::string> resolve_asr_by_id(const tvl_models::Config& config,
                                                             std::string_view provider_id) {
  const std::string_view id = text::trim(provider_id);
  if (is_local_engine_id(id)) return std::unexpected("no-local-engine");
  if (id.empty()) return resolve_dictation_asr(config);
  const auto& providers = config.voice_asr_providers;
  const auto found = std::ranges::find(providers, id, &tvl_models::VoiceAsrConfig::id);
  if (found == providers.end()) return std::unexpected("no-asr");
  return resolve_asr(*found);
}

TranscriptClass classify_transcript(std::string_view spoken, std::uint64_t duration_ms) {
  if (duration_ms <= 2500) return TranscriptClass::Command;
  std::size_t visible = 0;
  bool cjk = false;
  for (const char32_t c : text::code_points(spoken)) {
    if (text::is_space(c)) continue;
    ++visible;
    cjk = cjk || is_cjk_ideograph(c);
  }
  return visible >= (cjk ? 9U : 17U) ? TranscriptClass::Dictation : TranscriptClass::Command;
}

// The threads of one session object: each named, each joined by `stop`,
// those that have ended joined as new ones start. Their sleeps end early
// once stopping.
class DictationSession::Threads {
 public:
  // Runs `body` on a new thread named `name`; false once stopping or
  // when no thread can be started.
  bool spawn(std::string_view name, std::function<void()> body) {
    std::list<Entry> ended;
    bool started = false;
    std::string failure;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      for (auto it = entries_.begin(); it != entries_.end();) {
        auto next = std::next(it);
        if (it->done->load()) ended.splice(ended.end(), entries_, it);
        it = next;
      }
      auto done = std::make_shared<std::atomic<bool>>(false);
      try {
        entries_.push_back({std::thread([name = std::string(name), body = std::move(body), done] {
                              orvane_utils::name_this_thread(name);
                              body();
                              done->store(true);
                            }),
                            done});
        started = true;
      } catch (const std::system_error& e) {
        failure = e.what();
      }
    }
    if (!started) log::error(kTarget, "[voice] cannot start thread {}: {}", name, failure);
    // Those that ended are joined outside the lock: their last steps may
    // still be running.
    for (auto& entry : ended) entry.thread.join();
    return started;
  }

  // Sleeps `duration`; false when it ended early because of `stop`.
  bool sleep_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [&] { return stopping_; });
  }

  bool stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }
  // Read without the lock by a request in flight.
  const std::atomic<bool>& stop_flag() const { return stop_flag_; }

  void stop() {
    std::list<Entry> all;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      stop_flag_.store(true);
      all.swap(entries_);
    }
    wake_.notify_all();
    for (auto& entry : all) {
      if (entry.thread.get_id() == std::this_thread::get_id()) {
        entry.thread.detach();
      } else {
        entry.thread.join();
      }
    }
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<bool> stop_flag_{false};
  std::list<Entry> entries_;
};

DictationSession::DictationSession(audio::AudioInput& input, const asr::AsrClients& clients, Ports ports,
                                   Timing timing)
    : input_(input),
      clients_(clients),
      ports_(std::move(ports)),
      timing_(timing),
      threads_(std::make_unique<Threads>()) {
  level_callback_ = std::make_shared<const LevelCallback>([this](float level) { on_level(level); });
}

DictationSession::~DictationSession() { shutdown(); }

void DictationSession::shutdown() { threads_->stop(); }

bool DictationSession::spawn(std::string_view name, std::function<void()> body) {
  return threads_->spawn(name, std::move(body));
}

const std::atomic<bool>& DictationSession::stop_flag() const { return threads_->stop_flag(); }

void DictationSession::emit_state(const VoiceStateUpdate& update) {
  emit({.state = update.state, .level = update.level, .error = update.error, .remaining = update.remaining});
}

void DictationSession::emit(VoiceStatePayload payload) {
  if (payload.state == "error") payload.can_retry = has_retry_audio();
  if (payload.state == "pick") {
    std::lock_guard lock(pills_mutex_);
    payload.pills = pills_;
  }
  if (payload.state != "recording" || payload.error) {
    log::info(kTarget, "[voice] state={} err={} action={} text_chars={}", payload.state, debug_text(payload.error),
              debug_text(payload.action), payload.transcript ? text::char_count(*payload.transcript) : 0);
  }
  const std::string json = to_json_text(payload);
  {
    std::lock_guard lock(state_mutex_);
    last_state_ = std::move(payload);
  }
  if (ports_.emit_state) ports_.emit_state(json);
}

void DictationSession::replay_state() {
  std::optional<std::string> json;
  {
    std::lock_guard lock(state_mutex_);
    if (last_state_) json = to_json_text(*last_state_);
  }
  if (json && ports_.emit_state) ports_.emit_state(*json);
}

std::optional<VoiceStatePayload> DictationSession::last_state() const {
  std::lock_guard lock(state_mutex_);
  return last_state_;
}

void DictationSession::show_window() {
  if (ports_.show_window) ports_.show_window();
}

void DictationSession::hide_window() {
  if (ports_.hide_window) ports_.hide_window();
}

void DictationSession::save_foreground() {
  if (ports_.save_foreground) ports_.save_foreground();
}

void DictationSession::release_recorder(std::unique_ptr<Recorder> recorder) {
  // Stopping waits for the capture's thread: not on the caller's.
  auto shared = std::shared_ptr<Recorder>(std::move(recorder));
  if (!threads_->spawn("tvl-voice-drop", [shared]() mutable { shared.reset(); })) shared.reset();
}

void DictationSession::forget_retry_and_candidates() {
  {
    std::lock_guard lock(retry_mutex_);
    retry_audio_.reset();
  }
  std::lock_guard lock(pills_mutex_);
  pills_.clear();
}

void DictationSession::disarm_silence_stop() {
  std::lock_guard lock(silence_mutex_);
  silence_.reset();
}

bool DictationSession::has_retry_audio() const {
  std::lock_guard lock(retry_mutex_);
  return retry_audio_.has_value();
}

std::string DictationSession::last_voice_text() const {
  std::shared_lock lock(text_mutex_);
  return last_text_;
}

tvl_models::MicrophonePermission DictationSession::microphone_permission() {
  return MicrophoneAccess(input_).permission();
}

std::expected<void, std::string> DictationSession::retry_voice_transcription() {
  if (!keys_ || !keys_->advance_state(VoiceState::Idle, VoiceState::Preparing)) return std::unexpected("busy");
  const auto refuse = [&](std::string code) -> std::expected<void, std::string> {
    keys_->set_voice_state(VoiceState::Idle);
    return std::unexpected(std::move(code));
  };
  std::optional<std::vector<std::int16_t>> audio;
  {
    std::lock_guard lock(retry_mutex_);
    audio = retry_audio_;
  }
  if (!audio) return refuse("no-retry");
  const auto config = ports_.read_config ? ports_.read_config() : std::nullopt;
  if (!config) return refuse("no-asr");
  auto request = resolve_dictation_asr(*config);
  if (!request) return refuse(request.error());
  keys_->begin_retry();
  show_window();
  emit({.state = "preparing"});
  auto buffer = std::make_shared<SharedPcmBuffer>(PcmBuffer::dictation_cap());
  (void)buffer->buffer.extend(*audio);
  const bool started = threads_->spawn("tvl-voice-retry", [this, buffer, request = std::move(*request)]() mutable {
    {
      std::lock_guard lock(buffer_mutex_);
      buffer_ = buffer;
      snapshot_.reset();  // the window in front now decides
    }
    if (!keys_->advance_state(VoiceState::Preparing, VoiceState::Transcribing)) return;
    emit({.state = "transcribing"});
    transcribe_and_route(std::move(request));
  });
  if (!started) {
    keys_->reset_voice_state();
    return std::unexpected("busy");
  }
  return {};
}

VoiceStatus DictationSession::status() {
  VoiceStatus status;
  if (keys_) {
    status.state = keys_->voice_state();
    status.enabled = keys_->voice_enabled();
  }
  if (status.state > VoiceState::Preparing) status.state = VoiceState::Idle;
  {
    std::lock_guard lock(buffer_mutex_);
    if (buffer_ && status.state != VoiceState::Idle) {
      std::lock_guard inner(buffer_->mutex);
      status.remaining_secs = remaining_of(buffer_->buffer.size());
    }
  }
  status.permission = MicrophoneAccess(input_).permission();
  status.level = level_.load();
  return status;
}

void DictationSession::play_sound() {
  if (!sound_.load() || !ports_.play_sound) return;
  // One after the other, not on top of each other; a sound that does not
  // end never holds the session up for long.
  if (ports_.sounds_playing) {
    const auto until = std::chrono::steady_clock::now() + kSoundWait;
    while (ports_.sounds_playing() > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(kSoundPoll);
    }
  }
  ports_.play_sound();
}

WindowSnapshot DictationSession::target_window() const {
  {
    std::lock_guard lock(buffer_mutex_);
    if (snapshot_) return *snapshot_;
  }
  return ports_.snapshot_window ? ports_.snapshot_window() : WindowSnapshot{};
}

expand::ScopeTest DictationSession::scope_test(WindowSnapshot target) const {
  if (!ports_.admits) return {};
  return [admits = ports_.admits, target = std::move(target)](const tvl_models::ExpandIn& scope) {
    return admits(scope, target);
  };
}

void DictationSession::restore_focus() {
  std::optional<WindowSnapshot> target;
  {
    std::lock_guard lock(buffer_mutex_);
    target = snapshot_;
  }
  if (target && target->window && target->window->pid != 0 && ports_.restore_focus) ports_.restore_focus(*target);
}

void DictationSession::fail(std::string message, bool keep_retry) {
  log::warn(kTarget, "[voice] fail {} keep_retry={}", message, keep_retry);
  if (!keep_retry) {
    std::lock_guard lock(retry_mutex_);
    retry_audio_.reset();
  }
  if (keys_) keys_->end_session();
  {
    std::lock_guard lock(buffer_mutex_);
    buffer_.reset();
    snapshot_.reset();
  }
  emit({.state = "error", .error = message});
  play_sound();
  const auto shown = keep_retry ? timing_.error_shown_with_retry : timing_.error_shown;
  threads_->spawn("tvl-voice-reset", [this, shown, keep_retry] {
    if (keys_ && keys_->voice_state() != VoiceState::Idle) return;
    show_window();
    if (keep_retry && ports_.set_interactive) ports_.set_interactive(true);
    replay_state();
    if (!threads_->sleep_for(shown)) return;
    if (keys_ && keys_->voice_state() != VoiceState::Idle) return;
    hide_window();
    emit({.state = "idle"});
  });
}

void DictationSession::on_level(float level) {
  level_.store(level);
  std::optional<AutoStopReason> reason;
  {
    std::lock_guard lock(silence_mutex_);
    if (silence_) reason = silence_->on_level(SilenceAutoStop::Clock::now(), level);
  }
  if (!reason || !keys_) return;
  if (*reason == AutoStopReason::SilenceAfterSpeech) {
    keys_->request_stop();
  } else {
    keys_->request_cancel();
  }
}

void DictationSession::run_session(std::uint64_t press_id) {
  if (!keys_ || !threads_->spawn("tvl-voice-session", [this, press_id] { session_body(press_id); })) {
    if (keys_) keys_->reset_voice_state();
  }
}

void DictationSession::session_body(std::uint64_t press_id) {
  PushToTalk& keys = *keys_;
  const auto asked_to_end = [&] { return keys.cancel_requested() || keys.stop_requested(); };
  if (asked_to_end()) return keys.reset_voice_state();

  const auto config = ports_.read_config ? ports_.read_config() : std::nullopt;
  if (!config) return fail("no-config", false);
  auto request = resolve_dictation_asr(*config);
  if (!request) return fail(request.error(), false);

  switch (MicrophoneAccess(input_).permission()) {
    case MicrophonePermission::kGranted:
      break;
    case MicrophonePermission::kNoDevice:
      return fail("no-device", false);
    default:
      return fail("no-mic", false);
  }
  if (asked_to_end()) return keys.reset_voice_state();

  auto buffer = std::make_shared<SharedPcmBuffer>(PcmBuffer::dictation_cap());
  {
    std::lock_guard lock(silence_mutex_);
    const std::uint32_t secs = config->voice_silence_autostop_secs;
    if (keys.toggle_latched() || secs != 0) {
      const std::chrono::seconds quiet = secs == 0 ? std::chrono::seconds(86'400) : std::chrono::seconds(std::min(secs, 120U));
      silence_.emplace(quiet, SilenceAutoStop::Clock::now());
    } else {
      silence_.reset();
    }
  }

  auto recorder = MicrophoneRecorder::start(input_, buffer, level_callback_);
  if (!recorder) {
    switch (recorder.error().kind) {
      case RecorderError::Kind::PermissionDenied:
        return fail("no-mic", false);
      case RecorderError::Kind::NoInputDevice:
        return fail("no-device", false);
      case RecorderError::Kind::Other:
        return fail("engine:" + recorder.error().text(), false);
    }
  }
  if (asked_to_end()) {
    recorder->reset();
    return keys.reset_voice_state();
  }
  // Read once: where the person dictates decides which snippets may
  // expand, whatever is in front when the transcript comes back.
  auto snapshot = ports_.snapshot_window ? std::optional(ports_.snapshot_window()) : std::nullopt;
  {
    std::lock_guard lock(buffer_mutex_);
    buffer_ = buffer;
    snapshot_ = std::move(snapshot);
  }
  keys.set_active_recording(std::move(*recorder), press_id);

  while (true) {
    if (keys.cancel_requested()) {
      keys.take_recorder().reset();
      return keys.reset_voice_state();
    }
    if (keys.stop_requested()) return finish_recording(std::move(*request));
    if (threads_->stopping()) {
      keys.take_recorder().reset();
      return keys.reset_voice_state();
    }
    if (auto failure = keys.recorder_failure()) {
      keys.take_recorder().reset();
      return fail("engine:" + *failure, false);
    }
    std::size_t held = 0;
    std::size_t most = 0;
    {
      std::lock_guard lock(buffer->mutex);
      held = buffer->buffer.size();
      most = buffer->buffer.max_samples();
    }
    if (held >= most) {
      keys.finish_press();
      return finish_recording(std::move(*request));
    }
    const std::int64_t now = now_ms();
    if (now - keys.last_level_emit_ms() > kLevelEveryMs) {
      keys.set_last_level_emit_ms(now);
      emit({.state = "recording", .level = level_.load(), .remaining = remaining_of(held)});
    }
    threads_->sleep_for(timing_.loop_pass);
  }
}

void DictationSession::finish_recording(asr::AsrRequest request) {
  PushToTalk& keys = *keys_;
  if (!keys.advance_state(VoiceState::Recording, VoiceState::Transcribing)) return;
  keys.finish_press();
  keys.take_recorder().reset();
  play_sound();
  const auto clip = samples();
  if (!clip || clip->empty()) return fail("empty", false);
  emit({.state = "transcribing"});
  transcribe_and_route(std::move(request));
}

std::optional<std::vector<std::int16_t>> DictationSession::samples() const {
  std::shared_ptr<SharedPcmBuffer> buffer;
  {
    std::lock_guard lock(buffer_mutex_);
    buffer = buffer_;
  }
  if (!buffer) return std::nullopt;
  std::lock_guard lock(buffer->mutex);
  return buffer->buffer.clone_samples();
}

void DictationSession::transcribe_and_route(asr::AsrRequest request) {
  PushToTalk& keys = *keys_;
  if (keys.cancel_requested()) return keys.reset_voice_state();
  auto clip = samples();
  if (!clip || clip->empty()) return fail("empty", false);
  {
    std::lock_guard lock(retry_mutex_);
    retry_audio_ = *clip;
  }
  const ConditionReport report = condition_clip(*clip);
  log::info(kTarget, "[voice] clip condition peak={:.3f}->{:.3f} dc={:.4f} gain_db={:.1f} applied={}", report.peak_in,
            report.peak_out, report.dc, report.gain_db, report.applied);
  if (clip->size() <= kLexiconClipSamples) {
    request.prompt =
        ports_.aliases ? expand::build_lexicon(*ports_.aliases, scope_test(target_window()), {}) : std::nullopt;
    log::info(kTarget, "[voice] lexicon prompt chars={}", request.prompt ? text::char_count(*request.prompt) : 0);
  }

  // The request watches a token of its own: a cancel sets it for good,
  // even when a new session clears the keys' flag soon after.
  auto token = std::make_shared<std::atomic<bool>>(keys.cancel_requested());
  threads_->spawn("tvl-voice-cancel", [this, token] {
    while (keys_->voice_state() == VoiceState::Transcribing) {
      if (keys_->cancel_requested() || threads_->stopping()) {
        token->store(true);
        return;
      }
      threads_->sleep_for(kCancelWatch);
    }
  });
  auto result = asr::transcribe(clients_, request, *clip, *token);
  if (!result && result.error().kind == asr::TvlVoiceError::Kind::Http && !token->load() &&
      !keys.cancel_requested()) {
    log::warn(kTarget, "[voice] ASR transport error, retry once: {}", result.error().text());
    result = asr::transcribe(clients_, request, *clip, *token);
  }
  if (keys.cancel_requested()) return keys.reset_voice_state();
  if (!result) {
    const std::string message = result.error().text();
    log::error(kTarget, "[voice] ASR error: {}", message);
    if (message.find("cancelled") != std::string::npos) {
      {
        std::lock_guard lock(retry_mutex_);
        retry_audio_.reset();
      }
      return keys.reset_voice_state();
    }
    return fail("asr", result.error().kind == asr::TvlVoiceError::Kind::Http);
  }
  const std::string spoken(text::trim(result->text));
  log::info(kTarget, "[voice] asr samples={} duration_ms={} chars={} local=false", clip->size(), result->duration_ms,
            text::char_count(spoken));
  if (spoken.empty()) return fail("empty", false);
  {
    std::lock_guard lock(retry_mutex_);
    retry_audio_.reset();
  }
  {
    std::unique_lock lock(text_mutex_);
    last_text_ = spoken;
  }
  const auto config = ports_.read_config ? ports_.read_config() : std::nullopt;
  if (!config) return insert_text(spoken);
  if (to_open_window(spoken)) return;
  const auto kind = classify_transcript(spoken, result->duration_ms);
  const std::string mode = keys.ai_mode() ? std::string("ai") : config->voice_default_mode;
  log::info(kTarget, "[voice] route mode={} class={} chars={}", mode,
            kind == TranscriptClass::Command ? "Command" : "Dictation", text::char_count(spoken));
  if (mode == "ai") return route_to_ai(spoken);
  const bool miss_toast = mode == "trigger" && text::ascii_lower(config->voice_trigger_fallback) == "toast";
  route_match(spoken, *config, miss_toast, kind);
}

bool DictationSession::to_open_window(const std::string& spoken) {
  if (!ports_.window_visible) return false;
  const std::function<void(const std::string&)>* sink = nullptr;
  if (ports_.window_visible("fillin")) {
    sink = &ports_.fill_in;
  } else if (ports_.window_visible("search")) {
    sink = &ports_.search_for;
  } else if (ports_.window_visible("inline_search")) {
    sink = &ports_.inline_search;
  }
  if (sink == nullptr || !*sink) return false;
  if (!keys_->advance_state(VoiceState::Transcribing, VoiceState::Inserting)) return false;
  (*sink)(spoken);
  emit({.state = "done", .transcript = spoken, .action = "sink"});
  schedule_idle_reset();
  return true;
}

void DictationSession::route_match(const std::string& spoken, const tvl_models::Config& config, bool miss_toast,
                                   TranscriptClass kind) {
  expand::SpokenMatch match;
  const WindowSnapshot target = target_window();
  if (target.is_self) {
    // Said into one of this program's own windows: never a snippet.
    log::warn(kTarget, "[voice] match: foreground is self -> None");
  } else if (ports_.aliases) {
    match = expand::match_spoken(*ports_.aliases, spoken,
                                 {.enable_shortcut = config.enable_shortcut,
                                  .adaptive_case = config.adaptive_case,
                                  .allow_fuzzy = kind == TranscriptClass::Command},
                                 scope_test(target));
  }
  using Kind = expand::SpokenMatch::Kind;
  switch (match.kind) {
    case Kind::MasterOff:
      return fail("expand-off", false);
    case Kind::Unique:
      // A file that runs code is never run from speech alone: the user
      // picks it first.
      if (match.runs_code) return offer_pick(spoken, std::move(match.pills));
      if (expand_file(match.pills.front().file_key, VoiceState::Transcribing)) return;
      break;  // gone meanwhile: dictated
    case Kind::Multiple:
      if (match.pills.size() <= kMostPills) return offer_pick(spoken, std::move(match.pills));
      keys_->end_session();
      emit({.state = "idle"});
      hide_window();
      if (ports_.show_search) ports_.show_search(spoken);
      return;
    case Kind::None:
      break;
  }
  if (ports_.suggest) {
    const auto visible = std::ranges::count_if(text::code_points(spoken), [](char32_t c) { return !text::is_space(c); });
    if (static_cast<std::size_t>(visible) >= kSuggestionChars) ports_.suggest(spoken);
  }
  if (miss_toast) return fail("no-match", false);
  dictate(spoken, config, kind);
}

void DictationSession::offer_pick(const std::string& spoken, std::vector<tvl_models::VoiceCandidatePill> pills) {
  const std::size_t count = pills.size();
  {
    std::lock_guard lock(pills_mutex_);
    pills_ = std::move(pills);
  }
  keys_->end_session();
  emit({.state = "pick", .transcript = spoken, .action = "pick"});
  if (ports_.set_interactive) ports_.set_interactive(true);
  if (ports_.set_pill_rows) ports_.set_pill_rows(count);
  show_window();
  threads_->spawn("tvl-voice-pick", [this] {
    if (!threads_->sleep_for(timing_.pick_shown)) return;
    const auto last = last_state();
    if (keys_->voice_state() != VoiceState::Idle || !last || last->state != "pick") return;
    keys_->reset_voice_state();
  });
}

bool DictationSession::expand_file(const std::string& key, VoiceState from) {
  PushToTalk& keys = *keys_;
  if (!keys.advance_state(from, VoiceState::Inserting)) return false;
  restore_focus();
  keys.clear_typed_buffer();
  const auto label = ports_.expand_file ? ports_.expand_file(key) : std::nullopt;
  if (!label) {
    keys.set_voice_state(from);
    return false;
  }
  emit({.state = "inserting", .transcript = *label, .action = "expand"});
  emit({.state = "done", .transcript = *label, .action = "expand"});
  schedule_idle_reset();
  return true;
}

std::expected<void, std::string> DictationSession::pick_voice_candidate(const std::string& file_key) {
  {
    std::lock_guard lock(pills_mutex_);
    const bool offered = std::ranges::any_of(pills_, [&](const auto& pill) { return pill.file_key == file_key; });
    pills_.clear();
    if (!offered) return std::unexpected("stale");
  }
  if (!keys_ || keys_->voice_state() != VoiceState::Idle) return std::unexpected("busy");
  if (ports_.set_interactive) ports_.set_interactive(false);
  if (ports_.set_pill_rows) ports_.set_pill_rows(0);
  if (!expand_file(file_key, VoiceState::Idle)) {
    return std::unexpected(keys_->voice_state() == VoiceState::Idle ? "no-file" : "busy");
  }
  return {};
}

void DictationSession::insert_text(const std::string& spoken, std::optional<std::string> action) {
  PushToTalk& keys = *keys_;
  if (!keys.advance_state(VoiceState::Transcribing, VoiceState::Inserting)) return;
  emit({.state = "inserting", .transcript = spoken, .action = action});
  restore_focus();
  // What was typed before must not join the inserted text to an
  // abbreviation with the keys typed after it.
  keys.clear_typed_buffer();
  const auto outcome = ports_.insert_text ? ports_.insert_text(spoken) : std::nullopt;
  if (outcome == keyboard::InsertOutcome::Inserted) {
    emit({.state = "done", .transcript = std::to_string(text::char_count(spoken)), .action = std::move(action)});
    return schedule_idle_reset();
  }
  fail(outcome == keyboard::InsertOutcome::SecureInput ? "secure-input" : "copied-fallback", false);
}

void DictationSession::schedule_idle_reset() {
  if (!threads_->spawn("tvl-voice-idle", [this] {
        if (threads_->sleep_for(timing_.done_shown)) keys_->reset_voice_state();
      })) {
    keys_->reset_voice_state();
  }
}

}  // namespace tavrel_lib::voice
