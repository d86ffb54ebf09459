// Whole expansion engines on the headless desktop: two side by side in one
// process, each over its own store, hear only their own keys and expand
// only their own snippets; keys typed in front of the program's own window
// expand nothing; an engine refuses to be built without its parts.
#include "tavrel_lib/keyboard/engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "engine_test_support.h"
#include "keyboard_test_support.h"
#include "shell/app.h"
#include "tavrel_lib/code/approval.h"
#include "trigger.h"
#include "tavrel_lib/focus/focus.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/numbered_library.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::keyboard {
namespace {

using namespace std::chrono_literals;
using keyhook::Key;

using test::eventually;

// One engine as the program runs it: its own store holding one snippet,
// its own headless desktop and shell, the listener started.
class RunningEngine {
 public:
  RunningEngine(const std::string& abbr, const std::string& content, const std::string& env = "plain",
                std::optional<std::chrono::milliseconds> code_time_limit = std::nullopt) {
    const std::string file = R"({"filename":"f.txt","env":")" + env + R"(","abbr":")" + abbr +
                             R"(","content":")" + content + R"("})";
    auto store = test::open_store_with_snippet(dir_.path(), "group", file);
    if (!store.db) throw std::runtime_error("the store could not be made");
    db_ = store.db;
    file_keys_ = store.files;
    (void)app_.create_window({.label = "main"});
    loop_ = std::thread([this] { app_.run(); });
    engine_ = std::make_shared<Engine>(app_, store.db, desktop_.platform(), code_time_limit);
    app_.manage(engine_);
    engine_->start_listener();
    if (!desktop_.hook->wait_until_listening(5s)) throw std::runtime_error("the listener did not start");
  }
  // Over `db` as it is, whose trigger list may still be being built.
  explicit RunningEngine(std::shared_ptr<tvl_db::Database> db) : db_(std::move(db)) {
    (void)app_.create_window({.label = "main"});
    loop_ = std::thread([this] { app_.run(); });
    engine_ = std::make_shared<Engine>(app_, db_, desktop_.platform());
    app_.manage(engine_);
    engine_->start_listener();
    if (!desktop_.hook->wait_until_listening(5s)) throw std::runtime_error("the listener did not start");
  }
  ~RunningEngine() {
    engine_->shutdown();
    app_.exit(0);
    loop_.join();
  }

  // The user types `keys` one after the other, without waiting for
  // anything; a key is held until the next one is down, as fast typing
  // rolls over.
  void type(std::initializer_list<Key> keys) {
    std::optional<Key> held;
    for (const Key key : keys) {
      desktop_.hook->feed({.kind = keyhook::KeyPress{key}});
      if (held) desktop_.hook->feed({.kind = keyhook::KeyRelease{*held}});
      held = key;
    }
    if (held) desktop_.hook->feed({.kind = keyhook::KeyRelease{*held}});
  }

  // The user presses or lets go of one key, without waiting for anything.
  void press(Key key) { desktop_.hook->feed({.kind = keyhook::KeyPress{key}}); }
  void release(Key key) { desktop_.hook->feed({.kind = keyhook::KeyRelease{key}}); }

  // The text of the application in front, rebuilt from every key it
  // received in order: characters typed, BackSpaces erasing, and each of the
  // program's pastes putting in `pasted`.
  std::string application_text(std::string_view pasted) const {
    std::string text;
    bool control = false;
    for (const auto& event : desktop_.hook->application_input()) {
      if (const auto* up = std::get_if<keyhook::KeyRelease>(&event.kind)) {
        if (up->key == Key::ControlLeft) control = false;
        continue;
      }
      const auto* down = std::get_if<keyhook::KeyPress>(&event.kind);
      if (down == nullptr) continue;
      if (down->key == Key::ControlLeft) {
        control = true;
      } else if (down->key == Key::Backspace) {
        if (!text.empty()) text.pop_back();
      } else if (down->key == Key::Space && !control) {
        text += ' ';
      } else if (control) {
        if (event.own && down->key == Key::KeyV) text += pasted;
      } else if (const auto c = keyhook::key_char(down->key, false)) {
        text += *c;
      }
    }
    return text;
  }

  // The texts this engine put on its clipboard, in order.
  std::vector<std::string> clipboard_texts() const {
    std::vector<std::string> out;
    for (const auto& written : desktop_.clipboard->writes()) {
      if (written.text) out.push_back(*written.text);
    }
    return out;
  }
  // How many times this engine pressed the paste shortcut's V.
  int pastes() const { return presses(Key::KeyV); }
  Engine& engine() { return *engine_; }
  tvl_db::Database& store() { return *db_; }
  const std::string& file_key() const { return file_keys_.front(); }
  // The user copies `text` in another application.
  void copy(const std::string& text) { desktop_.clipboard->copy_from_elsewhere(pasteboard::Contents{.text = text}); }
  // How many times this engine pressed `key`.
  int presses(Key key) const {
    int count = 0;
    for (const auto& kind : desktop_.hook->simulated()) {
      if (const auto* press = std::get_if<keyhook::KeyPress>(&kind); press && press->key == key) ++count;
    }
    return count;
  }
  // How many times this engine moved the caret left.
  int left_moves() const { return presses(Key::LeftArrow); }
  // How many characters this engine deleted with BackSpace.
  int deletions() const { return presses(Key::Backspace); }
  desktop::HeadlessWorkspace& workspace() { return *desktop_.workspace; }
  keyhook::HeadlessHook& hook() { return *desktop_.hook; }
  // The program's main window is shown and has (or, by its own flag, had)
  // the keyboard.
  void focus_main_window() {
    auto window = app_.window("main");
    if (!window) throw std::runtime_error("no main window");
    (*window)->show();
    (*window)->set_focus();
  }
  std::int32_t recorded_pid() { return engine_->focus().get_last_window_pid(); }
  bool restore_recorded(std::chrono::milliseconds limit) { return engine_->focus().restore_last_window_and_wait(limit); }

 private:
  tvl_testing::TempDir dir_;
  test::HeadlessDesktop desktop_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  std::thread loop_;
  std::shared_ptr<tvl_db::Database> db_;
  std::vector<std::string> file_keys_;
  std::shared_ptr<Engine> engine_;
};

