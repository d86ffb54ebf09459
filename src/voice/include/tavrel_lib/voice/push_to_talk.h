#pragma once

// The push-to-talk keys of voice dictation, as the keyboard listener sees
// them. The listener hands every key press and release to `ptt_key_pressed`
// and `ptt_key_released` before anything else; they keep their own record of
// the held modifiers, recognise the hot key (a key with modifiers, or a
// lone modifier key), turn presses and releases into starts, stops and
// cancels of a voice session, and cancel a session with Escape. A key they
// consume still reaches the foreground application: consumed only means
// the listener does no more with it.
//
// Timing, on the pacer's clock:
// - hold mode: a press starts recording (a lone modifier only after
//   150 ms, and not when another key comes first); a release 300 ms or
//   more after the start stops it for transcription, an earlier one
//   cancels it;
// - toggle mode (and the AI voice key): releases do nothing; a second
//   press 300 ms or more after the start stops, from 250 ms cancels,
//   earlier is ignored;
// - any press within 450 ms of a cancel or 250 ms of the last accepted
//   press is ignored.
//
// The voice session itself (recording, recognition, its window and the
// "voice:state" event) is reached through the `VoiceSession` port.
//
// Safe from any thread: the flags are atomic words, the hot key, the
// timing machine and the running session's record each have their own
// lock, taken alone and never held while calling the port.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "keyhook/key.h"
#include "tavrel_lib/keyboard/key_interceptor.h"
#include "tavrel_lib/keyboard/listener_state.h"
#include "tavrel_lib/keyboard/pacer.h"

namespace tavrel_lib::voice {

// Where a voice session stands. The numbers are those shared with the
// voice session's threads.
enum class VoiceState : std::uint8_t { Idle = 0, Recording = 1, Transcribing = 2, Inserting = 3, Preparing = 4 };
std::string_view to_string(VoiceState state);  // "idle", "recording", …

// Both keys of one modifier.
enum class ModifierClass : std::uint8_t { Command, Control, Option, Shift };
// The class of a modifier key; nothing for other keys.
std::optional<ModifierClass> modifier_class(keyhook::HookKey key);

// The parsed push-to-talk hot key. An invalid record, or one without a key
// part, matches nothing.
struct PttHotkey {
  std::variant<std::monostate, keyhook::HookKey, ModifierClass> key;
  bool cmd = false;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool valid = false;

  // A modifier class that requires no other modifier.
  bool is_lone_modifier() const;
};

// Reads a stored hot key: pieces joined by "+", case ignored, the last one
// the key (a key name such as "space", "f5" or "a", or a modifier name
// standing for both its keys), every earlier one a modifier ("cmd",
// "ctrl", "alt", "shift", their long names or the symbols ⌘ ⌃ ^ ⌥ ⇧).
// Nothing when a piece cannot be read.
std::optional<PttHotkey> parse_ptt_hotkey(std::string_view text);

// The outcome of a press or a release in the timing machine.
struct PttAction {
  enum class Kind : std::uint8_t { Ignore, Pending, Start, Stop, Cancel };
  Kind kind = Kind::Ignore;
  std::uint64_t press_id = 0;
  friend bool operator==(const PttAction&, const PttAction&) = default;
};

// The push-to-talk timing rules (see the file comment). Each accepted press
// gets the next press id, which ties its start, stop and session together:
// a confirmation, a drop or a release naming another id changes nothing.
// A plain value; its owner holds one lock around every call.
struct PttMachine {
  using TimePoint = std::chrono::steady_clock::time_point;
  struct PendingStart {
    std::uint64_t press_id = 0;
    TimePoint at;
  };

  static constexpr std::chrono::milliseconds kAfterCancel{450};
  static constexpr std::chrono::milliseconds kBetweenPresses{250};
  static constexpr std::chrono::milliseconds kShortestRecording{300};
  static constexpr std::chrono::milliseconds kDeferral{150};

  std::optional<std::uint64_t> active_press;  // the press that owns the recording
  std::optional<TimePoint> last_press_at;     // the last accepted new press
  std::optional<TimePoint> cooldown_from;     // when the last session ended
  std::optional<TimePoint> hold_started_at;   // when the owning press began to hold
  std::optional<PendingStart> pending;        // a press whose start is held back
  std::uint64_t press_counter = 0;            // the latest press id handed out
  bool holding = false;

