#include "tavrel_lib/voice/push_to_talk.h"

#include <fmt/format.h>

#include <algorithm>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"

namespace tavrel_lib::voice {
namespace {

namespace log = orvane_utils::log;
using keyhook::HookKey;
using keyhook::Key;
using namespace std::chrono_literals;

constexpr std::string_view kSessionTarget = "tavrel_lib::voice::session";
// A lone modifier starts recording only once it is clearly held, so that
// a shortcut such as Command+C typed quickly starts nothing.
constexpr auto kLoneModifierDelay = 150ms;
// Seconds a recording may last, shown from its start.
constexpr std::uint32_t kRecordingSeconds = 120;

using orvane_utils::text::ascii_lower;
using orvane_utils::text::trim_bytes;

// What a shortcut text and its pieces are trimmed of.
constexpr std::string_view kShortcutSpace = " \t\r\n";

std::optional<ModifierClass> modifier_by_name(std::string_view piece) {
  if (piece == "cmd" || piece == "command" || piece == "meta" || piece == "super" || piece == "\u2318") {
    return ModifierClass::Command;
  }
  if (piece == "ctrl" || piece == "control" || piece == "\u2303" || piece == "^") return ModifierClass::Control;
  if (piece == "alt" || piece == "option" || piece == "opt" || piece == "\u2325") return ModifierClass::Option;
  if (piece == "shift" || piece == "\u21e7") return ModifierClass::Shift;
  return std::nullopt;
}

// A key by its name, case ignored ("space", "f5", "keya"), or a single
// letter or digit ("a", "1").
std::optional<HookKey> key_by_name(std::string_view piece) {
  for (std::size_t i = 0; i < keyhook::kKeyCount; ++i) {
    const auto key = static_cast<Key>(i);
    if (key == Key::Unknown || key == Key::RawKey) continue;
    const std::string name = ascii_lower(keyhook::key_name(key));
    if (name == piece || (name.size() == 4 && name.starts_with("key") && name.substr(3) == piece) ||
        (name.size() == 4 && name.starts_with("num") && name.substr(3) == piece)) {
      return HookKey(key);
    }
  }
  return std::nullopt;
}

bool required(const PttHotkey& hotkey, ModifierClass c) {
  switch (c) {
    case ModifierClass::Command: return hotkey.cmd;
    case ModifierClass::Control: return hotkey.ctrl;
    case ModifierClass::Option: return hotkey.alt;
    case ModifierClass::Shift: return hotkey.shift;
  }
  return false;
}

}  // namespace

std::string_view to_string(VoiceState state) {
  switch (state) {
    case VoiceState::Idle: return "idle";
    case VoiceState::Recording: return "recording";
    case VoiceState::Transcribing: return "transcribing";
    case VoiceState::Inserting: return "inserting";
    case VoiceState::Preparing: return "preparing";
  }
  return "idle";
}

std::optional<ModifierClass> modifier_class(HookKey key) {
  switch (key.key()) {
    case Key::Alt:
    case Key::AltGr: return ModifierClass::Option;
    case Key::ControlLeft:
    case Key::ControlRight: return ModifierClass::Control;
    case Key::MetaLeft:
    case Key::MetaRight: return ModifierClass::Command;
    case Key::ShiftLeft:
    case Key::ShiftRight: return ModifierClass::Shift;
    default: return std::nullopt;
  }
}

bool PttHotkey::is_lone_modifier() const {
  return std::holds_alternative<ModifierClass>(key) && !cmd && !ctrl && !alt && !shift;
}

std::optional<PttHotkey> parse_ptt_hotkey(std::string_view text) {
  std::vector<std::string> pieces;
  const std::string_view trimmed = trim_bytes(text, kShortcutSpace);
  if (trimmed.empty()) return std::nullopt;
  std::size_t from = 0;
  for (;;) {
    const auto plus = trimmed.find('+', from);
    pieces.push_back(ascii_lower(
        trim_bytes(trimmed.substr(from, plus == std::string_view::npos ? plus : plus - from), kShortcutSpace)));
    if (plus == std::string_view::npos) break;
    from = plus + 1;
  }
  PttHotkey hotkey;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const auto c = modifier_by_name(pieces[i]);
    if (!c) return std::nullopt;
    switch (*c) {
      case ModifierClass::Command: hotkey.cmd = true; break;
      case ModifierClass::Control: hotkey.ctrl = true; break;
      case ModifierClass::Option: hotkey.alt = true; break;
      case ModifierClass::Shift: hotkey.shift = true; break;
    }
  }
  const std::string& last = pieces.back();
  if (const auto c = modifier_by_name(last)) {
    hotkey.key = *c;
  } else if (const auto key = key_by_name(last)) {
    hotkey.key = *key;
  } else {
    return std::nullopt;
  }
  hotkey.valid = true;
  return hotkey;
}