TEST(EngineSideBySide, EachExpandsItsOwnSnippetAndHearsOnlyItsOwnKeys) {
  RunningEngine first("btw", "by the way");
  RunningEngine second("omw", "on my way");

  // Both users type their abbreviation and go straight on typing.
  first.type({Key::KeyB, Key::KeyT, Key::KeyW, Key::Space, Key::KeyA, Key::KeyN, Key::KeyD});
  second.type({Key::KeyO, Key::KeyM, Key::KeyW, Key::Space, Key::KeyS, Key::KeyO});

  ASSERT_TRUE(eventually([&] { return first.pastes() == 1 && second.pastes() == 1; }))
      << "pastes: " << first.pastes() << ", " << second.pastes();
  const auto first_texts = first.clipboard_texts();
  const auto second_texts = second.clipboard_texts();
  EXPECT_EQ(std::count(first_texts.begin(), first_texts.end(), "by the way"), 1);
  EXPECT_EQ(std::count(first_texts.begin(), first_texts.end(), "on my way"), 0);
  EXPECT_EQ(std::count(second_texts.begin(), second_texts.end(), "on my way"), 1);
  EXPECT_EQ(std::count(second_texts.begin(), second_texts.end(), "by the way"), 0);

  // Once each output is over, each buffer holds only what its own user
  // types next.
  ASSERT_TRUE(eventually(
      [&] { return !first.engine().state().detector_paused() && !second.engine().state().detector_paused(); }));
  first.type({Key::KeyX, Key::KeyY});
  second.type({Key::KeyQ});
  ASSERT_TRUE(eventually([&] {
    return first.engine().state().get_buffer().ends_with("xy") && second.engine().state().get_buffer().ends_with("q");
  })) << first.engine().state().get_buffer() << " | " << second.engine().state().get_buffer();
  EXPECT_EQ(first.engine().state().get_buffer().find('q'), std::string::npos);
  EXPECT_EQ(second.engine().state().get_buffer().find('x'), std::string::npos);
  EXPECT_EQ(first.pastes(), 1);
  EXPECT_EQ(second.pastes(), 1);
}

