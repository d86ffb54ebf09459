// Snippet suggestions: the proposed abbreviation, which typed words count
// and when a run of sightings restarts (on a fake clock), the pending list,
// the listener's event, and the words never reaching the log.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "keyboard_test_support.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "listener.h"
#include "tavrel_lib/keyboard/suggestion.h"

namespace tavrel_lib::keyboard::suggestion {
namespace {

using namespace std::chrono_literals;

TEST(SuggestedAbbreviation, FirstThreeCharactersLowerCasedAndTheLength) {
  const struct {
    std::string content;
    std::string abbr;
  } cases[] = {
      {"function", "fun8"},
      {"Best regards", "bes12"},
      {"Stra\u00dfe, bitte", "str13"},        // ß is one character
      {"ABC", "abc"},                          // three characters: all of it
      {"ABCD", "abc4"},
      {"ab", "ab"},
      {"\u4f60\u597d\u4e16\u754c", "\u4f60\u597d\u4e164"},  // 12 bytes, 4 characters
      {"\U0001F600Abcdefgh", "\U0001F600ab9"},              // the emoji has no lower case
      {"\u0130STANBUL", "i\u0307st8"},                       // full lower-casing may grow
  };
  for (const auto& c : cases) EXPECT_EQ(suggested_abbreviation(c.content), c.abbr) << c.content;
}

// One step of typing: the clock moves on, then the buffer is examined, or
// the switch, a click or a dismissal happens instead.
struct Step {
  enum class Op { Type, Off, On, Click, Dismiss };
  Op op = Op::Type;
  std::string buffer;
  std::chrono::seconds later{0};
  std::optional<std::uint32_t> suggested;  // the count of a suggestion made here
};

Step type(std::string buffer, std::chrono::seconds later = 10s, std::optional<std::uint32_t> suggested = {}) {
  return Step{.buffer = std::move(buffer), .later = later, .suggested = suggested};
}
Step op(Step::Op o) { return Step{.op = o}; }

class TrackerTest : public testing::Test {
 protected:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  SuggestionTracker tracker_{[this] { return now_; }};
};

TEST_F(TrackerTest, WordsBecomeSuggestionsOnTheirThirdSightingWithinTheWindow) {
  const std::string long_buffer = std::string(192, 'x') + " function ";  // 202 bytes
  const struct {
    std::string name;
    std::string word;
    std::vector<Step> steps;
  } cases[] = {
      {"the third sighting, then nothing while pending",
       "function",
       {type("function "), type("function function "), type("function function function ", 10s, 3),
        type("function function function function ")}},
      {"counted after any delimiter, in a longer text",
       "function",
       {type("a function("), type("x.function;"), type("{function}", 10s, 3)}},
      {"shorter than 8 bytes never counts", "hello", {type("hello "), type("hello "), type("hello ")}},
      {"8 bytes of another script count",
       "\u4f60\u597d\u4e16\u754c",
       {type("\u4f60\u597d\u4e16\u754c "), type("\u4f60\u597d\u4e16\u754c \u4f60\u597d\u4e16\u754c "),
        type("\u4f60\u597d\u4e16\u754c \u4f60\u597d\u4e16\u754c \u4f60\u597d\u4e16\u754c ", 10s, 3)}},
      {"the underscore ends a word", "name",
       {type("snake_case_name "), type("snake_case_name snake_case_name "),
        type("snake_case_name snake_case_name snake_case_name ")}},
      {"a delimiter after a delimiter finishes no word", "function",
       {type("function, "), type("function, function, "), type("function, function, function, ")}},
      {"a gap over 300 seconds restarts the run",
       "function",
       {type("function "), type("function function ", 301s), type("function function function "),
        type("function function function function ", 10s, 3)}},
      {"a gap of exactly 300 seconds does not",
       "function",
       {type("function "), type("function function ", 300s), type("function function function ", 300s, 3)}},
      {"switched off nothing counts; on again the earlier sightings still do",
       "function",
       {type("function "), type("function function "), op(Step::Op::Off), type("function function function "),
        type("function function function function "), op(Step::Op::On),
        type("function function function function function ", 10s, 3)}},
      {"a dismissed word comes back with a higher count",
       "function",
       {type("function "), type("function function "), type("function function function ", 10s, 3),
        op(Step::Op::Dismiss), type("function function function function ", 10s, 4)}},
      {"a buffer over 200 bytes is not examined and is not remembered",
       "function",
       {type("function "), type("function function "), type("xx function"), type(long_buffer),
        // The previous buffer is still "xx function": it already ended in
        // the word, so this is no new sighting.
        type("function "), op(Step::Op::Click), type("function ", 10s, 3)}},
      {"keys that leave the buffer as it was type no word",
       "function",
       {type("function "), type("function "), type("function "), type("function function "),
        type("function function "), type("function function function ", 10s, 3)}},
      {"erasing back to a delimiter types no word",
       "function",
       {type("function "), type("function x"), type("function "), type("function function "),
        type("function function x"), type("function function "), type("function function function ", 10s, 3)}},
  };
  for (const auto& c : cases) {
    SuggestionTracker tracker([this] { return now_; });
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      now_ += step.later;
      std::optional<SnippetSuggestion> made;
      switch (step.op) {
        case Step::Op::Type: made = tracker.track_buffer(step.buffer); break;
        case Step::Op::Off: tracker.set_suggestions_enabled(false); break;
        case Step::Op::On: tracker.set_suggestions_enabled(true); break;
        case Step::Op::Click: tracker.clear_tracked_text(); break;
        case Step::Op::Dismiss: tracker.dismiss_suggestion(c.word); break;
      }
      if (step.suggested) {
        ASSERT_TRUE(made) << c.name << ", step " << i;
        EXPECT_EQ(made->content, c.word) << c.name;
        EXPECT_EQ(made->count, *step.suggested) << c.name;
        EXPECT_EQ(made->suggested_abbr, suggested_abbreviation(c.word)) << c.name;
      } else {
        EXPECT_FALSE(made) << c.name << ", step " << i;
      }
    }
  }
}

TEST_F(TrackerTest, WordsUnseenForTenMinutesAreForgotten) {
  test::LogLines log;
  EXPECT_FALSE(tracker_.track_buffer("function "));
  EXPECT_FALSE(tracker_.track_buffer("function function "));
  now_ += 601s;
  // The old entry goes before this sighting is counted: a new run.
  EXPECT_FALSE(tracker_.track_buffer("abstraction "));
  EXPECT_EQ(log.count("[Suggestion] Cleaned up 1 expired entries"), 1U);
  EXPECT_FALSE(tracker_.track_buffer("function "));
  EXPECT_FALSE(tracker_.track_buffer("function function "));
  EXPECT_TRUE(tracker_.track_buffer("function function function "));
}

TEST_F(TrackerTest, ThePendingListKeepsOneEntryPerContentInOrder) {
  ASSERT_TRUE(tracker_.add_pending_suggestion("Best regards", 3));
  EXPECT_FALSE(tracker_.add_pending_suggestion("Best regards", 7));  // the first count stays
  ASSERT_TRUE(tracker_.add_pending_suggestion("best regards", 1));   // case matters
  EXPECT_EQ(tracker_.get_pending_suggestions(),
            (std::vector<SnippetSuggestion>{{"Best regards", 3, "bes12"}, {"best regards", 1, "bes12"}}));

  test::LogLines log;
  tracker_.dismiss_suggestion("not pending");
  EXPECT_FALSE(log.contains("[Suggestion] Dismissed"));
  tracker_.dismiss_suggestion("Best regards");
  EXPECT_EQ(log.count("[Suggestion] Dismissed suggestion"), 1U);
  EXPECT_EQ(tracker_.get_pending_suggestions(), (std::vector<SnippetSuggestion>{{"best regards", 1, "bes12"}}));

  tracker_.clear_pending_suggestions();
  EXPECT_TRUE(tracker_.get_pending_suggestions().empty());
  EXPECT_TRUE(tracker_.add_pending_suggestion("best regards", 1));
}

TEST(SuggestionJson, KeysInOrderCountAsNumber) {
  EXPECT_EQ(to_json_text(SnippetSuggestion{"say \"hi\"", 3, "say8"}),
            R"({"content":"say \"hi\"","count":3,"suggestedAbbr":"say8"})");
  EXPECT_EQ(to_json_text(std::vector<SnippetSuggestion>{}), "[]");
  // A word cut inside its last character still reads as JSON: the stray
  // byte becomes U+FFFD.
  EXPECT_EQ(to_json_text(SnippetSuggestion{"caf\xC3", 3, "caf\xC3"}),
            "{\"content\":\"caf\xEF\xBF\xBD\",\"count\":3,\"suggestedAbbr\":\"caf\xEF\xBF\xBD\"}");
}