  // `latched`: presses toggle (releases end nothing); `defer`: a start
  // waits (Pending) instead of starting at once, for a bare modifier.
  PttAction press(TimePoint now, bool latched, bool defer);
  // The press in question is `press_id`, else the active one, else the
  // last one handed out.
  PttAction release(std::optional<std::uint64_t> press_id, TimePoint now);
  // 150 ms after `Pending`: the held-back press `press_id` starts holding
  // now (the caller starts its recording); false when it was released or
  // dropped meanwhile.
  bool confirm_pending(std::uint64_t press_id, TimePoint now);
  // Another key went down while `press_id` was held back: it was a chord.
  void drop_pending(std::uint64_t press_id);
  // A session ended (done, failed or cancelled): idle, and the cool-down
  // runs from `now`.
  void finish(TimePoint now);
  // The voice settings were applied: idle without a cool-down; press ids
  // keep counting.
  void reset();

 private:
  // Ends the owning press's hold: Cancel when it lasted under 300 ms.
  PttAction::Kind end_hold(TimePoint now);
};

// The microphone capture of a running session; dropping it stops the
// capture, which may wait for its worker.
class Recorder {
 public:
  virtual ~Recorder() = default;
  // The text of the next failure since the start, or nothing; never blocks.
  virtual std::optional<std::string> take_failure() { return std::nullopt; }
};

// One "voice:state" update.
struct VoiceStateUpdate {
  std::string state;
  std::optional<float> level;
  std::optional<std::uint32_t> remaining;  // seconds
  std::optional<std::string> error;
  friend bool operator==(const VoiceStateUpdate&, const VoiceStateUpdate&) = default;
};

// What the keys drive of the voice session. Calls come from the engine's
// thread, where keys are routed, a command worker or a session thread; none
// may block long, nor wait for the main loop.
class VoiceSession {
 public:
  virtual ~VoiceSession() = default;
  // The microphone test is recording: the hot key does nothing meanwhile.
  virtual bool microphone_test_active() = 0;
  // Sends "voice:state" to every window.
  virtual void emit_state(const VoiceStateUpdate& update) = 0;
  // Shows, sizes and places the voice window; hides it.
  virtual void show_window() = 0;
  virtual void hide_window() = 0;
  // Records the application that has the focus, for the transcript.
  virtual void save_foreground() = 0;
  // Starts the session for `press_id` on a thread of the session's own;
  // returns at once.
  virtual void run_session(std::uint64_t press_id) = 0;
  // Stops the local speech server (a cancel while transcribing).
  virtual void stop_local_engine() = 0;
  // Drops a cancelled recorder away from the caller's thread.
  virtual void release_recorder(std::unique_ptr<Recorder> recorder) = 0;
  // Forgets the audio kept for a retry and the offered pick candidates.
  virtual void forget_retry_and_candidates() = 0;
  // Disarms the automatic stop on silence.
  virtual void disarm_silence_stop() = 0;
};

// A voice session that only records what it was asked, in order, as texts:
// "state idle", "state recording level=0 remaining=120", "state error
// error=busy", "show", "hide", "save-foreground", "session 7",
// "stop-engine", "release-recorder", "forget-retry", "disarm-silence".
// Until dictation is wired in, it stands in for it. Safe from any thread.
class RecordingVoiceSession final : public VoiceSession {
 public:
  bool microphone_test_active() override;
  void emit_state(const VoiceStateUpdate& update) override;
  void show_window() override;
  void hide_window() override;
  void save_foreground() override;
  void run_session(std::uint64_t press_id) override;
  void stop_local_engine() override;
  void release_recorder(std::unique_ptr<Recorder> recorder) override;
  void forget_retry_and_candidates() override;
  void disarm_silence_stop() override;

  void set_microphone_test_active(bool active);
  // What happened since the last call.
  std::vector<std::string> take();

 private:
  void add(std::string entry);
  std::mutex mutex_;
  std::vector<std::string> calls_;
  bool microphone_test_ = false;
};

class PushToTalk final : public keyboard::listener::KeyInterceptor {
 public:
  // All three must outlive this object; tasks given to `pacer` refer to it.
  PushToTalk(keyboard::listener::ListenerState& listener, keyboard::Pacer& pacer, VoiceSession& session);
  PushToTalk(const PushToTalk&) = delete;
  PushToTalk& operator=(const PushToTalk&) = delete;

  // The voice settings: whether voice input is on, the stored hot key and
  // whether presses toggle. A hot key that cannot be read leaves the keys
  // inert (warning logged). Switching voice input off abandons a running
  // session and brings everything back to idle.
  void apply_settings(bool voice_enabled, std::string_view hotkey, bool toggle_mode);
  void set_hotkey(PttHotkey hotkey);

  // The listener's hooks: true when the key is consumed.
  bool ptt_key_pressed(keyhook::HookKey key);
  bool ptt_key_released(keyhook::HookKey key);
  bool intercept_press(keyhook::HookKey key) override { return ptt_key_pressed(key); }
  bool intercept_release(keyhook::HookKey key) override { return ptt_key_released(key); }
  // Whether `key`, with the modifiers held now, is the hot key.
  bool matches_ptt_hotkey(keyhook::HookKey key) const;

