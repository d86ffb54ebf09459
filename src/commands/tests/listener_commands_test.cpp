// The suggestion and push-to-talk commands through the dispatcher, as the
// front end calls them.
#include "tavrel_lib/commands/listener_commands.h"

#include <gtest/gtest.h>

#include "executor_test_support.h"
#include "shell/app.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/voice/push_to_talk.h"
#include "tavrel_lib/keyboard/suggestion.h"

namespace tavrel_lib::commands {
namespace {

class ListenerCommandsTest : public testing::Test {
 protected:
  ListenerCommandsTest() { bind_listener_commands(dispatcher_, tracker_, ptt_); }

  CommandResult call(std::string_view command, std::string payload = "{}") {
    return dispatcher_.invoke_and_wait({.command = std::string(command), .payload = std::move(payload)});
  }

  shell::App app_{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  Dispatcher dispatcher_{app_};
  keyboard::suggestion::SuggestionTracker tracker_;
  keyboard::test::Timeline timeline_;
  keyboard::test::FakePacer pacer_{timeline_};
  keyboard::listener::ListenerState listener_;
  voice::RecordingVoiceSession session_;
  voice::PushToTalk ptt_{listener_, pacer_, session_};
};

TEST_F(ListenerCommandsTest, SuggestionsAreListedDismissedAndCleared) {
  EXPECT_EQ(call("get_pending_suggestions"), "[]");
  tracker_.add_pending_suggestion("function", 3);
  tracker_.add_pending_suggestion("Best regards", 1);
  EXPECT_EQ(call("get_pending_suggestions"),
            R"([{"content":"function","count":3,"suggestedAbbr":"fun8"},)"
            R"({"content":"Best regards","count":1,"suggestedAbbr":"bes12"}])");

  EXPECT_EQ(call("dismiss_suggestion", R"({"content":"nothing like it"})"), "null");
  EXPECT_EQ(call("dismiss_suggestion", R"({"content":"function"})"), "null");
  EXPECT_EQ(call("get_pending_suggestions"), R"([{"content":"Best regards","count":1,"suggestedAbbr":"bes12"}])");

  EXPECT_EQ(call("clear_pending_suggestions"), "null");
  EXPECT_EQ(call("get_pending_suggestions"), "[]");
}

TEST_F(ListenerCommandsTest, DismissNeedsItsContentAsText) {
  tracker_.add_pending_suggestion("function", 3);
  for (const char* payload : {"{}", R"({"content":3})", R"({"content":null})"}) {
    EXPECT_FALSE(call("dismiss_suggestion", payload).has_value()) << payload;
  }
  EXPECT_EQ(tracker_.get_pending_suggestions().size(), 1U);
}

TEST_F(ListenerCommandsTest, CancelVoiceSessionEndsARecordingAndOtherwiseDoesNothing) {
  EXPECT_EQ(call("cancel_voice_session"), "null");
  EXPECT_TRUE(session_.take().empty());

  ptt_.apply_settings(true, "f5", false);
  ASSERT_TRUE(ptt_.ptt_key_pressed(keyhook::Key::F5));
  session_.take();
  EXPECT_EQ(call("cancel_voice_session"), "null");
  EXPECT_EQ(ptt_.voice_state(), voice::VoiceState::Idle);
  EXPECT_TRUE(ptt_.cancel_requested());
  const auto calls = session_.take();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "state idle"), calls.end());
}

}  // namespace
}  // namespace tavrel_lib::commands