// The listener: a word typed three times is sent to every window, and
// nothing of the word reaches the log, at any level.
class ListenerSuggestionTest : public testing::Test {
 protected:
  ListenerSuggestionTest() {
    main_ = std::dynamic_pointer_cast<shell::HeadlessWindow>(*app_.create_window({.label = "main"}));
    other_ = std::dynamic_pointer_cast<shell::HeadlessWindow>(*app_.create_window({.label = "settings"}));
    context_ = {.app = &app_, .main_window = main_};
    router_.set_suggestion_tracker(&tracker_);
  }

  void type_word(std::initializer_list<keyhook::Key> keys) {
    for (const auto k : keys) {
      router_.handle_event({.kind = keyhook::KeyPress{k}}, context_);
      router_.handle_event({.kind = keyhook::KeyRelease{k}}, context_);
    }
  }
  std::vector<std::string> updates(const shell::HeadlessWindow& window) const {
    std::vector<std::string> out;
    for (const auto& e : window.events()) {
      if (e.event == "suggested-snippets:update") out.push_back(e.payload);
    }
    return out;
  }

  test::LogLines log_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  std::shared_ptr<shell::HeadlessWindow> main_;
  std::shared_ptr<shell::HeadlessWindow> other_;
  listener::ListenerContext context_;
  listener::ListenerState state_;
  trigger::TriggerEvaluator evaluator_{state_, trigger::TriggerPorts{.send_action = [](executor::ExecutorAction) {}}};
  listener::EventRouter router_{state_, evaluator_, [](executor::ExecutorAction) {}};
  SuggestionTracker tracker_;
};