// ---------------------------------------------------------------------------
// The timing machine

namespace {

// An instant before the one it is measured from counts as no time at all.
std::chrono::nanoseconds since(PttMachine::TimePoint now, PttMachine::TimePoint from) {
  return now > from ? now - from : std::chrono::nanoseconds::zero();
}

}  // namespace

PttAction PttMachine::press(TimePoint now, bool latched, bool defer) {
  if (cooldown_from && since(now, *cooldown_from) < kAfterCancel) return {};
  if (last_press_at && since(now, *last_press_at) < kBetweenPresses) return {};
  if (latched && holding) {
    if (!active_press) return {};
    const std::uint64_t id = *active_press;
    return {end_hold(now), id};
  }
  // Holding without toggle: the key's auto-repeat.
  if (holding) return {};
  const std::uint64_t id = ++press_counter;
  last_press_at = now;
  if (defer && !latched) {
    pending = PendingStart{.press_id = id, .at = now};
    return {PttAction::Kind::Pending, id};
  }
  holding = true;
  hold_started_at = now;
  active_press = id;
  return {PttAction::Kind::Start, id};
}

PttAction PttMachine::release(std::optional<std::uint64_t> press_id, TimePoint now) {
  const std::uint64_t id = press_id ? *press_id : active_press.value_or(press_counter);
  if (pending && pending->press_id == id) {
    pending.reset();
    return {PttAction::Kind::Cancel, id};
  }
  if (holding && active_press == id) return {end_hold(now), id};
  return {PttAction::Kind::Ignore, id};
}

PttAction::Kind PttMachine::end_hold(TimePoint now) {
  const TimePoint start = hold_started_at.value_or(now);
  holding = false;
  hold_started_at.reset();
  active_press.reset();
  return since(now, start) < kShortestRecording ? PttAction::Kind::Cancel : PttAction::Kind::Stop;
}

bool PttMachine::confirm_pending(std::uint64_t press_id, TimePoint now) {
  if (!pending || pending->press_id != press_id) return false;
  pending.reset();
  holding = true;
  hold_started_at = now;
  active_press = press_id;
  return true;
}

void PttMachine::drop_pending(std::uint64_t press_id) {
  if (pending && pending->press_id == press_id) pending.reset();
}

void PttMachine::finish(TimePoint now) {
  holding = false;
  hold_started_at.reset();
  active_press.reset();
  pending.reset();
  cooldown_from = now;
}

void PttMachine::reset() {
  active_press.reset();
  last_press_at.reset();
  cooldown_from.reset();
  hold_started_at.reset();
  pending.reset();
  holding = false;
}

// ---------------------------------------------------------------------------
// The recording session

bool RecordingVoiceSession::microphone_test_active() {
  std::lock_guard lock(mutex_);
  return microphone_test_;
}

void RecordingVoiceSession::set_microphone_test_active(bool active) {
  std::lock_guard lock(mutex_);
  microphone_test_ = active;
}

void RecordingVoiceSession::emit_state(const VoiceStateUpdate& update) {
  std::string entry = "state " + update.state;
  if (update.level) entry += fmt::format(" level={}", *update.level);
  if (update.remaining) entry += fmt::format(" remaining={}", *update.remaining);
  if (update.error) entry += " error=" + *update.error;
  add(std::move(entry));
}

