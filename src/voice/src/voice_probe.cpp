#include "tavrel_lib/voice/voice_probe.h"

#include <pthread.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "tavrel_lib/voice/clip.h"
#include "tavrel_lib/voice/dictation_session.h"
#include "tavrel_lib/voice/pcm_buffer.h"
#include "tavrel_lib/voice/recorder.h"
#include "tavrel_lib/voice/whisper.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/writer.h"
#include "tvl_trigger/matching.h"

namespace tavrel_lib::voice::probe {
namespace {

namespace log = orvane_utils::log;
namespace text = orvane_utils::text;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "tavrel_lib::voice::probe";
constexpr std::size_t kScoredChars = 2000;
constexpr std::uint32_t kMinSeconds = 2;
constexpr std::uint32_t kMaxSeconds = 30;
// A clip this long or shorter gets the vocabulary hint unless told.
constexpr std::uint64_t kLexiconClipMs = 4000;

enum Phase : std::uint8_t { kIdle = 0, kRecording = 1, kTranscribing = 2 };

// White space (the White_Space property) and the punctuation a score
// ignores; the en dash, corner brackets and the full-width full stop count.
bool ignored_in_score(char32_t c) {
  if (text::is_space(c)) return true;
  if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E)) {
    return true;
  }
  switch (c) {
    case 0x00B7: case 0x2014: case 0x2018: case 0x2019: case 0x201C: case 0x201D: case 0x2026:
    case 0x3001: case 0x3002: case 0x3008: case 0x3009: case 0x300A: case 0x300B: case 0x3010: case 0x3011:
    case 0xFF01: case 0xFF08: case 0xFF09: case 0xFF0C: case 0xFF1A: case 0xFF1B: case 0xFF1F: case 0xFF5E:
      return true;
    default:
      return false;
  }
}

// The characters that count, lower-cased by ICU's full mapping of the
// root locale (a capital dotted I becomes two).
std::u32string normalized(std::string_view s) {
  std::u32string kept;
  for (const char32_t c : text::code_points(text::first_chars(s, kScoredChars))) {
    if (!ignored_in_score(c)) kept.push_back(c);
  }
  icu::UnicodeString lowered =
      icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(kept.data()), static_cast<std::int32_t>(kept.size()));
  lowered.toLower(icu::Locale::getRoot());
  std::u32string out(static_cast<std::size_t>(lowered.countChar32()), U'\0');
  UErrorCode status = U_ZERO_ERROR;
  lowered.toUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<std::int32_t>(out.size()), status);
  return out;
}

// Unit-cost edit distance in two rows of `b.size() + 1` cells.
std::uint32_t levenshtein(const std::u32string& a, const std::u32string& b) {
  std::vector<std::uint32_t> previous(b.size() + 1);
  std::vector<std::uint32_t> current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = static_cast<std::uint32_t>(j);
  for (std::size_t i = 0; i < a.size(); ++i) {
    current[0] = static_cast<std::uint32_t>(i + 1);
    for (std::size_t j = 0; j < b.size(); ++j) {
      const std::uint32_t substitution = previous[j] + (a[i] == b[j] ? 0 : 1);
      current[j + 1] = std::min({previous[j + 1] + 1, current[j] + 1, substitution});
    }
    std::swap(previous, current);
  }
  return previous[b.size()];
}

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

tvl_models::AudioConditionReport to_report(const ConditionReport& c) {
  return {.peak_before = c.peak_in, .peak_after = c.peak_out, .dc_offset = c.dc, .gain_db = c.gain_db,
          .gain_applied = c.applied};
}

std::string code_of(const RecorderError& error) {
  switch (error.kind) {
    case RecorderError::Kind::NoInputDevice:
      return "no-device";
    case RecorderError::Kind::PermissionDenied:
      return "no-mic";
    case RecorderError::Kind::Other:
      break;
  }
  return "engine";
}

}  // namespace

Score score(std::string_view expected, std::string_view hypothesis) {
  const std::u32string ref = normalized(expected);
  const std::u32string hyp = normalized(hypothesis);
  Score s{.ref_chars = static_cast<std::uint32_t>(ref.size()), .hyp_chars = static_cast<std::uint32_t>(hyp.size())};
  if (ref.empty()) {
    s.distance = s.hyp_chars;
    s.cer = hyp.empty() ? 0.0F : 1.0F;
    s.accuracy = hyp.empty() ? 1.0F : 0.0F;
    return s;
  }
  s.distance = hyp.empty() ? s.ref_chars : levenshtein(ref, hyp);
  s.cer = static_cast<float>(s.distance) / static_cast<float>(s.ref_chars);
  s.accuracy = std::clamp(1.0F - s.cer, 0.0F, 1.0F);
  return s;
}

