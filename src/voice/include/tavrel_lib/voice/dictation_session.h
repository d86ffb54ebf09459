#pragma once

// Voice dictation from a press of the push-to-talk key to the text it
// produced: the session thread ("tvl-voice-session") reads the settings,
// chooses the speech-recognition provider, opens the microphone and records
// into a two-minute buffer until the keys ask it to stop (or cancel), the
// silence detector does, or the buffer is full; the clip is conditioned and
// sent for recognition (one more attempt after a failed exchange), and the
// transcript is inserted at the foreground. Every visible change goes out
// as one "voice:state" payload; the last one is kept for the capsule to
// replay. A failure shows its code for 2.5 s (12 s when the audio is kept
// for a retry) and then goes back to idle.
//
// The keys (`PushToTalk`) own the phase, the stop and cancel flags and the
// running recorder; this object owns everything else of a session: the
// buffer, the silence detector, the audio kept for a retry, the offered
// candidates, the last state and the last transcript. Transcripts are never
// logged: lines carry lengths, counts and codes.
//
// Safe from any thread. Its own locks are taken one at a time and never
// held while it calls the keys, its ports, the recognition service or the
// log. `shutdown` (also run by the destructor) waits for every thread it
// started; the keys, the audio input and the clients must outlive it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/audio_input.h"
#include "tavrel_lib/focus/foreground_window.h"
#include "tavrel_lib/keyboard/executor_action.h"
#include "tavrel_lib/voice/capture.h"
#include "tavrel_lib/voice/pcm_buffer.h"
#include "tavrel_lib/voice/push_to_talk.h"
#include "tavrel_lib/voice/silence.h"
#include "tavrel_lib/voice/spoken_alias.h"
#include "tavrel_lib/voice/voice_skill.h"
#include "tavrel_lib/voice/whisper.h"
#include "tvl_models/config.h"
#include "tvl_models/voice_candidate_pill.h"
#include "tvl_models/voice_payloads.h"

