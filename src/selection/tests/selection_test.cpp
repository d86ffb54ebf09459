// The selection reader over the engine's own input and clipboard, as the
// commands and tools reach it: PRIMARY while the application in front owns
// it, else a copy asked of that application (never of a terminal or of
// this program's window), with the user's clipboard back afterwards.
#include "tavrel_lib/selection/selection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "engine_test_support.h"
#include "executor_test_support.h"
#include "keyboard_test_support.h"
#include "pasteboard/headless_pasteboard.h"
#include "shell/app.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/focus/terminals.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::selection {
namespace {

// The selection reader: PRIMARY while the application in front owns it;
// else the application is asked to copy, and the user's clipboard is back
// afterwards either way.
class SelectionTest : public ::testing::Test {
 protected:
  // The foreground application: copies `selected` when Control+C arrives.
  class CopyingHook final : public keyhook::Hook {
   public:
    CopyingHook(keyboard::test::Timeline& timeline, pasteboard::Pasteboard& board)
        : recorder_(timeline), board_(board) {}
    std::expected<void, keyhook::HookListenError> listen(keyhook::HookCallback cb) override {
      return recorder_.listen(std::move(cb));
    }
    void stop() override { recorder_.stop(); }
    std::expected<void, keyhook::SimulateError> simulate(const keyhook::HookEventKind& kind) override {
      if (const auto* p = std::get_if<keyhook::KeyPress>(&kind); p && p->key == keyhook::Key::KeyC && selected) {
        (void)board_.write({.text = *selected});
      }
      return recorder_.simulate(kind);
    }
    bool trusted() override { return true; }
    std::optional<std::string> selected;

   private:
    keyboard::test::RecordingHook recorder_;
    pasteboard::Pasteboard& board_;
  };

  std::optional<std::string> read() {
    return selection::read_foreground_selection(selection::SelectionSources{
        .primary = &primary,
        .input = &input,
        .clipboard = &clipboard,
        .foreground = [this] { return front; },
        .primary_owner = [this] { return owner; }});
  }
  std::optional<std::string> clipboard_text() { return board.read(pasteboard::kText)->text; }

