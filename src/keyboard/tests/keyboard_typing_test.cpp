// Typing a text for a page: every character arrives (keys where the
// keyboard has them, one paste per run of the others), nothing typed feeds
// the abbreviation buffer, the user's clipboard comes back after a paste,
// and no text holds the executor longer than typing the bound takes.
#include <gtest/gtest.h>

#include <algorithm>

#include "executor_test_support.h"
#include "keyboard_test_support.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "executor.h"
#include "listener.h"

namespace tavrel_lib::keyboard {
namespace {

using keyhook::Key;

// Everything posted, as a user's application would see it: each event also
// goes through the key routing as if it came from the keyboard (not marked
// as the program's own), so only the detector pause can keep it out of the
// buffer.
class RoutedHook final : public keyhook::Hook {
 public:
  RoutedHook(test::Timeline& timeline, std::function<void(const keyhook::HookEventKind&)> route)
      : recorder_(timeline), route_(std::move(route)) {}
  std::expected<void, keyhook::HookListenError> listen(keyhook::HookCallback callback) override {
    return recorder_.listen(std::move(callback));
  }
  void stop() override { recorder_.stop(); }
  std::expected<void, keyhook::SimulateError> simulate(const keyhook::HookEventKind& kind) override {
    auto posted = recorder_.simulate(kind);
    if (posted) route_(kind);
    return posted;
  }
  bool trusted() override { return true; }
  bool modifiers_held() override { return recorder_.modifiers_held(); }
  bool& refuse() { return recorder_.refuse; }

 private:
  test::RecordingHook recorder_;
  std::function<void(const keyhook::HookEventKind&)> route_;
};

class TypingTest : public ::testing::Test {
 protected:
  TypingTest() {
    auto created = app.create_window({.label = "main"});
    context = {.app = &app, .main_window = std::dynamic_pointer_cast<shell::HeadlessWindow>(*created)};
    source->set_triggers({test::make_entry({.abbr_prefix = "ok"})});
    evaluator.set_db_instance(source);
    board.inner.write({.text = "user text"});
  }

  // Keys and clipboard writes, without the pauses between them.
  std::vector<std::string> actions() {
    auto all = timeline.take();
    std::erase_if(all, [](const std::string& e) { return e.starts_with("sleep"); });
    return all;
  }

  test::LogLines log;
  shell::App app{shell::make_headless_backend(), tvl_runtime::global()};
  listener::ListenerContext context;
  listener::ListenerState state;
  std::shared_ptr<test::MemorySource> source = std::make_shared<test::MemorySource>();
  std::vector<executor::ExecutorAction> sent;
  trigger::TriggerEvaluator evaluator{
      state, trigger::TriggerPorts{.send_action = [this](executor::ExecutorAction a) { sent.push_back(std::move(a)); }}};
  listener::EventRouter router{state, evaluator, [this](executor::ExecutorAction a) { sent.push_back(std::move(a)); }};
  test::Timeline timeline;
  test::FakePacer pacer{timeline};
  RoutedHook hook{timeline, [this](const keyhook::HookEventKind& kind) {
                    router.handle_event(keyhook::HookEvent{.kind = kind}, context);
                  }};
  test::RecordingBoard board{timeline};
  input::Input input{hook, pacer, state};
  clipboard::Clipboard clipboard{board};
  executor::Executor executor{input, clipboard, state, test::standalone()};
};

std::vector<std::string> click(const char* key) { return {std::string("+") + key, std::string("-") + key}; }
std::vector<std::string> shifted(const char* key) {
  return {"+ShiftLeft", std::string("+") + key, std::string("-") + key, "-ShiftLeft"};
}
std::vector<std::string> paste() { return {"+ControlLeft", "+KeyV", "-KeyV", "-ControlLeft"}; }
std::vector<std::string> backspaces(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), {"+Backspace", "-Backspace"});
  return out;
}

TEST_F(TypingTest, TheSameKeysExpandWhenTypedButNotWhenThePageTypesThem) {
  bool paused_throughout = true;
  pacer.on_sleep = [&](std::chrono::milliseconds) { paused_throughout = paused_throughout && state.detector_paused(); };
  ASSERT_TRUE(executor.type_text("ok ok").has_value());
  EXPECT_TRUE(paused_throughout);
  EXPECT_TRUE(sent.empty()) << "typed text was taken for an abbreviation";
  EXPECT_EQ(state.get_buffer(), "");
  pacer.on_sleep = nullptr;
  pacer.run_delayed();
  EXPECT_FALSE(state.detector_paused()) << "detection resumes after typing";

  // The user typing the same keys expands them: the routing alone does not
  // hold them back, the pause does.
  for (const Key k : {Key::KeyO, Key::KeyK}) {
    router.handle_event(keyhook::HookEvent{.kind = keyhook::KeyPress{k}}, context);
    router.handle_event(keyhook::HookEvent{.kind = keyhook::KeyRelease{k}}, context);
  }
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(TypingTest, SymbolsAreKeysAndOtherCharactersArePastedInRuns) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"capital and shifted symbols", "A!~{",
       test::seq(shifted("KeyA"), shifted("Num1"), shifted("BackQuote"), shifted("LeftBracket"))},
      {"plain punctuation and white space", "a-\t\n",
       test::seq(click("KeyA"), click("Minus"), click("Tab"), click("Return"))},
      {"a carriage return before a line feed is one line end", "a\r\nb",
       test::seq(click("KeyA"), click("Return"), click("KeyB"))},
      {"non-ASCII run in one paste", "x\u00e9\u20ac\u4e2d!",
       test::seq(click("KeyX"), std::vector<std::string>{"clip \u00e9\u20ac\u4e2d"}, paste(), shifted("Num1"))},
      {"emoji at the end", "hi \U0001F600",
       test::seq(click("KeyH"), click("KeyI"), click("Space"), std::vector<std::string>{"clip \U0001F600"}, paste())},
  };
  for (const auto& c : cases) {
    timeline.take();
    ASSERT_TRUE(executor.type_text(c.text).has_value()) << c.name;
    EXPECT_EQ(actions(), c.expected) << c.name;
    pacer.run_delayed();
  }
  EXPECT_TRUE(sent.empty());
}