// Each engine remembers the application its own user was typing in, and
// gives the keyboard back to that one on its own desktop.
TEST(EngineSideBySide, EachRemembersAndRestoresItsOwnApplication) {
  RunningEngine first("btw", "by the way");
  RunningEngine second("omw", "on my way");
  const desktop::Application editor{.pid = 4101, .name = "gedit", .id = "gedit"};
  const desktop::Application terminal{.pid = 4202, .name = "xterm", .id = "xterm"};
  first.workspace().set_running({editor});
  first.workspace().set_foreground(editor);
  second.workspace().set_running({terminal});
  second.workspace().set_foreground(terminal);

  // A form shown for a paste records the application in front first.
  for (RunningEngine* running : {&first, &second}) {
    running->engine().fillin().emit_fillin_request(fillin_core::FillInRequest{.requestId = "r"}, "center", false);
  }
  EXPECT_EQ(first.recorded_pid(), editor.pid);
  EXPECT_EQ(second.recorded_pid(), terminal.pid);

  // The other user's window has come to the front meanwhile; the hand-back
  // asks only its own desktop.
  first.workspace().set_foreground(desktop::Application{.pid = 1, .name = "Tavrel", .id = "tavrel"});
  second.workspace().set_foreground(desktop::Application{.pid = 1, .name = "Tavrel", .id = "tavrel"});
  EXPECT_TRUE(first.restore_recorded(1000ms));
  EXPECT_TRUE(second.restore_recorded(1000ms));
  EXPECT_EQ(first.workspace().activations(), std::vector<std::int32_t>{editor.pid});
  EXPECT_EQ(second.workspace().activations(), std::vector<std::int32_t>{terminal.pid});
}

// A settings change is seen by the very next key: the user switches
// expansion off and types the abbreviation at once, then switches it on and
// types it again at once.
TEST(EngineSettings, AChangeIsSeenByTheNextKey) {
  RunningEngine running("btw", "by the way");
  const auto expansion = [&](bool on) {
    return running.store().update_config([on](tvl_models::Config& c) { c.enable_shortcut = on; }).has_value();
  };

  ASSERT_TRUE(expansion(false));
  running.type({Key::KeyB, Key::KeyT, Key::KeyW, Key::Space, Key::KeyX});
  EXPECT_EQ(running.pastes(), 0);

  // Nothing typed while expansion was off is in the buffer, to be taken
  // for an abbreviation now that it is back on.
  ASSERT_TRUE(expansion(true));
  running.type({Key::Space});
  ASSERT_TRUE(eventually([&] { return running.engine().state().get_buffer() == " "; }))
      << running.engine().state().get_buffer();
  running.type({Key::KeyB, Key::KeyT, Key::KeyW, Key::Space});
  ASSERT_TRUE(eventually([&] { return running.pastes() == 1; })) << "pastes: " << running.pastes();
  ASSERT_TRUE(eventually([&] { return !running.engine().state().detector_paused(); }));
  const auto texts = running.clipboard_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "by the way"), 1);
  EXPECT_EQ(running.pastes(), 1);
}