  keyboard::test::LogLines log;
  keyboard::test::Timeline timeline;
  keyboard::test::FakePacer pacer{timeline};
  pasteboard::HeadlessPasteboard primary;
  pasteboard::HeadlessPasteboard board;
  CopyingHook hook{timeline, board};
  keyboard::listener::ListenerState state;
  keyboard::input::Input input{hook, pacer, state};
  keyboard::clipboard::Clipboard clipboard{board};
  std::optional<desktop::Application> front = desktop::Application{.pid = 9, .name = "Gedit", .id = "Gedit"};
  // Who owns PRIMARY: the application in front unless a test says otherwise.
  std::optional<desktop::Application> owner = front;
};

TEST_F(SelectionTest, PrimarySelectionAnswersWithoutTouchingTheApplication) {
  (void)primary.write({.text = "primary words"});
  (void)board.write({.text = "user clip"});
  hook.selected = "copied words";
  EXPECT_EQ(read(), "primary words");
  EXPECT_TRUE(timeline.take().empty()) << "no key was sent";
  EXPECT_EQ(clipboard_text(), "user clip");
}

TEST_F(SelectionTest, CopyFallbackReadsTheSelectionAndGivesTheClipboardBack) {
  (void)board.write({.text = "user clip"});
  hook.selected = "copied words";
  EXPECT_EQ(read(), "copied words");
  const auto events = timeline.take();
  EXPECT_NE(std::find(events.begin(), events.end(), "+KeyC"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "sleep 220"), events.end());
  EXPECT_EQ(clipboard_text(), "user clip");
}

TEST_F(SelectionTest, NothingSelectedIsNoneAndTheClipboardIsBack) {
  (void)board.write({.text = "user clip"});
  EXPECT_EQ(read(), std::nullopt) << "the old clipboard is not taken for a selection";
  EXPECT_EQ(clipboard_text(), "user clip");
}

TEST_F(SelectionTest, AnEmptyClipboardIsEmptyAgainAfterTheCopy) {
  struct Case {
    const char* name;
    std::optional<std::string> selected;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"something selected", "copied words", "copied words"},
      {"nothing selected", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    (void)board.write({});
    hook.selected = c.selected;
    EXPECT_EQ(read(), c.answer) << c.name;
    EXPECT_EQ(*board.read(pasteboard::kAll), pasteboard::Contents{}) << c.name;
  }
}

TEST_F(SelectionTest, PrimaryIsTakenOnlyFromTheApplicationInFront) {
  struct Case {
    const char* name;
    std::optional<desktop::Application> owner;
    std::optional<std::string> answer;
    bool copied;
  };
  const Case cases[] = {
      {"owned by the application in front", front, "primary words", false},
      {"left behind by another application", desktop::Application{.pid = 10, .name = "Firefox"}, "copied words",
       true},
      {"owner unknown", std::nullopt, "copied words", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)primary.write({.text = "  primary words\n"});
    (void)board.write({.text = "user clip"});
    hook.selected = "copied words";
    owner = c.owner;
    EXPECT_EQ(read(), c.answer);
    const auto events = timeline.take();
    EXPECT_EQ(std::find(events.begin(), events.end(), "+KeyC") != events.end(), c.copied);
    EXPECT_EQ(clipboard_text(), "user clip");
  }
}

TEST_F(SelectionTest, TheCopyIsTrimmedAndAnUnchangedClipboardIsNoSelection) {
  (void)board.write({.text = "copied words"});
  hook.selected = std::nullopt;
  EXPECT_EQ(read(), std::nullopt) << "the clipboard did not change, even though it holds text";
  EXPECT_EQ(clipboard_text(), "copied words");

  hook.selected = "  hello  ";
  EXPECT_EQ(read(), "hello");
  EXPECT_EQ(clipboard_text(), "copied words");
  EXPECT_EQ(log.with("[Selection] clipboard fallback: 5").size(), 1u);
}

TEST_F(SelectionTest, OurOwnWindowInFrontIsNeverSentControlC) {
  front = desktop::Application{.pid = static_cast<std::int32_t>(::getpid()), .name = "Tavrel"};
  owner = desktop::Application{.pid = 10, .name = "Firefox"};
  (void)primary.write({.text = "stale words"});
  hook.selected = "our own page";
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_TRUE(timeline.take().empty()) << "no key was sent";
}

TEST_F(SelectionTest, ATerminalIsNeverSentControlC) {
  front = desktop::Application{.pid = 9, .name = "XTerm", .id = "XTerm"};
  hook.selected = "would interrupt";
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_TRUE(timeline.take().empty());
  for (const char* terminal : {"gnome-terminal-server", "Alacritty", "kitty", "konsole", "URxvt"}) {
    EXPECT_TRUE(focus::is_terminal({.name = terminal, .id = terminal})) << terminal;
  }
  EXPECT_FALSE(focus::is_terminal({.name = "Gedit", .id = "Gedit"}));
}

// A whole engine on the headless desktop, read as the selection command
// reads it: the engine's PRIMARY, workspace, input and clipboard.
class SelectionOnTheEngineTest : public ::testing::Test {
 protected:
  SelectionOnTheEngineTest() { loop = std::thread([this] { app.run(); }); }
  ~SelectionOnTheEngineTest() override {
    engine->shutdown();
    app.exit(0);
    loop.join();
  }

  std::optional<std::string> read() { return selection::read_foreground_selection(selection::engine_sources(*engine)); }
  // Whether the program pressed Control+C on the desktop.
  bool copy_was_pressed() const {
    const auto posted = desktop.hook->simulated();
    return std::any_of(posted.begin(), posted.end(), [](const keyhook::HookEventKind& kind) {
      const auto* press = std::get_if<keyhook::KeyPress>(&kind);
      return press != nullptr && press->key == keyhook::Key::KeyC;
    });
  }

  tvl_testing::TempDir store_dir;
  keyboard::test::HeadlessDesktop desktop;
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  std::shared_ptr<keyboard::Engine> engine = std::make_shared<keyboard::Engine>(
      app, keyboard::test::open_empty_store(store_dir.path()), desktop.platform());
  std::thread loop;
  const desktop::Application editor{.pid = 5150, .name = "Gedit", .id = "Gedit"};
};

TEST_F(SelectionOnTheEngineTest, PrimaryOfTheApplicationInFrontAndTheCopyOtherwise) {
  (void)desktop.clipboard->write({.text = "user clip"});
  (void)desktop.primary->write({.text = " picked words "});
  desktop.workspace->set_foreground(editor);
  desktop.workspace->set_selection_owner(editor);
  EXPECT_EQ(read(), "picked words");
  EXPECT_FALSE(copy_was_pressed());

  // PRIMARY left behind by another program is not what the user means: the
  // editor is asked to copy, copies nothing here, and the user's
  // clipboard is as it was.
  desktop.workspace->set_selection_owner(desktop::Application{.pid = 77, .name = "Firefox", .id = "Firefox"});
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_TRUE(copy_was_pressed());
  EXPECT_EQ(desktop.clipboard->read(pasteboard::kText)->text, "user clip");
}

}  // namespace
}  // namespace tavrel_lib::selection