TEST_F(TypingTest, APasteGivesTheUsersClipboardBackAndKeysAloneNeverTouchIt) {
  ASSERT_TRUE(executor.type_text("plain").has_value());
  pacer.run_delayed();
  EXPECT_EQ(std::ranges::count_if(actions(), [](const std::string& e) { return e.starts_with("clip"); }), 0);
  EXPECT_EQ(board.inner.read(pasteboard::kText)->text, "user text");

  ASSERT_TRUE(executor.type_text("caf\u00e9").has_value());
  EXPECT_EQ(board.inner.read(pasteboard::kText)->text, "\u00e9");
  pacer.run_delayed();
  EXPECT_EQ(board.inner.read(pasteboard::kText)->text, "user text");
}

// Within the bound a text is typed; past it, pasted whole in one paste,
// with the user's clipboard back afterwards. Either way the executor, and
// every expansion queued behind it, is held no longer than about 3 s.
TEST_F(TypingTest, ATextPastTheBoundIsPastedWholeAndTheExecutorIsHeldNoLonger) {
  const std::size_t bound = input::kTypedCharsLimit;
  const std::string accent = "\u00e9";
  std::string accents;
  for (std::size_t i = 0; i <= bound; ++i) accents += accent;
  // `runs` runs without a key among letters, `bound` characters in all.
  const auto with_runs = [&](std::size_t runs) {
    std::string text;
    for (std::size_t i = 0; i < runs; ++i) text += "a" + accent;
    return text + std::string(bound - 2 * runs, 'A');
  };
  struct Case {
    const char* name;
    std::string text;
    bool pasted;
  };
  const Case cases[] = {
      {"the bound in capitals", std::string(bound, 'A'), false},
      {"the bound with the most runs without a key", with_runs(input::kTypedPasteRuns), false},
      {"one past the bound", std::string(bound + 1, 'a'), true},
      {"one run more without a key", with_runs(input::kTypedPasteRuns + 1), true},
      {"one past, in two-byte characters", accents, true},
      {"ten thousand characters", std::string(10'000, 'b'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    timeline.take();
    const auto before = pacer.elapsed();
    ASSERT_TRUE(executor.type_text(c.text).has_value());
    EXPECT_LE(pacer.elapsed() - before, std::chrono::seconds(3));
    const auto whole = test::seq(std::vector<std::string>{"clip " + c.text}, paste());
    EXPECT_EQ(actions() == whole, c.pasted);
    pacer.run_delayed();
    EXPECT_EQ(board.inner.read(pasteboard::kText)->text, "user text");
  }
  EXPECT_TRUE(sent.empty());
}

// A page replacing what was typed: the characters before the caret go
// first, then the text is typed, or the page's own clipboard is pasted and
// left as it is.
TEST_F(TypingTest, ADeletionComesFirstAndAPageClipboardPasteStays) {
  ASSERT_TRUE(executor.type_text("ab", 3).has_value());
  EXPECT_EQ(actions(), test::seq(backspaces(3), click("KeyA"), click("KeyB")));
  pacer.run_delayed();

  board.inner.write({.text = "the page's"});
  ASSERT_TRUE(executor.type_text("ignored", 2, true).has_value());
  EXPECT_EQ(actions(), test::seq(backspaces(2), paste()));
  pacer.run_delayed();
  EXPECT_EQ(board.inner.read(pasteboard::kText)->text, "the page's");

  // Past the bound the replacement is pasted, and the clipboard comes back.
  const std::string past(input::kTypedCharsLimit + 1, 'c');
  ASSERT_TRUE(executor.type_text(past, 1).has_value());
  EXPECT_EQ(actions(), test::seq(backspaces(1), std::vector<std::string>{"clip " + past}, paste()));
  pacer.run_delayed();
  EXPECT_EQ(board.inner.read(pasteboard::kText)->text, "the page's");
}

TEST_F(TypingTest, AFailedKeyStopsTypingAndNamesTheKey) {
  hook.refuse() = true;
  const auto typed = executor.type_text("ab");
  ASSERT_FALSE(typed.has_value());
  EXPECT_EQ(typed.error().text(), "Input simulation failed: Simulate error: KeyPress(KeyA)");
  pacer.run_delayed();
  EXPECT_FALSE(state.detector_paused());
}

TEST_F(TypingTest, TheExecutorQueueTypesInQueueOrderAndAnswers) {
  executor::ExecutorQueue queue(executor);
  const auto typed = queue.type_text("Ok");
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(actions(), test::seq(shifted("KeyO"), click("KeyK")));
  queue.shutdown();
  // The executor is gone: a later request is answered, not left waiting.
  const auto late = queue.type_text("x");
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().text(), "Input simulation failed: the executor is not running");
  pacer.run_delayed();
}

}  // namespace
}  // namespace tavrel_lib::keyboard