// Keys typed while one of the program's own windows is in front expand
// nothing. The window's own focus flag lags behind when the program's main
// loop was busy as the user went over to another application and typed
// there at once: the application the desktop names in front then wins.
TEST(EngineOwnWindows, OnlyKeysTypedInFrontOfTheProgramsOwnWindowExpandNothing) {
  enum class Front { Nobody, ThisProgram, Editor };
  struct Case {
    const char* what;
    bool own_window_flagged;
    Front front;
    bool expands;
  };
  const Case cases[] = {
      {"another application in front", false, Front::Editor, true},
      {"the program's own window in front", true, Front::ThisProgram, false},
      {"no window manager names the window in front", true, Front::Nobody, false},
      {"the own window's flag lags: the editor took the focus", true, Front::Editor, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunningEngine running("btw", "by the way");
    if (c.own_window_flagged) running.focus_main_window();
    switch (c.front) {
      case Front::Nobody:
        running.workspace().set_foreground(std::nullopt);
        break;
      case Front::ThisProgram:
        running.workspace().set_foreground(
            desktop::Application{.pid = static_cast<std::int32_t>(::getpid()), .name = "Tavrel", .id = "tavrel"});
        break;
      case Front::Editor:
        running.workspace().set_foreground(desktop::Application{.pid = 4101, .name = "gedit", .id = "gedit"});
        break;
    }
    running.type({Key::KeyB, Key::KeyT, Key::KeyW, Key::Space, Key::KeyX});
    if (c.expands) {
      ASSERT_TRUE(eventually([&] { return running.pastes() == 1; })) << "pastes: " << running.pastes();
      continue;
    }
    // The buffer keeps the abbreviation only when nothing matched it.
    ASSERT_TRUE(eventually([&] { return running.engine().state().get_buffer().ends_with("btw x"); }))
        << running.engine().state().get_buffer();
    EXPECT_EQ(running.pastes(), 0);
  }
}

// Plays `keys` on `running` without waiting for anything: "+x" presses a
// key, "-x" lets it go; "_" is the space bar, "<" BackSpace.
void play(RunningEngine& running, std::string_view keys) {
  const auto key_of = [](char c) {
    if (c == '_') return Key::Space;
    if (c == '<') return Key::Backspace;
    if (c >= '0' && c <= '9') return *keyhook::key_from_name(std::string("Num") + c);
    return *keyhook::key_from_name(std::string("Key") + static_cast<char>(c - 'a' + 'A'));
  };
  for (std::string_view rest = keys; !rest.empty();) {
    const std::string_view step = rest.substr(0, rest.find(' '));
    rest.remove_prefix(std::min(rest.size(), step.size() + 1));
    const Key key = key_of(step[1]);
    if (step[0] == '+') {
      running.press(key);
    } else {
      running.release(key);
    }
  }
}

// Fast typists press the next key before they let go of the last one. An
// abbreviation is judged as it stood when its last key went down, whatever
// goes down before that key comes up; the keys pressed meanwhile come after
// the snippet.
TEST(EngineRollOver, TheAbbreviationIsJudgedAtItsLastKeysPressAndKeysPressedMeanwhileFollowTheSnippet) {
  struct Case {
    const char* what;
    const char* keys;
    bool trigger_space;  // expands only on the space bar, which goes with it
    const char* shown;
  };
  const Case cases[] = {
      {"one key at a time", "+q -q +a -a +1 -1 +x -x", false, "SNIPx"},
      {"the next key down before the last is up", "+q -q +a -a +1 +x -1 -x", false, "SNIPx"},
      {"two keys down before the last is up", "+q -q +a -a +1 +x +y -1 -x -y", false, "SNIPxy"},
      {"every key down before the one before is up", "+q +a -q +1 -a +x -1 +y -x -y", false, "SNIPxy"},
      {"a space rolled over the last key", "+q -q +a -a +1 +_ -1 -_", false, "SNIP "},
      {"a BackSpace down before the last key is up", "+q -q +a -a +1 +< -1 -<", false, "SNI"},
      {"the last key up before the others", "+q +a +1 -1 -a -q", false, "SNIP"},
      {"not the abbreviation, rolled over", "+q -q +a -a +2 +1 -2 -1", false, "qa21"},
      {"the trigger space rolled over by the next word", "+q -q +a -a +1 -1 +_ +x -_ -x", true, "SNIPx"},
      {"the trigger space down before the last key is up", "+q -q +a +1 -a +_ -1 +x -_ -x", true, "SNIPx"},
      {"the trigger space never pressed", "+q -q +a -a +1 +x -1 -x", true, "qa1x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunningEngine running("qa1", "SNIP");
    if (c.trigger_space) {
      ASSERT_TRUE(running.store()
                      .update_config([](tvl_models::Config& config) {
                        config.enable_need_trigger_key = true;
                        config.trigger_keys = {"spacebar"};
                      })
                      .has_value());
      // The trigger list carries each entry's trigger-key rule.
      ASSERT_TRUE(running.store().reset_triggers().has_value());
    }
    play(running, c.keys);
    const bool expands = std::string_view(c.shown).starts_with("SNI");
    EXPECT_TRUE(eventually([&] { return running.application_text("SNIP") == c.shown; }))
        << running.application_text("SNIP");
    EXPECT_EQ(running.pastes(), expands ? 1 : 0);
  }
}

// The user types on into the next abbreviation without a pause: all of it
// reaches the engine while the first expansion still holds the keys, and
// comes to the listener as it is given back. Each abbreviation expands
// once, those completed among the keys given back included, and no key
// given back enters the text or the buffer twice.
TEST(EngineTypingOn, AnAbbreviationTypedOnRightAfterAnExpansionExpandsOnceAndEveryKeyArrivesOnce) {
  struct Case {
    const char* what;
    const char* keys;
    const char* shown;
  };
  const Case cases[] = {
      {"one word between", "+q -q +a -a +1 -1 +_ -_ +x -x +_ -_ +q -q +a -a +1 -1 +_ -_ +y -y", "SNIP x SNIP y"},
      {"three in a row", "+q -q +a -a +1 -1 +_ -_ +q -q +a -a +1 -1 +_ -_ +q -q +a -a +1 -1 +_ -_",
       "SNIP SNIP SNIP "},
      {"nothing between", "+q -q +a -a +1 -1 +q -q +a -a +1 -1", "SNIPSNIP"},
      {"rolled over into the next", "+q +a -q +1 -a +_ -1 +q -_ +a -q +1 -a +x -1 -x", "SNIP SNIPx"},
      {"a held key erased before the next", "+q -q +a -a +1 -1 +_ -_ +x -x +< -< +q -q +a -a +1 -1", "SNIP SNIP"},
      {"no abbreviation among the held keys", "+q -q +a -a +1 -1 +_ -_ +q -q +a -a +2 -2 +_ -_ +x -x", "SNIP qa2 x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunningEngine running("qa1", "SNIP");
    play(running, c.keys);
    const std::string_view shown = c.shown;
    int expected_pastes = 0;
    for (std::size_t at = shown.find("SNIP"); at != std::string_view::npos; at = shown.find("SNIP", at + 1)) {
      ++expected_pastes;
    }
    EXPECT_TRUE(eventually([&] {
      return running.application_text("SNIP") == c.shown && running.pastes() == expected_pastes;
    })) << running.application_text("SNIP") << " (" << running.pastes() << " pastes)";
    // Nothing more comes once the keys are all given back.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(running.pastes(), expected_pastes);
    EXPECT_EQ(running.application_text("SNIP"), c.shown);
  }
}

// An expansion's pastes go out with the key of the application the
// abbreviation was typed in, as the settings choose it for that one, else
// as its kind pastes: the match asks the desktop which application is in
// front, once, and nobody asks again between the deletion and the pastes,
// while the user's keys wait. A snippet with a key in it pastes twice.
TEST(EnginePasteKey, AnExpansionAsksForTheApplicationOnceAtItsMatchAndPastesWithItsKey) {
  struct Case {
    const char* what;
    std::vector<tvl_models::AppPasteKey> chosen;
    int shifted_pastes;
  };
  const Case cases[] = {
      {"a terminal's own key", {}, 2},
      {"the key the settings choose for it", {{"xfce4-terminal", "ctrlV"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunningEngine running("btw", "by%clavier&key=tab%way");
    ASSERT_TRUE(running.store().update_config([&](tvl_models::Config& config) { config.paste_keys = c.chosen; }));
    running.workspace().set_foreground(
        desktop::Application{.pid = 4300, .name = "Xfce4-terminal", .id = "Xfce4-terminal"});
    const std::size_t asked_before = running.workspace().foreground_asked();
    running.type({Key::KeyB, Key::KeyT, Key::KeyW, Key::Space});
    ASSERT_TRUE(eventually([&] { return running.pastes() == 2 && running.presses(Key::Tab) == 1; }))
        << running.pastes() << " pastes";
    ASSERT_TRUE(eventually([&] { return !running.engine().state().detector_paused(); }));
    EXPECT_EQ(running.presses(Key::ShiftLeft), c.shifted_pastes);
    EXPECT_EQ(running.workspace().foreground_asked() - asked_before, 1U);
  }
}

// The application in front at the match decides too whether a short
// snippet of plain text is typed key by key: where the user chose a paste
// key for it, it is pasted with that key.
TEST(EnginePasteKey, AShortSnippetIsTypedUnlessAPasteKeyIsChosenForTheApplication) {
  struct Case {
    const char* what;
    std::vector<tvl_models::AppPasteKey> chosen;
    int pastes;
  };
  const Case cases[] = {
      {"no key chosen", {}, 0},
      {"Control+V chosen for it", {{"gedit", "ctrlV"}}, 1},
      {"a key chosen for another one", {{"xterm", "ctrlV"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunningEngine running("btw", "by the way");
    ASSERT_TRUE(running.store().update_config([&](tvl_models::Config& config) { config.paste_keys = c.chosen; }));
    running.hook().set_keyboard(test::us_keyboard);
    running.workspace().set_foreground(desktop::Application{.pid = 4301, .name = "Gedit", .id = "Gedit"});
    running.copy("the user's");
    running.type({Key::KeyB, Key::KeyT, Key::KeyW, Key::Space});
    ASSERT_TRUE(eventually([&] {
      return running.application_text("by the way").find("by the way") != std::string::npos &&
             !running.engine().state().detector_paused();
    })) << running.application_text("by the way");
    EXPECT_EQ(running.pastes(), c.pastes);
    EXPECT_EQ(running.clipboard_texts().empty(), c.pastes == 0);
  }
}

TEST(EngineCode, PlaceholdersAreFilledInPlainSnippets) {
  RunningEngine running("tdy", "on {{date}}");
  running.type({Key::KeyT, Key::KeyD, Key::KeyY, Key::Space});
  ASSERT_TRUE(eventually([&] { return running.pastes() == 1; })) << "pastes: " << running.pastes();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &local);
  const auto texts = running.clipboard_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("on ") + today), 1);
}

// The user saves a new text and types the abbreviation straight away, again
// and again: each expansion puts in the text saved last, never an older one.
TEST(EngineEdits, AnAbbreviationTypedRightAfterAnEditExpandsTheNewText) {
  RunningEngine running("btw", "by the way");
  for (const std::string text : {"by the way, again", "incidentally", "by the way, too"}) {
    auto file = running.store().get_file(running.file_key());
    ASSERT_TRUE(file && *file);
    (*file)->content = text;
    ASSERT_TRUE(running.store().update_file(running.file_key(), **file)) << text;
    const int before = running.pastes();
    running.type({Key::KeyB, Key::KeyT, Key::KeyW, Key::Space});
    ASSERT_TRUE(eventually([&] { return running.pastes() == before + 1; })) << text;
    ASSERT_TRUE(eventually([&] { return !running.engine().state().detector_paused(); }));
    const auto texts = running.clipboard_texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 1) << text;
  }
  const auto texts = running.clipboard_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "by the way"), 0);
}

// The same for a snippet another one names: the text put in for it is the
// one saved last.
TEST(EngineEdits, ANestedSnippetEditedRightBeforeTypingPutsInTheNewText) {
  RunningEngine running("btw", "by the way, %s:sig%");
  auto btw = running.store().get_file(running.file_key());
  ASSERT_TRUE(btw && *btw);
  tvl_models::FileInput input;
  input.filename = "sig.txt";
  input.env = "plain";
  input.abbr = "sig";
  input.content = "Ann";
  auto sig = running.store().create_file((*btw)->super_key, input);
  ASSERT_TRUE(sig) << sig.error().text();
  for (const std::string name : {"Bea", "Cy"}) {
    sig->content = name;
    ASSERT_TRUE(running.store().update_file(sig->key, *sig)) << name;
    const int before = running.pastes();
    running.type({Key::KeyB, Key::KeyT, Key::KeyW, Key::Space});
    ASSERT_TRUE(eventually([&] { return running.pastes() == before + 1; })) << name;
    ASSERT_TRUE(eventually([&] { return !running.engine().state().detector_paused(); }));
    const auto texts = running.clipboard_texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "by the way, " + name), 1) << name;
  }
}

// The clipboard placeholder and the template language both apply, the
// caret stopping where the snippet says; what the clipboard holds is text
// to them: a copied caret or keystroke token moves nothing, presses
// nothing, and the positions after it count its characters.
// A library of `snippets` snippets in groups of 100, two files each, the
// abbreviation of file `f` of snippet `i` being "q", then `i` in letters
// (a for 0 to j for 9), then a or b, and its content "text i.f".
void fill_large_library(tvl_db::Database& db, int snippets) {
  const auto abbr = [](int i, int f) {
    std::string letters = "q";
    for (const char digit : std::to_string(i)) letters += static_cast<char>('a' + (digit - '0'));
    return letters + static_cast<char>('a' + f);
  };
  const auto content = [](int i, int f) { return "text " + std::to_string(i) + "." + std::to_string(f); };
  ASSERT_TRUE(tvl_testing::fill_numbered_library(db, snippets, abbr, content).has_value());
  ASSERT_TRUE(db.reset_triggers().has_value());
}

// The program starts again on a large library and the user types an
// abbreviation at once, while the list is still built from the records:
// the snippet it names expands, once, with its text as stored; one whose
// abbreviation was changed in the last run expands under the new one only.
TEST(EngineStart, AnAbbreviationTypedRightAfterStartOnALargeLibraryExpandsItsSnippet) {
  tvl_testing::TempDir dir;
  {
    auto db = test::open_empty_store(dir.path());
    ASSERT_TRUE(db);
    fill_large_library(*db, 100'000);
    // In the last run the user renamed one abbreviation and edited a text.
    const auto found = db->get_triggers();
    for (const auto& entry : *found) {
      if (entry.abbr_prefix() == "qhhhhhb") {  // 77777.1
        auto file = db->get_file(entry.file_key()).value().value();
        file.abbr = "qzz";
        file.content = "text renamed";
        ASSERT_TRUE(db->update_file(file.key, file).has_value());
      }
    }
  }  // closed as the program ends
  auto db = test::open_empty_store(dir.path());
  ASSERT_TRUE(db);
  db->hold_triggers();
  std::atomic<bool> built{false};
  std::thread builder([&] {
    (void)db->build_held_triggers();
    built = true;
  });
  {
    RunningEngine running(db);
    running.type({Key::KeyQ, Key::KeyH, Key::KeyH, Key::KeyH, Key::KeyH, Key::KeyH, Key::KeyA, Key::Space});
    ASSERT_TRUE(eventually([&] { return running.pastes() == 1; }));
    const bool before_the_build = !built;
    ASSERT_TRUE(eventually([&] { return !running.engine().state().detector_paused(); }));
    running.type({Key::KeyQ, Key::KeyZ, Key::KeyZ, Key::Space});
    ASSERT_TRUE(eventually([&] { return running.pastes() == 2; }));
    ASSERT_TRUE(eventually([&] { return !running.engine().state().detector_paused(); }));
    running.type({Key::KeyQ, Key::KeyH, Key::KeyH, Key::KeyH, Key::KeyH, Key::KeyH, Key::KeyB, Key::Space});
    const auto texts = running.clipboard_texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "text 77777.0"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "text renamed"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "text 77777.1"), 0);
    // Matched from the table the last run kept, not after the seconds the
    // list takes to build.
    EXPECT_TRUE(before_the_build);
    builder.join();
    // The old abbreviation, typed last, expands nothing.
    EXPECT_EQ(running.pastes(), 2);
  }
}

