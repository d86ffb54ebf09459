// Key event routing: which key types which character and shows which
// label, the modifier gate, the detector pause, mouse clicks, the program's
// own input, and what reaches trigger evaluation.
#include <gtest/gtest.h>

#include <variant>

#include "keyboard_test_support.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "listener.h"

namespace tavrel_lib::keyboard::listener {
namespace {

using keyhook::HookEvent;
using keyhook::HookKey;
using keyhook::Key;
using test::make_entry;
using tvl_trigger::detector::DetectorEvent;
using Kind = DetectorEvent::Kind;

TEST(KeyConversion, KeysGiveTheirCharacterOrKindAndTheirLabel) {
  const struct {
    HookKey key;
    std::optional<DetectorEvent> plain;
    std::optional<DetectorEvent> shifted;
    std::optional<std::string_view> label;
  } cases[] = {
      {Key::KeyA, tvl_trigger::detector::char_event(U'a'), tvl_trigger::detector::char_event(U'A'), "a"},
      {Key::Num1, tvl_trigger::detector::char_event(U'1'), tvl_trigger::detector::char_event(U'!'), "1"},
      {Key::Num2, tvl_trigger::detector::char_event(U'2'), tvl_trigger::detector::char_event(U'@'), "2"},
      {Key::Minus, tvl_trigger::detector::char_event(U'-'), tvl_trigger::detector::char_event(U'_'), "-"},
      {Key::Quote, tvl_trigger::detector::char_event(U'\''), tvl_trigger::detector::char_event(U'"'), "'"},
      {Key::BackSlash, tvl_trigger::detector::char_event(U'\\'), tvl_trigger::detector::char_event(U'|'), "\\"},
      {Key::BackQuote, tvl_trigger::detector::char_event(U'`'), tvl_trigger::detector::char_event(U'~'), "`"},
      {Key::Slash, tvl_trigger::detector::char_event(U'/'), tvl_trigger::detector::char_event(U'?'), "/"},
      {Key::Kp7, tvl_trigger::detector::char_event(U'7'), tvl_trigger::detector::char_event(U'7'), "7"},
      {Key::KpPlus, tvl_trigger::detector::char_event(U'+'), tvl_trigger::detector::char_event(U'+'), "+"},
      {Key::KpMinus, tvl_trigger::detector::char_event(U'-'), tvl_trigger::detector::char_event(U'-'), "\u2212"},
      {Key::KpMultiply, tvl_trigger::detector::char_event(U'*'), tvl_trigger::detector::char_event(U'*'), "\u00d7"},
      {Key::Backspace, tvl_trigger::detector::key_event(Kind::Backspace), tvl_trigger::detector::key_event(Kind::Backspace), "\u232b"},
      {Key::Space, tvl_trigger::detector::key_event(Kind::Space), tvl_trigger::detector::key_event(Kind::Space), "\u2423"},
      {Key::Tab, tvl_trigger::detector::key_event(Kind::Tab), tvl_trigger::detector::key_event(Kind::Tab), "\u21b9"},
      {Key::Return, tvl_trigger::detector::key_event(Kind::Enter), tvl_trigger::detector::key_event(Kind::Enter), "\u23ce"},
      {Key::KpReturn, tvl_trigger::detector::key_event(Kind::Enter), tvl_trigger::detector::key_event(Kind::Enter), "\u23ce"},
      {Key::Escape, tvl_trigger::detector::key_event(Kind::Escape), tvl_trigger::detector::key_event(Kind::Escape), "\u238b"},
      {Key::UpArrow, tvl_trigger::detector::other_event("\u2191"), tvl_trigger::detector::other_event("\u2191"), "\u2191"},
      {Key::Delete, tvl_trigger::detector::other_event("\u2326"), tvl_trigger::detector::other_event("\u2326"), "\u2326"},
      {Key::F5, tvl_trigger::detector::other_event("F5"), tvl_trigger::detector::other_event("F5"), "F5"},
      {Key::ShiftLeft, tvl_trigger::detector::other_event("\u21e7"), tvl_trigger::detector::other_event("\u21e7"), "\u21e7"},
      {Key::CapsLock, tvl_trigger::detector::other_event("\u21ec"), tvl_trigger::detector::other_event("\u21ec"), "\u21ec"},
      {Key::Alt, tvl_trigger::detector::other_event("Alt"), tvl_trigger::detector::other_event("Alt"), "Alt"},
      {Key::MetaLeft, tvl_trigger::detector::other_event("\u2318"), tvl_trigger::detector::other_event("\u2318"), "\u2318"},
      {Key::F13, std::nullopt, std::nullopt, std::nullopt},
      {Key::KpDecimal, std::nullopt, std::nullopt, std::nullopt},
      {Key::VolumeUp, std::nullopt, std::nullopt, std::nullopt},
      {HookKey::unknown(52), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string name = keyhook::key_name(c.key);
    EXPECT_EQ(convert_key_to_event(c.key, false), c.plain) << name;
    EXPECT_EQ(convert_key_to_event(c.key, true), c.shifted) << name;
    EXPECT_EQ(listener::key_label(c.key), c.label) << name;
  }
}

class RoutingTest : public testing::Test {
 protected:
  RoutingTest() {
    auto created = app.create_window({.label = "main"});
    main = std::dynamic_pointer_cast<shell::HeadlessWindow>(*created);
    context = {.app = &app, .main_window = main};
    evaluator.set_db_instance(source);
  }

  void send(keyhook::HookEventKind kind, bool own = false) {
    router.handle_event(HookEvent{.kind = kind, .own = own}, context);
  }
  void press(HookKey key) { send(keyhook::KeyPress{key}); }
  void release(HookKey key) { send(keyhook::KeyRelease{key}); }
  void tap(HookKey key) {
    press(key);
    release(key);
  }
  void click() {
    send(keyhook::ButtonPress{keyhook::Button::Left});
    send(keyhook::ButtonRelease{keyhook::Button::Left});
  }

  // The payloads of one event sent to the main window, in order.
  std::vector<std::string> delivered(std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& e : main->events()) {
      if (e.event == event) out.push_back(e.payload);
    }
    return out;
  }

  test::LogLines log;
  shell::App app{shell::make_headless_backend(), tvl_runtime::global()};
  std::shared_ptr<shell::HeadlessWindow> main;
  ListenerContext context;
  ListenerState state;
  std::shared_ptr<test::MemorySource> source = std::make_shared<test::MemorySource>();
  bool tabstops_pending = false;
  std::vector<executor::ExecutorAction> sent;
  trigger::TriggerEvaluator evaluator{
      state, trigger::TriggerPorts{
                 .tabstops_pending = [this] { return tabstops_pending; },
                 .send_action = [this](executor::ExecutorAction a) { sent.push_back(std::move(a)); }}};
  EventRouter router{state, evaluator,
                     [this](executor::ExecutorAction a) { sent.push_back(std::move(a)); }};
};

TEST_F(RoutingTest, ShiftChoosesTheCharacterAndCapsLockDoesNot) {
  press(Key::ShiftLeft);
  tap(Key::KeyH);
  release(Key::ShiftLeft);
  for (const Key k : {Key::KeyE, Key::KeyL, Key::KeyL, Key::KeyO}) tap(k);
  EXPECT_EQ(state.get_buffer(), "Hello");

  state.clear_buffer();
  tap(Key::CapsLock);
  for (const Key k : {Key::KeyH, Key::KeyE, Key::KeyL, Key::KeyL, Key::KeyO}) tap(k);
  EXPECT_EQ(state.get_buffer(), "hello");
}

TEST_F(RoutingTest, EditingKeysAndKeysThatTypeNothing) {
  tap(Key::Backspace);
  EXPECT_EQ(state.get_buffer(), "");
  for (const Key k : {Key::KeyA, Key::KeyB}) tap(k);
  for (const Key k : {Key::LeftArrow, Key::UpArrow, Key::Delete, Key::F1, Key::F13, Key::Home}) {
    tap(k);
  }
  EXPECT_EQ(state.get_buffer(), "ab");
  tap(Key::Backspace);
  EXPECT_EQ(state.get_buffer(), "a");
  tap(Key::Escape);
  EXPECT_EQ(state.get_buffer(), "");

  for (int i = 0; i < 300; ++i) tap(Key::KeyX);
  EXPECT_EQ(state.get_buffer(), std::string(256, 'x'));
}

TEST_F(RoutingTest, LabelsAndTheBufferGoToTheMainWindow) {
  tap(Key::KeyA);
  tap(Key::KpMinus);
  tap(Key::F13);  // no label: nothing shown, nothing typed
  tap(Key::Return);
  EXPECT_EQ(delivered("KeyPress"), (std::vector<std::string>{"\"a\"", "\"\u2212\"", "\"\u23ce\""}));
  EXPECT_EQ(delivered("toolbar-code"), (std::vector<std::string>{"\"a\"", "\"a-\"", "\"a-\\n\""}));
}

TEST_F(RoutingTest, APageThatDoesNotListenIsSentNothingAndAListenerStillHearsEveryKey) {
  main->set_hears_only_listened(true);
  tap(Key::KeyA);
  tap(Key::Space);
  EXPECT_TRUE(main->events().empty()) << "the page listens for neither event";

  app.page_listens("main", "KeyPress");
  std::vector<std::string> heard;
  app.listen("toolbar-code", [&](const shell::Event& e) { heard.push_back(e.target + " " + e.payload); });
  tap(Key::KeyB);
  tap(Key::Backspace);
  EXPECT_EQ(delivered("KeyPress"), (std::vector<std::string>{"\"b\"", "\"\u232b\""}));
  EXPECT_EQ(heard, (std::vector<std::string>{"main \"a b\"", "main \"a \""}));
  EXPECT_EQ(delivered("toolbar-code"), (std::vector<std::string>{"\"a b\"", "\"a \""}))
      << "sent where a listener of the program's hears it, the page has it too";
}

TEST_F(RoutingTest, HeldModifiersKeepShortcutsOutOfTheBuffer) {
  for (const Key k : {Key::KeyA, Key::KeyB}) tap(k);
  press(Key::MetaLeft);
  tap(Key::KeyC);
  EXPECT_EQ(state.get_buffer(), "ab");
  EXPECT_EQ(delivered("KeyPress").back(), "\"c\"") << "the label is still shown";
  EXPECT_EQ(log.count("[Listener] Ignoring key (character key) while modifier pressed"), 1u);

  press(Key::ControlLeft);
  release(Key::ControlLeft);  // one flag for every modifier
  tap(Key::KeyD);
  EXPECT_EQ(state.get_buffer(), "abd");

  press(Key::ShiftLeft);
  tap(Key::KeyE);
  release(Key::ShiftLeft);
  EXPECT_EQ(state.get_buffer(), "abdE") << "Shift alone does not close the gate";
}

TEST_F(RoutingTest, AKeyUnderAModifierStillRunsTheTriggerCheck) {
  source->set_triggers({make_entry({.abbr_prefix = "ab", .need_trigger_key = true, .trigger_keys = {"c"}})});
  for (const Key k : {Key::KeyA, Key::KeyB}) tap(k);
  press(Key::MetaLeft);
  tap(Key::KeyC);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<executor::action::Expand>(sent[0]).input_abbr, "ab");
}

// The user typed "btw", then "ok" at once after it. No pause follows an
// expansion: however the keys reach the router (on time, held while the
// program typed and given back, behind a busy listener), the second
// abbreviation expands too, and each once.
TEST_F(RoutingTest, AnAbbreviationTypedOnRightAfterAnExpansionExpandsHoweverItsKeysArrive) {
  using namespace std::chrono_literals;
  const struct {
    const char* name;
    std::chrono::milliseconds held, late;  // of every key after the first expansion's
  } cases[] = {
      {"received on time", 0ms, 0ms},
      {"held, then given back", 200ms, 5ms},
      {"received late", 0ms, 400ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListenerState fresh_state;
    std::vector<executor::ExecutorAction> expanded;
    trigger::TriggerEvaluator fresh{
        fresh_state,
        trigger::TriggerPorts{.send_action = [&](executor::ExecutorAction a) { expanded.push_back(std::move(a)); }}};
    fresh.set_db_instance(source);
    source->set_triggers({make_entry({.abbr_prefix = "btw"}), make_entry({.abbr_prefix = "ok"})});
    EventRouter routing{fresh_state, fresh, [&](executor::ExecutorAction a) { expanded.push_back(std::move(a)); }};
    auto tap_at = [&](Key key, std::chrono::milliseconds held, std::chrono::milliseconds late) {
      routing.handle_event(HookEvent{.kind = keyhook::KeyPress{key}, .held_for = held, .late_by = late}, context);
      routing.handle_event(HookEvent{.kind = keyhook::KeyRelease{key}, .held_for = held, .late_by = late}, context);
    };
    for (const Key key : {Key::KeyB, Key::KeyT, Key::KeyW}) tap_at(key, 0ms, 0ms);
    ASSERT_EQ(expanded.size(), 1u);
    for (const Key key : {Key::Space, Key::KeyO, Key::KeyK}) tap_at(key, c.held, c.late);
    ASSERT_EQ(expanded.size(), 2u);
    EXPECT_EQ(std::get<executor::action::Expand>(expanded[1]).input_abbr, "ok");
  }
}

TEST_F(RoutingTest, APausedDetectorLeavesTheBufferButKeysStillShow) {
  tap(Key::KeyA);
  state.set_detector_paused(true);
  tap(Key::KeyB);
  EXPECT_EQ(state.get_buffer(), "a");
  EXPECT_EQ(delivered("KeyPress").back(), "\"b\"");
  EXPECT_EQ(delivered("toolbar-code").back(), "\"a\"");
  state.set_detector_paused(false);
  tap(Key::KeyC);
  EXPECT_EQ(state.get_buffer(), "ac");
  EXPECT_EQ(log.count("[Listener] Detector paused: true"), 1u);
}

TEST_F(RoutingTest, AMouseClickEmptiesTheBuffer) {
  tap(Key::KeyA);
  click();
  EXPECT_EQ(state.get_buffer(), "");
  EXPECT_EQ(delivered("toolbar-code").back(), "\"\"");

  tap(Key::KeyB);
  state.set_emit_suppressed(true);
  const auto shown = delivered("toolbar-code").size();
  click();
  EXPECT_EQ(state.get_buffer(), "");
  EXPECT_EQ(delivered("toolbar-code").size(), shown) << "emptied, but not shown";

  send(keyhook::MouseMove{10, 20});
  send(keyhook::Wheel{0, 1});
  EXPECT_EQ(state.get_buffer(), "");
}

TEST_F(RoutingTest, TheProgramsOwnInputIsIgnored) {
  source->set_triggers({make_entry({.abbr_prefix = "ab"})});
  tap(Key::KeyA);
  send(keyhook::KeyPress{Key::KeyB}, true);
  send(keyhook::KeyRelease{Key::KeyB}, true);
  send(keyhook::ButtonRelease{keyhook::Button::Left}, true);
  EXPECT_EQ(state.get_buffer(), "a");
  EXPECT_EQ(delivered("KeyPress").size(), 1u);
  EXPECT_TRUE(sent.empty());

  tap(Key::KeyB);
  EXPECT_EQ(sent.size(), 1u) << "the user's own b expands";
}

TEST_F(RoutingTest, ReleasesGoToTheTabStopJumpFirst) {
  source->set_triggers({make_entry({.abbr_prefix = "a", .need_trigger_key = true, .trigger_keys = {"tab"}})});
  source->change_config([](auto& c) {
    c.tabstop_jump_enabled = true;
    c.tabstop_jump_keys = {"tab"};
  });
  tabstops_pending = true;
  tap(Key::KeyA);
  tap(Key::Tab);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<executor::action::TabstopJump>(sent[0]));

  tabstops_pending = false;
  tap(Key::Backspace);
  tap(Key::Tab);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<executor::action::Expand>(sent[1]));
}