std::string to_json_text(const Score& s) { return tvl_models::json::write_text(s); }

std::uint32_t clamp_seconds(std::uint32_t requested) { return std::clamp(requested, kMinSeconds, kMaxSeconds); }

std::optional<std::string> provider_label(const tvl_models::Config& config, std::string_view provider_id) {
  const auto& providers = config.voice_asr_providers;
  const auto found = std::ranges::find(providers, provider_id, &tvl_models::VoiceAsrConfig::id);
  if (found == providers.end()) return std::nullopt;
  const std::string_view name = text::trim(found->name);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

struct MicrophoneProbe::State {
  struct Kept {
    std::shared_ptr<const std::vector<std::int16_t>> samples;
    std::uint64_t duration_ms = 0;
    ConditionReport condition;
  };

  State(audio::AudioInput& in, audio::AudioOutput& out, const asr::AsrClients& c, Ports p, Timing t)
      : input(in), output(out), clients(c), ports(std::move(p)), timing(t), access(in) {}

  audio::AudioInput& input;
  audio::AudioOutput& output;
  const asr::AsrClients& clients;
  const Ports ports;
  const Timing timing;
  MicrophoneAccess access;

  std::atomic<std::uint8_t> phase{kIdle};
  std::atomic<bool> cancel{false};
  std::atomic<bool> closing{false};
  mutable std::mutex audio_mutex;
  std::optional<Kept> audio;
  mutable std::mutex playback_mutex;
  std::shared_ptr<std::stop_source> playback;
  std::atomic<std::uint64_t> playback_gen{0};
  std::atomic<std::uint32_t> playback_threads{0};

  // The threads of this probe alive now; the owner's destructor waits for
  // none to be left.
  std::mutex threads_mutex;
  std::condition_variable threads_ended;
  std::size_t threads = 0;

  void emit(std::string_view event, const std::string& payload) const {
    if (ports.emit) ports.emit(event, payload);
  }

  void emit_state(std::string_view state, const std::function<void(tvl_models::json::TextWriter&)>& more = {}) const {
    tvl_models::json::TextWriter w;
    w.begin_object();
    w.key("state");
    w.string(state);
    if (more) more(w);
    w.end_object();
    emit("voice:probe", std::move(w).take());
  }

  void emit_playback(bool playing, std::optional<std::string_view> error) const {
    tvl_models::json::TextWriter w;
    w.begin_object();
    w.key("playing");
    w.boolean(playing);
    if (error) {
      w.key("error");
      w.string(*error);
    }
    w.end_object();
    emit("voice:probe-playback", std::move(w).take());
  }

  void fail(const std::string& code) {
    phase.store(kIdle);
    log::warn(kTarget, "[voice] probe failed: {}", code);
    emit_state("error", [&](auto& w) {
      w.key("error");
      w.string(code);
    });
  }

  void stop_playback() {
    playback_gen.fetch_add(1);
    std::shared_ptr<std::stop_source> current;
    {
      const std::lock_guard lock(playback_mutex);
      current = std::exchange(playback, nullptr);
    }
    if (current) current->request_stop();
  }

  void discard() {
    cancel.store(true);
    bool had = false;
    {
      const std::lock_guard lock(audio_mutex);
      had = audio.has_value();
      audio.reset();
    }
    if (had) log::debug(kTarget, "[voice] probe audio discarded");
    stop_playback();
  }

  bool busy() const {
    return closing.load() || (ports.dictation_busy && ports.dictation_busy()) || phase.load() != kIdle;
  }

  void wait_for_playback_end() const {
    const auto since = Clock::now();
    while (playback_threads.load() != 0 && Clock::now() - since < timing.playback_wait) {
      std::this_thread::sleep_for(8ms);
    }
  }

  void run_recording(std::uint32_t seconds);
  void run_playback(std::shared_ptr<const std::vector<std::int16_t>> samples, std::uint64_t generation);
};

namespace {

// Runs `body` on a named thread counted in `state`: the probe's
// destructor waits for it. Answers the reason when no thread was made.
std::expected<void, std::string> spawn(const std::shared_ptr<MicrophoneProbe::State>& state, const char* name,
                                       std::function<void()> body) {
  {
    const std::lock_guard lock(state->threads_mutex);
    ++state->threads;
  }
  try {
    std::thread([state, name, body = std::move(body)] {
      name_thread(name);
      body();
      const std::lock_guard lock(state->threads_mutex);
      --state->threads;
      state->threads_ended.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    const std::lock_guard lock(state->threads_mutex);
    --state->threads;
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace

void MicrophoneProbe::State::run_recording(std::uint32_t seconds) {
  const std::size_t capacity = static_cast<std::size_t>(seconds) * PcmBuffer::kSampleRate;
  auto buffer = std::make_shared<SharedPcmBuffer>(PcmBuffer::with_max_seconds(seconds));
  wait_for_playback_end();
  const auto start = Clock::now();
  struct Levels {
    std::atomic<std::int64_t> last_ms{0};
  };
  auto levels = std::make_shared<Levels>();
  auto on_level = std::make_shared<const LevelCallback>([this, start, seconds, levels](float level) {
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (now_ms - levels->last_ms.load() < timing.level_interval.count()) return;
    levels->last_ms.store(now_ms);
    const auto elapsed = static_cast<std::uint32_t>(now_ms / 1000);
    const std::uint32_t remaining = elapsed >= seconds ? 0 : seconds - elapsed;
    emit_state("recording", [&](auto& w) {
      w.key("level");
      w.number(level);
      w.key("remainingSecs");
      w.unsigned_integer(remaining);
    });
  });
  wait_for_playback_end();
  auto recorder = MicrophoneRecorder::start(input, buffer, on_level);
  if (!recorder) {
    fail(code_of(recorder.error()));
    return;
  }
  const auto deadline = start + std::chrono::seconds(seconds) + timing.tail;
  while (!cancel.load()) {
    if (auto error = (*recorder)->try_receive_error()) {
      recorder->reset();
      fail(code_of(*error));
      return;
    }
    {
      const std::lock_guard lock(buffer->mutex);
      if (buffer->buffer.size() >= capacity) break;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(timing.poll);
  }
  recorder->reset();
  if (cancel.load()) {
    discard();
    phase.store(kIdle);
    emit_state("idle");
    return;
  }
  std::vector<std::int16_t> samples;
  {
    const std::lock_guard lock(buffer->mutex);
    samples = buffer->buffer.clone_samples();
  }
  if (samples.empty()) {
    fail("empty");
    return;
  }
  const ConditionReport condition = condition_clip(samples);
  const std::uint64_t duration_ms = samples.size() / 16;
  log::info(kTarget, "[voice] probe recorded {}ms peak={:.3f}->{:.3f} dc={:.4f} gain_db={:.1f}", duration_ms,
            condition.peak_in, condition.peak_out, condition.dc, condition.gain_db);
  if (cancel.load()) {
    phase.store(kIdle);
    emit_state("idle");
    return;
  }
  {
    const std::lock_guard lock(audio_mutex);
    audio = Kept{std::make_shared<const std::vector<std::int16_t>>(std::move(samples)), duration_ms, condition};
  }
  phase.store(kIdle);
  emit_state("recorded", [&](auto& w) {
    w.key("durationMs");
    w.unsigned_integer(duration_ms);
    w.key("condition");
    tvl_models::write_json(w, to_report(condition));
  });
}

void MicrophoneProbe::State::run_playback(std::shared_ptr<const std::vector<std::int16_t>> samples,
                                          std::uint64_t generation) {
  auto stop = std::make_shared<std::stop_source>();
  bool current = false;
  {
    const std::lock_guard lock(playback_mutex);
    if (playback_gen.load() == generation) {
      playback = stop;
      current = true;
    }
  }
  std::optional<std::string_view> error;
  if (current) {
    emit_playback(true, std::nullopt);
    const auto played = output.play_until("Microphone test", *samples, {.rate = 16000, .channels = 1}, stop->get_token());
    if (!played) {
      log::warn(kTarget, "[voice] probe playback: {}", played.error().text());
      if (played.error().kind == audio::AudioError::Kind::NoServer) error = "no-output";
    }
  }
  if (playback_gen.load() == generation) {
    const std::lock_guard lock(playback_mutex);
    if (playback == stop) playback.reset();
  }
  playback_threads.fetch_sub(1);
  emit_playback(false, error);
}

MicrophoneProbe::MicrophoneProbe(audio::AudioInput& input, audio::AudioOutput& output, const asr::AsrClients& clients,
                                 Ports ports, Timing timing)
    : state_(std::make_shared<State>(input, output, clients, std::move(ports), timing)) {}

MicrophoneProbe::~MicrophoneProbe() { shutdown(); }

void MicrophoneProbe::shutdown() {
  state_->closing.store(true);
  state_->cancel.store(true);
  state_->stop_playback();
  std::unique_lock lock(state_->threads_mutex);
  state_->threads_ended.wait(lock, [this] { return state_->threads == 0; });
}

std::expected<void, std::string> MicrophoneProbe::record(std::uint32_t seconds) {
  if (state_->busy()) return std::unexpected("busy");
  if (state_->access.permission() == tvl_models::MicrophonePermission::kNoDevice) {
    return std::unexpected("no-device");
  }
  state_->discard();
  state_->cancel.store(false);
  std::uint8_t idle = kIdle;
  if (!state_->phase.compare_exchange_strong(idle, kRecording)) return std::unexpected("busy");
  const std::uint32_t length = clamp_seconds(seconds);
  auto spawned = spawn(state_, "tvl-voice-probe", [state = state_.get(), length] { state->run_recording(length); });
  if (!spawned) {
    state_->phase.store(kIdle);
    return std::unexpected("spawn probe: " + spawned.error());
  }
  return {};
}

void MicrophoneProbe::cancel() { state_->cancel.store(true); }

void MicrophoneProbe::discard() { state_->discard(); }

void MicrophoneProbe::stop_playback() { state_->stop_playback(); }

std::expected<void, std::string> MicrophoneProbe::play() {
  if (state_->busy()) return std::unexpected("busy");
  std::shared_ptr<const std::vector<std::int16_t>> samples;
  {
    const std::lock_guard lock(state_->audio_mutex);
    if (!state_->audio) return std::unexpected("no-audio");
    samples = state_->audio->samples;
  }
  state_->stop_playback();
  const std::uint64_t generation = state_->playback_gen.fetch_add(1) + 1;
  state_->playback_threads.fetch_add(1);
  auto spawned = spawn(state_, "tvl-voice-probe-play", [state = state_.get(), samples = std::move(samples),
                                                        generation] { state->run_playback(samples, generation); });
  if (!spawned) {
    state_->playback_threads.fetch_sub(1);
    return std::unexpected("spawn playback: " + spawned.error());
  }
  return {};
}

bool MicrophoneProbe::active() const { return state_->phase.load() != kIdle; }

ProbeStatusRecord MicrophoneProbe::status() const {
  const std::uint8_t phase = state_->phase.load();
  ProbeStatusRecord status{.recording = phase == kRecording, .transcribing = phase == kTranscribing};
  {
    const std::lock_guard lock(state_->playback_mutex);
    status.playing = state_->playback != nullptr;
  }
  const std::lock_guard lock(state_->audio_mutex);
  if (state_->audio) {
    status.has_audio = true;
    status.duration_ms = state_->audio->duration_ms;
    status.condition = to_report(state_->audio->condition);
  }
  return status;
}

std::string MicrophoneProbe::status_json() const { return tvl_models::json::write_text(status()); }

std::expected<tvl_models::ProbeTranscription, std::string> MicrophoneProbe::transcribe(
    const std::string& provider_id, std::optional<bool> use_lexicon) {
  if (state_->phase.load() != kIdle) return std::unexpected("busy");
  std::optional<State::Kept> kept;
  {
    const std::lock_guard lock(state_->audio_mutex);
    kept = state_->audio;
  }
  if (!kept) return std::unexpected("no-audio");
  const auto config = state_->ports.read_config ? state_->ports.read_config() : std::nullopt;
  if (!config) return std::unexpected("no-config");
  auto request = resolve_asr_by_id(*config, provider_id);
  if (!request) return std::unexpected(request.error());
  std::optional<std::string> lexicon;
  if (use_lexicon.value_or(kept->duration_ms <= kLexiconClipMs) && state_->ports.aliases) {
    // No application is dictated into: entries kept to some applications
    // stay out, those kept from some stay in.
    lexicon = expand::build_lexicon(
        *state_->ports.aliases,
        [](const tvl_models::ExpandIn& scope) {
          return tvl_trigger::matching::expand_in_allows(scope, [](std::span<const std::string>) { return false; });
        },
        {});
  }
  // Two transcriptions at once: the second is refused here.
  std::uint8_t idle = kIdle;
  if (!state_->phase.compare_exchange_strong(idle, kTranscribing)) return std::unexpected("busy");
  const auto started = Clock::now();
  request->prompt = lexicon;
  const std::optional<std::string> label = [&]() -> std::optional<std::string> {
    const auto again = state_->ports.read_config();
    return again ? provider_label(*again, provider_id) : std::nullopt;
  }();
  const std::atomic<bool> never{false};
  auto transcript = asr::transcribe(state_->clients, *request, *kept->samples, never);
  state_->phase.store(kIdle);
  if (!transcript) return std::unexpected(transcript.error().text());
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();

  return tvl_models::ProbeTranscription{
      .text = std::move(transcript->text),
      .provider_id = provider_id,
      .provider_label = label,
      .model = request->model,
      .language = request->language,
      .local = false,
      .prompt_chars = lexicon ? text::char_count(*lexicon) : 0,
      .lexicon_attached = lexicon.has_value(),
      .duration_ms = kept->duration_ms,
      .elapsed_ms = static_cast<std::uint64_t>(elapsed),
      .condition = to_report(kept->condition),
  };
}

}  // namespace tavrel_lib::voice::probe