TEST_F(ListenerSuggestionTest, TheThirdTypedWordIsSentToEveryWindowAndNeverLogged) {
  using keyhook::Key;
  const auto zebracorn = {Key::KeyZ, Key::KeyE, Key::KeyB, Key::KeyR, Key::KeyA,
                          Key::KeyC, Key::KeyO, Key::KeyR, Key::KeyN, Key::Space};
  type_word(zebracorn);
  type_word(zebracorn);
  EXPECT_TRUE(updates(*main_).empty());
  type_word(zebracorn);
  const std::string expected = R"({"content":"zebracorn","count":3,"suggestedAbbr":"zeb9"})";
  EXPECT_EQ(updates(*main_), std::vector<std::string>{expected});
  EXPECT_EQ(updates(*other_), std::vector<std::string>{expected});
  type_word(zebracorn);  // still pending: no second event
  EXPECT_EQ(updates(*main_).size(), 1U);

  tracker_.dismiss_suggestion("zebracorn");
  tracker_.clear_pending_suggestions();
  EXPECT_TRUE(log_.contains("[Suggestion] New pending suggestion"));
  for (const auto& line : log_.lines()) {
    EXPECT_EQ(line.find("zebracorn"), std::string::npos) << line;
    EXPECT_EQ(line.find("zeb9"), std::string::npos) << line;
  }
}

TEST_F(ListenerSuggestionTest, KeysThatLeaveTheBufferAloneAreNoNewSighting) {
  using keyhook::Key;
  type_word({Key::KeyZ, Key::KeyE, Key::KeyB, Key::KeyR, Key::KeyA, Key::KeyC, Key::KeyO, Key::KeyR, Key::KeyN,
             Key::Space});
  // Shift and the arrows leave the buffer as it was; so does any key while
  // the program's own typing pauses detection.
  type_word({Key::ShiftLeft, Key::LeftArrow, Key::RightArrow});
  state_.set_detector_paused(true);
  type_word({Key::KeyX, Key::KeyY});
  state_.set_detector_paused(false);
  EXPECT_TRUE(updates(*main_).empty());
  EXPECT_TRUE(tracker_.get_pending_suggestions().empty());
}

}  // namespace
}  // namespace tavrel_lib::keyboard::suggestion