TEST_F(RoutingTest, CharacterKeysAreNotNamedInTheLog) {
  for (const Key k : {Key::KeyS, Key::KeyE, Key::KeyC, Key::KeyR, Key::KeyE, Key::KeyT}) tap(k);
  tap(Key::F5);
  EXPECT_EQ(log.count("[Listener] KeyPress: (character key)"), 6u);
  EXPECT_EQ(log.count("[Listener] KeyPress: F5"), 1u);
  EXPECT_EQ(log.count("[Listener] Buffer: 6 bytes"), 2u) << "after the t, and after F5";
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("KeyS"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

// What an expansion deletes, from what was typed and how: the keys (a
// letter, ";", " ", "\n" for Return, "\t" for Tab), "0" and "1" for text
// expansion switched off and on (the key still held stays held), "^" for a
// click, "@" for the focus moving to another window, and ">" before a key
// pressed while the one before it is still down (rolled over).
struct DeletionCase {
  const char* name;
  const char* typed;
  bool need_trigger_key = false;
  std::vector<std::string> trigger_keys = {"spacebar"};
  bool keep_trigger_key = false;
  // Nothing expands when empty.
  std::optional<std::size_t> deleted;
  std::string kept;  // typed again after the snippet
};

void PrintTo(const DeletionCase& c, std::ostream* out) { *out << c.name; }

class DeletionTest : public RoutingTest, public testing::WithParamInterface<DeletionCase> {
 protected:
  static HookKey key_for(char c) {
    switch (c) {
      case ' ':
        return Key::Space;
      case '\n':
        return Key::Return;
      case '\t':
        return Key::Tab;
      case ';':
        return Key::SemiColon;
      default:
        return *keyhook::key_from_name(std::string("Key") + static_cast<char>(c - 'a' + 'A'));
    }
  }
  void type(std::string_view typed) {
    std::optional<HookKey> held;
    bool roll_over = false;
    for (const char c : typed) {
      if (c == '0' || c == '1') {
        source->change_config([on = c == '1'](auto& config) { config.enable_shortcut = on; });
      } else if (c == '^') {
        click();
      } else if (c == '@') {
        ++focused;
      } else if (c == '>') {
        roll_over = true;
      } else {
        const HookKey key = key_for(c);
        if (held && !roll_over) release(*held);
        press(key);
        if (held && roll_over) release(*held);
        held = key;
        roll_over = false;
      }
    }
    if (held) release(*held);
  }
  std::uint64_t focused = 1;
};

TEST_P(DeletionTest, AnExpansionDeletesExactlyTheAbbreviationAndTheKeyTypedAfterIt) {
  const auto& c = GetParam();
  source->set_triggers({make_entry({.abbr_prefix = ";sig", .need_trigger_key = c.need_trigger_key,
                                    .trigger_keys = c.trigger_keys})});
  source->change_config([&](auto& config) { config.keep_trigger_key = c.keep_trigger_key; });
  router.set_focus_source([this] { return focused; });
  type(c.typed);
  std::optional<std::size_t> deleted;
  std::string kept;
  for (const auto& action : sent) {
    if (const auto* expand = std::get_if<executor::action::Expand>(&action)) {
      deleted = trigger::characters_to_delete(expand->entry, expand->typed_after);
      kept = trigger::text_kept_after(expand->entry, *expand->config, expand->typed_after);
    }
  }
  EXPECT_EQ(deleted, c.deleted);
  EXPECT_EQ(kept, c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    BufferKeyAndSwitch, DeletionTest,
    testing::Values(
        DeletionCase{.name = "TypedWhileOn", .typed = "yy ;sig", .deleted = 4},
        DeletionCase{.name = "AfterALineBreak", .typed = "yy\n;sig", .deleted = 4},
        DeletionCase{.name = "TypedOffReturnHeldThroughTheSwitchOn", .typed = "0yy ;sig\n1on"},
        DeletionCase{.name = "TypedOffThenOnLater", .typed = "0yy ;sig\n1 on"},
        DeletionCase{.name = "SwitchedOffInsideTheAbbreviation", .typed = ";s0i1g"},
        DeletionCase{.name = "SwitchedOffAndOnBetweenTwo", .typed = ";si 01;sig", .deleted = 4},
        DeletionCase{.name = "AClickInside", .typed = ";si^g"},
        DeletionCase{.name = "FocusMovedInside", .typed = ";si@g"},
        DeletionCase{.name = "FocusMovedBefore", .typed = "ab@;sig", .deleted = 4},
        // Judged as the last letter went down: the key pressed before it
        // came up is held, and follows the snippet.
        DeletionCase{.name = "SpaceRolledOverTheLastLetter", .typed = "x ;sig> ", .deleted = 4},
        DeletionCase{.name = "ReturnRolledOverTheLastLetter", .typed = "x ;sig>\n", .deleted = 4},
        DeletionCase{.name = "TriggerSpace", .typed = "x ;sig ", .need_trigger_key = true, .deleted = 5},
        DeletionCase{.name = "TriggerSpaceKept", .typed = "x ;sig ", .need_trigger_key = true,
                     .keep_trigger_key = true, .deleted = 5, .kept = " "},
        DeletionCase{.name = "TriggerReturn", .typed = "x ;sig\n", .need_trigger_key = true,
                     .trigger_keys = {"enter"}, .deleted = 5},
        DeletionCase{.name = "TriggerTab", .typed = "x ;sig\t", .need_trigger_key = true,
                     .trigger_keys = {"tab"}, .deleted = 5},
        DeletionCase{.name = "TriggerKeyTypedWhileOff", .typed = "x ;sig0 1", .need_trigger_key = true},
        DeletionCase{.name = "NotItsTriggerKey", .typed = "x ;sig\t", .need_trigger_key = true}),
    [](const testing::TestParamInfo<DeletionCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tavrel_lib::keyboard::listener