namespace tavrel_lib::voice {

// One "voice:state" payload. In JSON the keys come in this order and the
// optional ones only when given: "state", "level", "transcript", "error",
// "remaining", "action"; "canRetry" only when true, "pills" only when
// there are some.
struct VoiceStatePayload {
  std::string state;
  std::optional<float> level;
  std::optional<std::string> transcript;
  std::optional<std::string> error;
  std::optional<std::uint32_t> remaining;
  std::optional<std::string> action;
  bool can_retry = false;
  std::vector<tvl_models::VoiceCandidatePill> pills;
  friend bool operator==(const VoiceStatePayload&, const VoiceStatePayload&) = default;
};
std::string to_json_text(const VoiceStatePayload& payload);

// The answer of `get_voice_status`: "state", "enabled", "permission",
// "remainingSecs", "level" (null when not a number) and "error" (null).
struct VoiceStatus {
  VoiceState state = VoiceState::Idle;
  bool enabled = false;
  tvl_models::MicrophonePermission permission = tvl_models::MicrophonePermission::kNotDetermined;
  std::uint32_t remaining_secs = 120;
  float level = 0;
};
std::string to_json_text(const VoiceStatus& status);
void write_json(tvl_models::json::Writer& w, const VoiceStatus& status);
std::string describe_json(tvl_models::json::TypeScript& ts, const VoiceStatus*);

// The request settings of one stored provider: "no-asr" when its endpoint
// is blank; a blank model is "whisper-1", a blank language sends none.
std::expected<asr::AsrRequest, std::string> resolve_asr(const tvl_models::VoiceAsrConfig& provider);
// The provider a dictation uses: "no-local-engine" when the local engine
// is switched on and named (or nothing else is configured), "no-asr"
// without providers; else the one whose id is exactly the default's, or
// the first.
std::expected<asr::AsrRequest, std::string> resolve_dictation_asr(const tvl_models::Config& config);
// The provider named by `provider_id` (trimmed); an empty id is the
// dictation's choice. Never a local engine ("no-local-engine").
std::expected<asr::AsrRequest, std::string> resolve_asr_by_id(const tvl_models::Config& config,
                                                             std::string_view provider_id);

// Whether a transcript reads as a short command (a snippet's spoken alias)
// rather than dictation: dictation lasts more than 2.5 s and has at least
// 17 non-blank characters, 9 when one of them is a CJK ideograph.
enum class TranscriptClass : std::uint8_t { Command, Dictation };
TranscriptClass classify_transcript(std::string_view text, std::uint64_t duration_ms);

// The window a session dictates into, read once when its microphone
// opens: which snippets may expand there, and none at all when it is one
// of this program's own.
struct WindowSnapshot {
  std::optional<focus::ActiveWindow> window;  // none: this program's, or unreadable
  bool is_self = false;
  friend bool operator==(const WindowSnapshot&, const WindowSnapshot&) = default;
};

// A transcript this long (characters other than white space) that names no
// snippet may be offered as a new one.
inline constexpr std::size_t kSuggestionChars = 8;

class DictationSession final : public VoiceSession {
 public:
  // What a session reaches outside itself; each may be empty (it is then
  // skipped; an empty `read_config` reads as no settings, an empty
  // `insert_text` as an insertion that got no answer).
  struct Ports {
    // "voice:state" to every window, the payload as JSON text.
    std::function<void(const std::string& payload)> emit_state;
    std::function<void()> show_window;
    std::function<void()> hide_window;
    // The capsule takes clicks (a pick, a retry) or lets them through;
    // its room for `n` candidates.
    std::function<void(bool interactive)> set_interactive;
    std::function<void(std::size_t n)> set_pill_rows;
    // The stored settings; nothing without a store or when they do not read.
    std::function<std::optional<tvl_models::Config>()> read_config;
    std::function<void()> save_foreground;
    // Brings the application of `target` back to the front and waits a
    // bounded time for it to take the keys.
    std::function<void(const WindowSnapshot& target)> restore_focus;
    // The foreground window now (at the start, and for a session that has
    // none, such as a retry).
    std::function<WindowSnapshot()> snapshot_window;
    // Inserts at the foreground application through the expansion
    // executor and waits for its answer; nothing when none came in time.
    std::function<std::optional<keyboard::InsertOutcome>(const std::string& text)> insert_text;
    // The feedback sound, played when a recording ends or a session
    // fails, and how many asked for are still playing (a new one waits a
    // little for them).
    std::function<void()> play_sound;
    std::function<std::uint32_t()> sounds_playing;
    // The snippets a transcript may name; none: every transcript is
    // dictated.
    std::shared_ptr<const expand::SpokenAliasIndex> aliases;
    // Whether a file's scope admits the window dictated into.
    std::function<bool(const tvl_models::ExpandIn& scope, const WindowSnapshot& target)> admits;
    // Expands the file `key` at the foreground through the executor; its
    // label (abbreviation, else file name) when it was sent, nothing when
    // the file is gone or not valid.
    std::function<std::optional<std::string>(const std::string& key)> expand_file;
    // Opens the search window with `query` in its search mode.
    std::function<void(const std::string& query)> show_search;
    // Whether the window labelled `label` ("fillin", "search",
    // "inline_search") is shown.
    std::function<bool(std::string_view label)> window_visible;
    // Hands the transcript to the open fill-in form ("voice:fillin-text"),
    // to the open search window as its query, or to the open inline search
    // as its keyword.
    std::function<void(const std::string& text)> fill_in;
    std::function<void(const std::string& text)> search_for;
    std::function<void(const std::string& text)> inline_search;
    // Offers a transcript that named no snippet as a new one (when
    // suggestions are on).
    std::function<void(const std::string& text)> suggest;
    // The AI mode's end: the search window's AI tab shown with `prompt`
    // sent as the user's question.
    std::function<void(const std::string& prompt)> ask_ai;
    // The AI's rewrite of `prompt` for insertion, by the provider
    // `provider_id` of `config` (none: the default one): the answer, or why
    // there is none. Blocks; `cancelled` is asked while it waits.
    std::function<std::expected<std::string, std::string>(
        const tvl_models::Config& config, const std::string& prompt, const std::optional<std::string>& provider_id,
        const std::function<bool()>& cancelled)>
        rewrite;
    // Whether the settings page's microphone test holds the microphone:
    // the key starts nothing meanwhile. Asked on the keys' thread.
    std::function<bool()> microphone_test_active;
    // Stops the local speech engine's server, if one runs (a cancel while
    // transcribing, the program's exit); may wait for it to end.
    std::function<void()> stop_local_engine;
  };
  // How long the states stay; tests shorten them.
  struct Timing {
    std::chrono::milliseconds error_shown{2500};
    std::chrono::milliseconds error_shown_with_retry{12000};
    std::chrono::milliseconds done_shown{800};
    std::chrono::milliseconds pick_shown{12000};
    std::chrono::milliseconds loop_pass{50};
  };

  DictationSession(audio::AudioInput& input, const asr::AsrClients& clients, Ports ports, Timing timing);
  DictationSession(audio::AudioInput& input, const asr::AsrClients& clients, Ports ports)
      : DictationSession(input, clients, std::move(ports), Timing{}) {}
  ~DictationSession() override;
  DictationSession(const DictationSession&) = delete;
  DictationSession& operator=(const DictationSession&) = delete;

  // The keys whose presses drive this session; set once, before a press.
  void attach(PushToTalk& keys) { keys_ = &keys; }
  // Config `voiceSoundEnabled`.
  void set_sound_enabled(bool on) { sound_.store(on); }
  // Refuses new sessions and waits for every thread this object started
  // (a recognition request in flight is cancelled). Idempotent.
  void shutdown();

