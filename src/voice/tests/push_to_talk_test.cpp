// The push-to-talk keys: reading the hot key, the press, hold and release
// timing rules on a fake clock, Escape, the session states that refuse or
// cancel a press, and what the listener still sees of a consumed key.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "executor_test_support.h"
#include "keyboard_test_support.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "listener.h"
#include "tavrel_lib/voice/push_to_talk.h"

namespace tavrel_lib::voice {
namespace {

using keyhook::HookKey;
using keyhook::Key;
using namespace std::chrono_literals;

TEST(PttHotkeyParsing, ModifiersThenOneKey) {
  const struct {
    std::string text;
    std::optional<std::variant<std::monostate, HookKey, ModifierClass>> key;  // nothing: unreadable
    bool cmd = false, ctrl = false, alt = false, shift = false;
    bool lone = false;
  } cases[] = {
      {"Alt+Space", HookKey(Key::Space), false, false, true},
      {" \u2325 + space ", HookKey(Key::Space), false, false, true},
      {"Ctrl+Shift+K", HookKey(Key::KeyK), false, true, false, true},
      {"^+\u21e7+F5", HookKey(Key::F5), false, true, false, true},
      {"\u2318+1", HookKey(Key::Num1), true},
      {"cmd", ModifierClass::Command, false, false, false, false, true},
      {"Option", ModifierClass::Option, false, false, false, false, true},
      {"shift+alt", ModifierClass::Option, false, false, false, true, false},
      {"f13", HookKey(Key::F13)},
      {"", std::nullopt},
      {"alt+", std::nullopt},
      {"hyper+a", std::nullopt},
      {"a+b", std::nullopt},
      {"nokey", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_ptt_hotkey(c.text);
    ASSERT_EQ(parsed.has_value(), c.key.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_TRUE(parsed->valid) << c.text;
    EXPECT_EQ(parsed->key, *c.key) << c.text;
    EXPECT_EQ(parsed->cmd, c.cmd) << c.text;
    EXPECT_EQ(parsed->ctrl, c.ctrl) << c.text;
    EXPECT_EQ(parsed->alt, c.alt) << c.text;
    EXPECT_EQ(parsed->shift, c.shift) << c.text;
    EXPECT_EQ(parsed->is_lone_modifier(), c.lone) << c.text;
  }
}

// The keys over a fake clock and a recording session.
struct Rig {
  explicit Rig(std::string_view hotkey = "f5", bool toggle = false) {
    ptt.apply_settings(true, hotkey, toggle);
    session.take();
  }

  // Steps: "+Key" and "-Key" press and release a key by its name, "wait N"
  // moves the clock N ms, "timers" runs the delayed starts, "state NAME"
  // is where the session thread has taken the session, "mic-test" marks
  // the microphone test as recording. Answers, per key step, "1" when the
  // key was consumed and "0" when it was not.
  std::string run(const std::vector<std::string>& steps) {
    std::string consumed;
    for (const auto& step : steps) {
      if (step[0] == '+' || step[0] == '-') {
        const auto key = keyhook::key_from_name(step.substr(1));
        if (!key) {
          ADD_FAILURE() << "no key " << step;
          continue;
        }
        consumed += (step[0] == '+' ? ptt.ptt_key_pressed(*key) : ptt.ptt_key_released(*key)) ? '1' : '0';
      } else if (step.starts_with("wait ")) {
        pacer.sleep(std::chrono::milliseconds(std::stoi(step.substr(5))));
      } else if (step == "timers") {
        pacer.run_delayed();
      } else if (step == "ai") {
        ptt.toggle_ai_voice();
      } else if (step == "ptt") {
        ptt.on_ptt_press();
      } else if (step == "mic-test") {
        session.set_microphone_test_active(true);
      } else if (step.starts_with("state ")) {
        for (const auto s : {VoiceState::Idle, VoiceState::Recording, VoiceState::Transcribing,
                             VoiceState::Inserting, VoiceState::Preparing}) {
          if (to_string(s) == step.substr(6)) ptt.set_voice_state(s);
        }
      } else {
        ADD_FAILURE() << "unknown step " << step;
      }
    }
    return consumed;
  }

  // The session calls that show what the keys decided, since the last call.
  std::vector<std::string> decisions() {
    std::vector<std::string> out;
    for (auto& call : session.take()) {
      if (call.starts_with("state ") || call.starts_with("session ") || call == "stop-engine") {
        out.push_back(std::move(call));
      }
    }
    return out;
  }

  keyboard::test::Timeline timeline;
  keyboard::test::FakePacer pacer{timeline};
  keyboard::listener::ListenerState listener;
  RecordingVoiceSession session;
  PushToTalk ptt{listener, pacer, session};
};

// A recorder that says when it is dropped.
class FlagRecorder final : public Recorder {
 public:
  explicit FlagRecorder(bool& dropped) : dropped_(dropped) {}
  ~FlagRecorder() override { dropped_ = true; }

 private:
  bool& dropped_;
};

const std::string kStarted = "state recording level=0 remaining=120";

TEST(PushToTalk, PressHoldAndReleaseTimingRules) {
  const struct {
    std::string name;
    std::string hotkey;
    bool toggle;
    std::vector<std::string> steps;
    std::string consumed;
    std::vector<std::string> decisions;
    VoiceState state;
    bool stop_requested;
  } cases[] = {
      {"hold: a long press stops for transcription",
       "alt+space", false, {"+Alt", "+Space", "wait 400", "-Space", "-Alt"}, "0110",
       {kStarted, "session 1"}, VoiceState::Recording, true},
      {"hold: releasing the required modifier first ends it the same way, unconsumed",
       "alt+space", false, {"+Alt", "+Space", "wait 300", "-Alt", "-Space"}, "0100",
       {kStarted, "session 1"}, VoiceState::Recording, true},
      {"hold: a press shorter than 300 ms is cancelled",
       "alt+space", false, {"+Alt", "+Space", "wait 299", "-Space"}, "011",
       {kStarted, "session 1", "state idle"}, VoiceState::Idle, true},
      {"the key without its modifier is not the hot key",
       "alt+space", false, {"+Space", "-Space"}, "00", {}, VoiceState::Idle, false},
      {"more modifiers than required still match",
       "alt+space", false, {"+ShiftLeft", "+AltGr", "+Space"}, "001", {kStarted, "session 1"},
       VoiceState::Recording, false},
      {"hold: auto-repeat neither restarts nor stops",
       "alt+space", false, {"+Alt", "+Space", "wait 300", "+Space", "wait 300", "+Space"}, "0111",
       {kStarted, "session 1"}, VoiceState::Recording, false},
      {"lone modifier: recording starts 150 ms after the press; the 300 ms count from then",
       "cmd", false, {"+MetaRight", "wait 150", "timers", "wait 299", "-MetaRight"}, "11",
       {kStarted, "session 1", "state idle"}, VoiceState::Idle, true},
      {"lone modifier: held long enough, it stops",
       "cmd", false, {"+MetaLeft", "wait 150", "timers", "wait 300", "-MetaLeft"}, "11",
       {kStarted, "session 1"}, VoiceState::Recording, true},
      {"lone modifier: a shortcut typed quickly starts nothing",
       "cmd", false, {"+MetaLeft", "+KeyC", "wait 150", "timers", "-KeyC", "-MetaLeft"}, "1001", {},
       VoiceState::Idle, false},
      {"lone modifier: a tap shorter than 150 ms starts nothing",
       "cmd", false, {"+MetaLeft", "wait 100", "-MetaLeft", "wait 100", "timers"}, "11", {}, VoiceState::Idle,
       false},
      {"toggle: releases change nothing; a second press after 300 ms stops",
       "f5", true, {"+F5", "-F5", "wait 300", "+F5", "-F5"}, "1111", {kStarted, "session 1"},
       VoiceState::Recording, true},
      {"toggle: a second press from 250 ms cancels",
       "f5", true, {"+F5", "-F5", "wait 250", "+F5"}, "111", {kStarted, "session 1", "state idle"},
       VoiceState::Idle, true},
      {"toggle: a second press before 250 ms is ignored",
       "f5", true, {"+F5", "wait 249", "+F5"}, "11", {kStarted, "session 1"}, VoiceState::Recording, false},
      {"Escape cancels a recording and is consumed",
       "f5", true, {"+F5", "wait 50", "+Escape", "-Escape"}, "110", {kStarted, "session 1", "state idle"},
       VoiceState::Idle, true},
      {"Escape while idle passes on",
       "f5", true, {"+Escape"}, "0", {}, VoiceState::Idle, false},
      {"a press within 450 ms of a cancel is ignored, a later one starts",
       "f5", true, {"+F5", "+Escape", "wait 449", "+F5", "wait 1", "+F5"}, "1111",
       {kStarted, "session 1", "state idle", kStarted, "session 2"}, VoiceState::Recording, false},
      {"transcribing: the hot key cancels and stops the local engine",
       "f5", false, {"+F5", "wait 400", "-F5", "state transcribing", "wait 300", "+F5"}, "111",
       {kStarted, "session 1", "stop-engine", "state idle"}, VoiceState::Idle, true},
      {"transcribing: Escape cancels too",
       "f5", false, {"+F5", "wait 400", "-F5", "state transcribing", "+Escape"}, "111",
       {kStarted, "session 1", "stop-engine", "state idle"}, VoiceState::Idle, true},
      {"inserting: the hot key is ignored and Escape passes on",
       "f5", false, {"+F5", "wait 400", "-F5", "state inserting", "wait 300", "+F5", "+Escape"}, "1110",
       {kStarted, "session 1"}, VoiceState::Inserting, true},
      {"preparing: a new press is busy; released early it cancels the session",
       "f5", false, {"+F5", "wait 400", "-F5", "state preparing", "wait 300", "+F5", "wait 100", "-F5"}, "1111",
       {kStarted, "session 1", "state error error=busy", "state idle"}, VoiceState::Idle, true},
      {"preparing: a busy press held long ends without effect",
       "f5", false, {"+F5", "wait 400", "-F5", "state preparing", "wait 300", "+F5", "wait 300", "-F5"}, "1111",
       {kStarted, "session 1", "state error error=busy"}, VoiceState::Preparing, true},
      {"the microphone test keeps the hot key from starting",
       "f5", true, {"mic-test", "+F5"}, "1", {}, VoiceState::Idle, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.hotkey, c.toggle);
    EXPECT_EQ(rig.run(c.steps), c.consumed);
    EXPECT_EQ(rig.decisions(), c.decisions);
    EXPECT_EQ(rig.ptt.voice_state(), c.state);
    EXPECT_EQ(rig.ptt.stop_requested(), c.stop_requested);
  }
}

TEST(PushToTalk, RecordingPausesDetectionAndCancelGivesItBack) {
  Rig rig;
  EXPECT_EQ(rig.run({"+F5"}), "1");
  EXPECT_TRUE(rig.listener.detector_paused());
  EXPECT_FALSE(rig.ptt.toggle_latched());
  bool dropped = false;
  rig.ptt.set_active_recording(std::make_unique<FlagRecorder>(dropped), 1);
  rig.session.take();
  rig.ptt.cancel_voice_recording();
  EXPECT_FALSE(rig.listener.detector_paused());
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(rig.ptt.has_active_recording());
  // The recorder goes to the session to be dropped off the listener's thread.
  EXPECT_EQ(rig.session.take(), (std::vector<std::string>{"release-recorder", "disarm-silence", "state idle", "hide"}));
  EXPECT_TRUE(rig.ptt.cancel_requested());
  // A cancel while idle does nothing.
  rig.ptt.cancel_voice_recording();
  EXPECT_TRUE(rig.session.take().empty());
}

TEST(PushToTalk, AStartWhileBusyOnlyAnswersBusy) {
  Rig rig;
  rig.ptt.start_voice_recording(1);
  rig.session.take();
  rig.ptt.set_ai_mode(true);
  rig.ptt.start_voice_recording(2);
  EXPECT_FALSE(rig.ptt.ai_mode());
  EXPECT_EQ(rig.session.take(), std::vector<std::string>{"state error error=busy"});
  EXPECT_EQ(rig.ptt.voice_state(), VoiceState::Recording);
}

TEST(PushToTalk, ResetLeavesTheRequestsUntilTheNextStart) {
  Rig rig("f5", true);
  EXPECT_EQ(rig.run({"+F5", "wait 300", "+F5"}), "11");
  EXPECT_TRUE(rig.ptt.stop_requested());
  rig.ptt.set_voice_state(VoiceState::Inserting);
  bool dropped = false;
  rig.ptt.set_active_recording(std::make_unique<FlagRecorder>(dropped), 1);
  rig.session.take();
  rig.ptt.reset_voice_state();
  EXPECT_TRUE(dropped);
  EXPECT_EQ(rig.ptt.voice_state(), VoiceState::Idle);
  EXPECT_FALSE(rig.ptt.has_active_recording());
  EXPECT_TRUE(rig.ptt.stop_requested());
  EXPECT_EQ(rig.session.take(),
            (std::vector<std::string>{"forget-retry", "disarm-silence", "state idle", "hide"}));
  EXPECT_EQ(rig.run({"wait 300", "+F5"}), "1");
  EXPECT_FALSE(rig.ptt.stop_requested());
  EXPECT_FALSE(rig.ptt.cancel_requested());
  EXPECT_TRUE(rig.ptt.toggle_latched());
  EXPECT_EQ(rig.session.take(), (std::vector<std::string>{"forget-retry", "disarm-silence", "show", kStarted,
                                                          "save-foreground", "session 2"}));
}

TEST(PushToTalk, VoiceInputOffLeavesEveryKeyAlone) {
  Rig rig("f5");
  rig.ptt.apply_settings(false, "f5", false);
  rig.session.take();
  rig.ptt.set_voice_state(VoiceState::Recording);  // as if a session were still running
  EXPECT_EQ(rig.run({"+F5", "-F5", "+Escape", "+MetaLeft"}), "0000");
  EXPECT_EQ(rig.ptt.voice_state(), VoiceState::Recording);
  EXPECT_FALSE(rig.ptt.matches_ptt_hotkey(Key::F5));
  EXPECT_TRUE(rig.session.take().empty());
}

TEST(PushToTalk, SwitchingVoiceInputOffEndsARunningSession) {
  Rig rig("f5");
  EXPECT_EQ(rig.run({"+F5"}), "1");
  bool dropped = false;
  rig.ptt.set_active_recording(std::make_unique<FlagRecorder>(dropped), 1);
  rig.ptt.apply_settings(false, "", false);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(rig.ptt.voice_state(), VoiceState::Idle);
  EXPECT_TRUE(rig.ptt.stop_requested());
  EXPECT_TRUE(rig.ptt.cancel_requested());
  EXPECT_FALSE(rig.listener.detector_paused());
  EXPECT_FALSE(rig.ptt.machine().holding);
  EXPECT_EQ(rig.ptt.machine().press_counter, 1U);  // press ids keep counting
}

TEST(PushToTalk, AnUnreadableHotKeyMatchesNothing) {
  keyboard::test::LogLines log;
  Rig rig("hyper+a");
  EXPECT_EQ(log.count("[voice] unrecognized PTT hotkey hyper+a; PTT stays disabled"), 1U);
  EXPECT_EQ(rig.run({"+KeyA", "-KeyA"}), "00");
  EXPECT_TRUE(rig.decisions().empty());
}

// The listener: a consumed press or release does nothing more there.
TEST(PushToTalk, TheListenerDoesNothingMoreWithAConsumedKey) {
  shell::App app{shell::make_headless_backend(), tvl_runtime::global()};
  auto main = std::dynamic_pointer_cast<shell::HeadlessWindow>(*app.create_window({.label = "main"}));
  const keyboard::listener::ListenerContext context{.app = &app, .main_window = main};
  Rig rig("alt+space");
  keyboard::trigger::TriggerEvaluator evaluator{
      rig.listener,
      keyboard::trigger::TriggerPorts{.send_action = [](keyboard::executor::ExecutorAction) {}}};
  keyboard::listener::EventRouter router{rig.listener, evaluator, [](keyboard::executor::ExecutorAction) {}};
  router.set_key_interceptor(&rig.ptt);
  const auto send = [&](keyhook::HookEventKind kind) { router.handle_event({.kind = kind}, context); };

  send(keyhook::KeyPress{Key::KeyA});
  send(keyhook::KeyRelease{Key::KeyA});
  send(keyhook::KeyPress{Key::Alt});    // not consumed: the listener sees the modifier
  EXPECT_TRUE(rig.listener.modifier_active());
  send(keyhook::KeyPress{Key::Space});  // the hot key
  send(keyhook::KeyRelease{Key::Alt});  // ends the press, not consumed
  EXPECT_FALSE(rig.listener.modifier_active());
  send(keyhook::KeyRelease{Key::Space});
  std::vector<std::string> labels;
  for (const auto& e : main->events()) {
    if (e.event == "KeyPress") labels.push_back(e.payload);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"\"a\"", "\"Alt\""}));
  EXPECT_EQ(rig.decisions(), (std::vector<std::string>{kStarted, "session 1", "state idle"}));
}


// The AI voice key toggles: a first press begins a session in AI mode, a
// second one while it records asks it to stop; every other state, and a
// plain dictation session, is left alone.
TEST(PushToTalk, TheAiVoiceKeyStartsAndStopsOnlyItsOwnSession) {
  const struct {
    std::string name;
    bool voice_enabled;
    std::vector<std::string> steps;
    std::vector<std::string> decisions;
    bool ai_mode;
    bool stop_requested;
  } cases[] = {
      {"voice input off: nothing", false, {"ai"}, {}, false, false},
      {"idle: an AI-mode session begins", true, {"ai"}, {kStarted, "session 1"}, true, false},
      {"idle while the microphone test records: nothing", true, {"mic-test", "ai"}, {}, false, false},
      {"second press while it records: stop", true, {"ai", "wait 400", "ai"}, {kStarted, "session 1"}, true, true},
      {"second press soon after: still a stop request, not a cancel", true, {"ai", "wait 50", "ai"},
       {kStarted, "session 1"}, true, true},
      {"a plain dictation session recording: nothing", true, {"ptt", "wait 400", "ai"},
       {kStarted, "session 1"}, false, false},
      {"transcribing: nothing", true, {"ai", "state transcribing", "ai"}, {kStarted, "session 1"}, true, false},
      {"preparing: nothing", true, {"state preparing", "ai"}, {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig("f5", false);
    if (!c.voice_enabled) rig.ptt.apply_settings(false, "f5", false);
    rig.session.take();
    // Switching voice input off has already asked a session to stop.
    const bool stop_before = rig.ptt.stop_requested();
    rig.run(c.steps);
    EXPECT_EQ(rig.decisions(), c.decisions);
    EXPECT_EQ(rig.ptt.ai_mode(), c.ai_mode);
    EXPECT_EQ(rig.ptt.stop_requested(), c.stop_requested || stop_before);
  }
}

}  // namespace
}  // namespace tavrel_lib::voice