  // A press of the hot key (or of the AI voice key, with `set_ai_mode`).
  void on_ptt_press();
  // The AI voice key: while voice input is on, a press when idle (and no
  // microphone test records) begins a session in AI mode; a press while
  // an AI-mode session records asks it to stop, so it goes on to
  // transcription, unless the open press of the timing machine belongs to
  // another session. Any other state is left alone.
  void toggle_ai_voice();
  // Starts recording for `press_id`; a session that is not idle answers
  // "busy".
  void start_voice_recording(std::uint64_t press_id);
  // Abandons the session unless it is idle or inserting.
  void cancel_voice_recording();
  // Back to idle after a session ended, failed or timed out.
  void reset_voice_state();

  // Shared with the voice session's threads.
  VoiceState voice_state() const { return static_cast<VoiceState>(voice_state_.load()); }
  void set_voice_state(VoiceState state) { voice_state_.store(static_cast<std::uint8_t>(state)); }
  bool stop_requested() const { return stop_requested_.load(); }
  // The silence detector's verdicts: stop for transcription, or discard.
  void request_stop() { stop_requested_.store(true); }
  void request_cancel() { cancel_requested_.store(true); }
  bool cancel_requested() const { return cancel_requested_.load(); }
  bool toggle_latched() const { return toggle_latched_.load(); }
  bool voice_enabled() const { return voice_enabled_.load(); }
  void set_ai_mode(bool on) { ai_mode_.store(on); }
  bool ai_mode() const { return ai_mode_.load(); }
  std::int64_t last_level_emit_ms() const { return last_level_emit_ms_.load(); }
  void set_last_level_emit_ms(std::int64_t ms) { last_level_emit_ms_.store(ms); }
  // Moves the phase from `from` to `to`; false (nothing changed) when it
  // was not `from`.
  bool advance_state(VoiceState from, VoiceState to);
  // The timing machine back at rest with its cool-down starting now, so
  // that a later release of the key finds nothing to end.
  void finish_press();
  // The session's end without the idle state (a failure, a pick): the
  // press finished, the recorder stopped, the detector resumed, the phase
  // idle, the session's record, the AI mode and the toggle dropped and the
  // silence stop disarmed. The caller shows what comes next.
  void end_session();
  // A retry of the last transcription begins: no stop or cancel pending,
  // the detector paused as for a recording.
  void begin_retry();
  // Forgets what was typed before: the abbreviation detector starts afresh
  // after text the session puts at the caret.
  void clear_typed_buffer() { listener_.clear_buffer(); }
  // The running session's record: its recorder and press id.
  void set_active_recording(std::unique_ptr<Recorder> recorder, std::uint64_t press_id);
  bool has_active_recording() const;
  // Takes the recorder out of the running session's record (which stays);
  // the caller drops it to stop the microphone.
  std::unique_ptr<Recorder> take_recorder();
  // The running recorder's next failure, or nothing.
  std::optional<std::string> recorder_failure();
  // A copy of the timing machine (tests, diagnostics).
  PttMachine machine() const;

 private:
  struct ActiveRecording {
    std::unique_ptr<Recorder> recorder;
    std::uint64_t press_id = 0;
  };

  bool held(ModifierClass c) const;
  void set_held(ModifierClass c, bool held);
  bool key_part_matches(const PttHotkey& hotkey, keyhook::HookKey key) const;
  PttHotkey hotkey() const;
  void deferred_start(std::uint64_t press_id);
  // The recorder stopped, the detector resumed, the phase idle, the
  // session's record, the AI mode and the toggle dropped, the silence stop
  // disarmed.
  void end_recording();
  void stop_if_current(std::uint64_t press_id);
  void emit(std::string state);

  keyboard::listener::ListenerState& listener_;
  keyboard::Pacer& pacer_;
  VoiceSession& session_;

  mutable std::shared_mutex hotkey_mutex_;
  PttHotkey hotkey_;
  mutable std::mutex machine_mutex_;
  PttMachine machine_;
  mutable std::mutex recording_mutex_;
  std::optional<ActiveRecording> recording_;

  std::atomic<std::uint8_t> voice_state_{0};
  std::atomic<bool> voice_enabled_{false};
  std::atomic<bool> toggle_mode_{false};
  std::atomic<bool> ai_mode_{false};
  std::atomic<bool> toggle_latched_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> cancel_requested_{false};
  std::atomic<std::int64_t> last_level_emit_ms_{0};
  std::atomic<bool> alt_held_{false};
  std::atomic<bool> ctrl_held_{false};
  std::atomic<bool> meta_held_{false};
  std::atomic<bool> shift_held_{false};
};

}  // namespace tavrel_lib::voice