void RecordingVoiceSession::show_window() { add("show"); }
void RecordingVoiceSession::hide_window() { add("hide"); }
void RecordingVoiceSession::save_foreground() { add("save-foreground"); }
void RecordingVoiceSession::run_session(std::uint64_t press_id) { add(fmt::format("session {}", press_id)); }
void RecordingVoiceSession::stop_local_engine() { add("stop-engine"); }
void RecordingVoiceSession::release_recorder(std::unique_ptr<Recorder> recorder) {
  recorder.reset();
  add("release-recorder");
}
void RecordingVoiceSession::forget_retry_and_candidates() { add("forget-retry"); }
void RecordingVoiceSession::disarm_silence_stop() { add("disarm-silence"); }

std::vector<std::string> RecordingVoiceSession::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(calls_, {});
}

void RecordingVoiceSession::add(std::string entry) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(entry));
}

// ---------------------------------------------------------------------------
// The keys

PushToTalk::PushToTalk(keyboard::listener::ListenerState& listener, keyboard::Pacer& pacer, VoiceSession& session)
    : listener_(listener), pacer_(pacer), session_(session) {}

void PushToTalk::apply_settings(bool voice_enabled, std::string_view hotkey_text, bool toggle_mode) {
  voice_enabled_.store(voice_enabled);
  toggle_mode_.store(toggle_mode);
  if (voice_enabled) {
    auto parsed = parse_ptt_hotkey(hotkey_text);
    if (!parsed) {
      log::warn(kSessionTarget, "[voice] unrecognized PTT hotkey {}; PTT stays disabled", hotkey_text);
    }
    set_hotkey(parsed.value_or(PttHotkey{}));
    return;
  }
  set_hotkey(PttHotkey{});
  cancel_requested_.store(true);
  stop_requested_.store(true);
  {
    std::lock_guard lock(machine_mutex_);
    machine_.reset();
  }
  std::unique_ptr<Recorder> recorder;
  {
    std::lock_guard lock(recording_mutex_);
    if (recording_) recorder = std::move(recording_->recorder);
  }
  recorder.reset();
  reset_voice_state();
}

void PushToTalk::set_hotkey(PttHotkey hotkey) {
  std::unique_lock lock(hotkey_mutex_);
  hotkey_ = std::move(hotkey);
}

PttHotkey PushToTalk::hotkey() const {
  std::shared_lock lock(hotkey_mutex_);
  return hotkey_;
}

bool PushToTalk::held(ModifierClass c) const {
  switch (c) {
    case ModifierClass::Command: return meta_held_.load();
    case ModifierClass::Control: return ctrl_held_.load();
    case ModifierClass::Option: return alt_held_.load();
    case ModifierClass::Shift: return shift_held_.load();
  }
  return false;
}

void PushToTalk::set_held(ModifierClass c, bool held) {
  switch (c) {
    case ModifierClass::Command: meta_held_.store(held); break;
    case ModifierClass::Control: ctrl_held_.store(held); break;
    case ModifierClass::Option: alt_held_.store(held); break;
    case ModifierClass::Shift: shift_held_.store(held); break;
  }
}

bool PushToTalk::key_part_matches(const PttHotkey& hotkey, HookKey key) const {
  if (const auto* c = std::get_if<ModifierClass>(&hotkey.key)) return modifier_class(key) == *c;
  if (const auto* k = std::get_if<HookKey>(&hotkey.key)) return *k == key;
  return false;
}

bool PushToTalk::matches_ptt_hotkey(HookKey key) const {
  if (!voice_enabled_.load()) return false;
  const PttHotkey record = hotkey();
  if (!record.valid || !key_part_matches(record, key)) return false;
  for (const auto c : {ModifierClass::Command, ModifierClass::Control, ModifierClass::Option, ModifierClass::Shift}) {
    if (required(record, c) && !held(c)) return false;
  }
  return true;
}

bool PushToTalk::ptt_key_pressed(HookKey key) {
  if (!voice_enabled_.load()) return false;
  const auto modifier = modifier_class(key);
  if (modifier) set_held(*modifier, true);
  const VoiceState state = voice_state();
  if (key.key() == Key::Escape && (state == VoiceState::Recording || state == VoiceState::Transcribing)) {
    cancel_voice_recording();
    return true;
  }
  if (matches_ptt_hotkey(key)) {
    on_ptt_press();
    return true;
  }
  if (modifier) return false;
  // Another key while a lone modifier waits to start: a shortcut, not
  // dictation.
  std::lock_guard lock(machine_mutex_);
  if (machine_.pending) machine_.drop_pending(machine_.pending->press_id);
  return false;
}