  // `VoiceSession`.
  bool microphone_test_active() override {
    return ports_.microphone_test_active && ports_.microphone_test_active();
  }
  void emit_state(const VoiceStateUpdate& update) override;
  void show_window() override;
  void hide_window() override;
  void save_foreground() override;
  void run_session(std::uint64_t press_id) override;
  void stop_local_engine() override {
    if (ports_.stop_local_engine) ports_.stop_local_engine();
  }
  void release_recorder(std::unique_ptr<Recorder> recorder) override;
  void forget_retry_and_candidates() override;
  void disarm_silence_stop() override;

  // Ends the running session with `message` shown as its error; keeps the
  // audio for a retry only with `keep_retry`.
  void fail(std::string message, bool keep_retry);
  // Emits `payload`, completed with "canRetry" (state "error" while audio
  // is kept) and "pills" (state "pick"), and keeps a copy.
  void emit(VoiceStatePayload payload);
  // Emits the kept payload again; nothing before the first.
  void replay_state();
  std::optional<VoiceStatePayload> last_state() const;

  // The user chose the candidate `file_key` of the pick: "stale" when no
  // such candidate is offered, "no-file" when the file is gone, "busy" when
  // another session runs; the candidates are used up either way.
  std::expected<void, std::string> pick_voice_candidate(const std::string& file_key);

  // Sends the audio kept from a failed recognition again, with the
  // settings as they are now: "busy" while a session runs, "no-retry"
  // without kept audio, or the provider's refusal; the transcription runs
  // on a thread of its own.
  std::expected<void, std::string> retry_voice_transcription();
  // This desktop asks no per-application permission: "granted" with a
  // capture source, "noDevice" without, at once.
  tvl_models::MicrophonePermission microphone_permission();

  VoiceStatus status();
  std::string last_voice_text() const;
  bool has_retry_audio() const;

 private:
  class Threads;

  void session_body(std::uint64_t press_id);
  void finish_recording(asr::AsrRequest request);
  void transcribe_and_route(asr::AsrRequest request);
  // Inserts `text` at the foreground; `action` "skill" for an AI rewrite.
  void insert_text(const std::string& text, std::optional<std::string> action = std::nullopt);
  // The AI mode: the transcript becomes the AI tab's question.
  void route_to_ai(const std::string& spoken);
  // Dictates `spoken`: rewritten by the chosen AI skill first when it is
  // dictation and a skill applies, else as it was said.
  void dictate(const std::string& spoken, const tvl_models::Config& config, TranscriptClass kind);
  // Waits for the skill's rewrite while the session transcribes and
  // inserts it, or the raw words when it gives nothing usable; nothing
  // once cancelled.
  void apply_voice_skill(const std::string& spoken, const tvl_models::Config& config, skill::SkillPrompt prompt);
  // A thread of this object's (see `Threads`), and whether they stop.
  bool spawn(std::string_view name, std::function<void()> body);
  const std::atomic<bool>& stop_flag() const;
  // The fill-in form or the search window open: the transcript goes
  // there; false when neither is.
  bool to_open_window(const std::string& spoken);
  void route_match(const std::string& spoken, const tvl_models::Config& config, bool miss_toast, TranscriptClass kind);
  void offer_pick(const std::string& spoken, std::vector<tvl_models::VoiceCandidatePill> pills);
  // Expands `key`, moving the phase from `from` to inserting; false when
  // the phase was not `from` or the file could not be sent.
  bool expand_file(const std::string& key, VoiceState from);
  void schedule_idle_reset();
  void on_level(float level);
  std::optional<std::vector<std::int16_t>> samples() const;
  // The window the running session dictates into; the one in front now
  // without a session snapshot.
  WindowSnapshot target_window() const;
  expand::ScopeTest scope_test(WindowSnapshot target) const;
  // The keys back to the window the session dictated into, when it was
  // another program's; nothing moves otherwise.
  void restore_focus();
  void play_sound();

  audio::AudioInput& input_;
  const asr::AsrClients& clients_;
  const Ports ports_;
  const Timing timing_;
  PushToTalk* keys_ = nullptr;
  std::atomic<bool> sound_{true};
  std::atomic<float> level_{0};
  std::shared_ptr<const LevelCallback> level_callback_;

  mutable std::mutex buffer_mutex_;
  std::shared_ptr<SharedPcmBuffer> buffer_;  // the running session's
  std::optional<WindowSnapshot> snapshot_;   // the same
  std::mutex silence_mutex_;
  std::optional<SilenceAutoStop> silence_;
  mutable std::mutex retry_mutex_;
  std::optional<std::vector<std::int16_t>> retry_audio_;
  std::mutex pills_mutex_;
  std::vector<tvl_models::VoiceCandidatePill> pills_;
  mutable std::mutex state_mutex_;
  std::optional<VoiceStatePayload> last_state_;
  mutable std::shared_mutex text_mutex_;
  std::string last_text_;

  std::unique_ptr<Threads> threads_;
};

}  // namespace tavrel_lib::voice