TEST(EngineCode, ClipboardPlaceholderIsTextToTheTemplateLanguage) {
  const struct {
    const char* name;
    const char* snippet;
    const char* copied;
    std::vector<std::string> pasted;
    int left;
    int tabs;
  } cases[] = {
      {"caret after", "[{{clipboard}}]%c%.", "it's {x}", {"[it's {x}]."}, 1, 0},
      {"tokens copied", "[{{clipboard}}]%c%.", "%c%%clavier&key=tab%", {"[%c%%clavier&key=tab%]."}, 1, 0},
      {"caret before", "a%c%{{clipboard}}", "b\xC3\xA9" "c", {"ab\xC3\xA9" "c"}, 3, 0},
      {"keystroke after", "{{clipboard}}%clavier&key=tab%end", "\xE2\x82\xAC%c%", {"\xE2\x82\xAC%c%", "end"}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunningEngine running("clp", c.snippet);
    running.copy(c.copied);
    running.type({Key::KeyC, Key::KeyL, Key::KeyP, Key::Space});
    ASSERT_TRUE(eventually([&] {
      return running.pastes() == static_cast<int>(c.pasted.size()) && running.left_moves() == c.left &&
             running.presses(Key::Tab) == c.tabs;
    })) << "pastes: " << running.pastes() << ", left: " << running.left_moves()
        << ", tabs: " << running.presses(Key::Tab);
    const auto texts = running.clipboard_texts();
    for (const auto& pasted : c.pasted) EXPECT_EQ(std::count(texts.begin(), texts.end(), pasted), 1) << pasted;
  }
}

// Code that was not saved on this machine (it came with the store) is
// refused with a notice and nothing is deleted or typed; once saved here it
// expands to what the program prints.
TEST(EngineCode, CodeRunsOnlyOnceApprovedHere) {
  tvl_testing::LogCapture log;
  RunningEngine running("ans", "print(6*7)", "py");
  running.type({Key::KeyA, Key::KeyN, Key::KeyS, Key::Space});
  // The expansion ends at the notice, before anything is deleted.
  ASSERT_TRUE(eventually([&] { return log.contains("notification: ") && log.contains("Code snippet not run"); }));
  ASSERT_TRUE(eventually([&] { return log.contains("[Executor] Code snippet not run"); }));
  ASSERT_TRUE(eventually([&] { return !running.engine().state().detector_paused(); }));
  EXPECT_EQ(running.pastes(), 0);
  EXPECT_EQ(running.deletions(), 0);

  // The user saves the snippet in the editor and types the abbreviation again.
  ASSERT_TRUE(code::approval::approve(running.store(), running.file_key(), "print(6*7)").has_value());
  running.type({Key::Space, Key::KeyA, Key::KeyN, Key::KeyS, Key::Space});
  ASSERT_TRUE(eventually([&] { return running.pastes() == 1; })) << "pastes: " << running.pastes();
  const auto texts = running.clipboard_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "42"), 1);
}