bool PushToTalk::ptt_key_released(HookKey key) {
  if (!voice_enabled_.load()) return false;
  const PttHotkey record = hotkey();
  const bool key_match = key_part_matches(record, key);
  const auto modifier = modifier_class(key);
  const bool modifier_match = modifier && required(record, *modifier);
  bool result = key_match;
  bool release = false;
  if (record.valid && (key_match || modifier_match)) {
    std::lock_guard lock(machine_mutex_);
    release = machine_.holding;
  }
  if (!release) {
    release = matches_ptt_hotkey(key);
    result = release;
  }
  if (release && !ai_mode_.load() && !toggle_mode_.load()) {
    PttAction action;
    {
      std::lock_guard lock(machine_mutex_);
      action = machine_.release(std::nullopt, pacer_.now());
    }
    if (action.kind == PttAction::Kind::Cancel) {
      cancel_voice_recording();
    } else if (action.kind == PttAction::Kind::Stop) {
      stop_if_current(action.press_id);
    }
  }
  if (modifier) set_held(*modifier, false);
  // The hot key's own key is consumed; a required modifier ends the press
  // too, but the listener still needs to see it go up.
  return result;
}

void PushToTalk::on_ptt_press() {
  if (session_.microphone_test_active()) return;
  const VoiceState state = voice_state();
  if (state == VoiceState::Inserting) return;
  if (state == VoiceState::Transcribing) {
    cancel_voice_recording();
    return;
  }
  const bool toggle = ai_mode_.load() || toggle_mode_.load();
  const bool defer = hotkey().is_lone_modifier();
  PttAction action;
  {
    std::lock_guard lock(machine_mutex_);
    action = machine_.press(pacer_.now(), toggle, defer);
  }
  switch (action.kind) {
    case PttAction::Kind::Start:
      start_voice_recording(action.press_id);
      break;
    case PttAction::Kind::Pending: {
      const std::uint64_t id = action.press_id;
      pacer_.run_later(kLoneModifierDelay, [this, id] { deferred_start(id); });
      break;
    }
    case PttAction::Kind::Stop:
      stop_if_current(action.press_id);
      break;
    case PttAction::Kind::Cancel:
      cancel_voice_recording();
      break;
    case PttAction::Kind::Ignore:
      break;
  }
}

void PushToTalk::toggle_ai_voice() {
  if (!voice_enabled_.load()) return;
  const VoiceState state = voice_state();
  if (state == VoiceState::Idle) {
    if (session_.microphone_test_active()) return;
    ai_mode_.store(true);
    on_ptt_press();
    return;
  }
  if (state != VoiceState::Recording || !ai_mode_.load()) return;
  // The machine's lock first, then the recording's: the order every path
  // that takes both keeps.
  std::lock_guard machine(machine_mutex_);
  if (!machine_.active_press) {
    stop_requested_.store(true);
    return;
  }
  bool same = false;
  {
    std::lock_guard recording(recording_mutex_);
    same = !recording_ || recording_->press_id == *machine_.active_press;
  }
  if (same && voice_state() == VoiceState::Recording) stop_requested_.store(true);
}

void PushToTalk::deferred_start(std::uint64_t press_id) {
  {
    std::lock_guard lock(machine_mutex_);
    if (!machine_.confirm_pending(press_id, pacer_.now())) return;
  }
  start_voice_recording(press_id);
}

void PushToTalk::stop_if_current(std::uint64_t press_id) {
  bool current = false;
  {
    std::lock_guard lock(recording_mutex_);
    current = !recording_ || recording_->press_id == press_id;
  }
  if (current && voice_state() == VoiceState::Recording) stop_requested_.store(true);
}

void PushToTalk::emit(std::string state) { session_.emit_state(VoiceStateUpdate{.state = std::move(state)}); }