// Code that runs past the time limit is stopped and its expansion given up
// before anything is deleted: the abbreviation stays as the user typed it.
TEST(EngineCode, CodeStoppedAtTheTimeLimitLeavesTheTypedText) {
  tvl_testing::LogCapture log;
  const std::string code = "import time; time.sleep(20); print('late')";
  RunningEngine running("slo", code, "py", 500ms);
  ASSERT_TRUE(code::approval::approve(running.store(), running.file_key(), code).has_value());
  running.type({Key::KeyS, Key::KeyL, Key::KeyO, Key::Space});
  // Well before the program would have ended on its own.
  ASSERT_TRUE(eventually([&] { return log.contains("Code execution failed: Execution timeout"); }));
  ASSERT_TRUE(eventually([&] { return !running.engine().state().detector_paused(); }));
  EXPECT_EQ(running.deletions(), 0);
  EXPECT_EQ(running.pastes(), 0);
  const auto texts = running.clipboard_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "late"), 0);
}

TEST(EngineConstruction, AMissingPartIsRefusedAtOnce) {
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  tvl_testing::TempDir dir;
  const auto store = test::open_empty_store(dir.path());
  ASSERT_TRUE(store);
  test::HeadlessDesktop desktop;
  const struct {
    const char* name;
    std::function<void(EnginePlatform&)> remove;
  } cases[] = {
      {"listener", [](EnginePlatform& p) { p.listener = nullptr; }},
      {"injector", [](EnginePlatform& p) { p.injector = nullptr; }},
      {"clipboard", [](EnginePlatform& p) { p.clipboard = nullptr; }},
      {"primary selection", [](EnginePlatform& p) { p.primary_selection = nullptr; }},
      {"workspace", [](EnginePlatform& p) { p.workspace = nullptr; }},
      {"pacer", [](EnginePlatform& p) { p.pacer = nullptr; }},
      {"sound", [](EnginePlatform& p) { p.sound = nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto platform = desktop.platform();
    c.remove(platform);
    EXPECT_THROW(Engine(app, store, platform), std::invalid_argument);
  }
  EXPECT_THROW(Engine(app, nullptr, desktop.platform()), std::invalid_argument);
}

}  // namespace
}  // namespace tavrel_lib::keyboard