void PushToTalk::start_voice_recording(std::uint64_t press_id) {
  auto expected = static_cast<std::uint8_t>(VoiceState::Idle);
  if (!voice_state_.compare_exchange_strong(expected, static_cast<std::uint8_t>(VoiceState::Recording))) {
    ai_mode_.store(false);
    session_.emit_state(VoiceStateUpdate{.state = "error", .error = "busy"});
    return;
  }
  session_.forget_retry_and_candidates();
  cancel_requested_.store(false);
  stop_requested_.store(false);
  last_level_emit_ms_.store(0);
  toggle_latched_.store(ai_mode_.load() || toggle_mode_.load());
  session_.disarm_silence_stop();
  // Dictation types through the same keys: it must not feed the buffer.
  listener_.set_detector_paused(true);
  session_.show_window();
  log::info(kSessionTarget, "[voice] begin press_id={}", press_id);
  session_.emit_state(VoiceStateUpdate{.state = "recording", .level = 0.0F, .remaining = kRecordingSeconds});
  session_.save_foreground();
  session_.run_session(press_id);
}

void PushToTalk::cancel_voice_recording() {
  const VoiceState state = voice_state();
  if (state == VoiceState::Idle || state == VoiceState::Inserting) return;
  cancel_requested_.store(true);
  stop_requested_.store(true);
  if (state == VoiceState::Transcribing) session_.stop_local_engine();
  {
    std::lock_guard lock(machine_mutex_);
    machine_.finish(pacer_.now());
  }
  std::optional<ActiveRecording> taken;
  {
    std::lock_guard lock(recording_mutex_);
    taken = std::exchange(recording_, std::nullopt);
  }
  // Stopping a capture waits for its worker; the caller may be the
  // listener's callback, which must not wait.
  if (taken && taken->recorder) session_.release_recorder(std::move(taken->recorder));
  set_voice_state(VoiceState::Idle);
  ai_mode_.store(false);
  toggle_latched_.store(false);
  session_.disarm_silence_stop();
  emit("idle");
  listener_.set_detector_paused(false);
  session_.hide_window();
}

void PushToTalk::reset_voice_state() {
  session_.forget_retry_and_candidates();
  end_recording();
  emit("idle");
  session_.hide_window();
}

void PushToTalk::end_recording() {
  take_recorder().reset();
  listener_.set_detector_paused(false);
  set_voice_state(VoiceState::Idle);
  {
    std::lock_guard lock(recording_mutex_);
    recording_.reset();
  }
  ai_mode_.store(false);
  toggle_latched_.store(false);
  session_.disarm_silence_stop();
}

void PushToTalk::set_active_recording(std::unique_ptr<Recorder> recorder, std::uint64_t press_id) {
  std::optional<ActiveRecording> old;
  {
    std::lock_guard lock(recording_mutex_);
    old = std::exchange(recording_, ActiveRecording{.recorder = std::move(recorder), .press_id = press_id});
  }
}

bool PushToTalk::advance_state(VoiceState from, VoiceState to) {
  auto expected = static_cast<std::uint8_t>(from);
  return voice_state_.compare_exchange_strong(expected, static_cast<std::uint8_t>(to));
}

void PushToTalk::finish_press() {
  std::lock_guard lock(machine_mutex_);
  machine_.finish(pacer_.now());
}

void PushToTalk::begin_retry() {
  cancel_requested_.store(false);
  stop_requested_.store(false);
  listener_.set_detector_paused(true);
}

void PushToTalk::end_session() {
  finish_press();
  end_recording();
}

std::unique_ptr<Recorder> PushToTalk::take_recorder() {
  std::lock_guard lock(recording_mutex_);
  return recording_ ? std::move(recording_->recorder) : nullptr;
}

std::optional<std::string> PushToTalk::recorder_failure() {
  std::lock_guard lock(recording_mutex_);
  if (!recording_ || !recording_->recorder) return std::nullopt;
  return recording_->recorder->take_failure();
}

bool PushToTalk::has_active_recording() const {
  std::lock_guard lock(recording_mutex_);
  return recording_.has_value();
}

PttMachine PushToTalk::machine() const {
  std::lock_guard lock(machine_mutex_);
  return machine_;
}

}  // namespace tavrel_lib::voice
