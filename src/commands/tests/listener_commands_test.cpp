// The suggestion and push-to-talk commands through the dispatcher, as the
// front end calls them.
#include "tavrel_lib/commands/listener_commands.h"

#include <gtest/gtest.h>

#include <mutex>

#include "engine_test_support.h"
#include "executor_test_support.h"
#include "shell/app.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/voice/push_to_talk.h"
#include "tavrel_lib/voice/voice_input.h"
#include "tavrel_lib/voice/voice_service.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/scoped_env.h"
#include "tvl_testing/temp_dir.h"
#include "tavrel_lib/keyboard/suggestion.h"

namespace tavrel_lib::commands {
namespace {

using namespace std::chrono_literals;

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

// The voice commands over the session the voice service puts in at its
// start, beside an engine on the headless desktop, with no sound server.
class VoiceCommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    env_.set("PULSE_SERVER", "unix:/nonexistent/tavrel-test/native");
    db_ = keyboard::test::open_empty_store(dir_.path());
    ASSERT_TRUE(db_);
    auto config = db_->get_config().value();
    config.voice_input_enabled = true;
    config.voice_hotkey = "f5";
    config.voice_asr_providers = {{.id = "p", .endpoint = "http://127.0.0.1:9/v1"}};
    ASSERT_TRUE(db_->set_config(config));
    engine_ = std::make_shared<keyboard::Engine>(app_, db_, desktop_.platform());
    voice_ = std::make_shared<voice::VoiceInput>(engine_);
    app_.manage(voice_);
    bind_listener_commands(dispatcher_);
    app_.listen("voice:state", [this](const shell::Event& e) {
      std::lock_guard lock(mutex_);
      states_.push_back(e.payload);
    });
  }
  void TearDown() override {
    service_->stop();
    engine_->shutdown();
  }
  CommandResult call(std::string_view command, std::string payload = "{}") {
    return dispatcher_.invoke_and_wait({.command = std::string(command), .payload = std::move(payload)});
  }
  bool shown(const std::string& payload) {
    std::lock_guard lock(mutex_);
    return std::find(states_.begin(), states_.end(), payload) != states_.end();
  }

  tvl_testing::ScopedEnv env_;
  tvl_testing::TempDir dir_;
  keyboard::test::HeadlessDesktop desktop_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  Dispatcher dispatcher_{app_};
  std::shared_ptr<tvl_db::Database> db_;
  std::shared_ptr<keyboard::Engine> engine_;
  std::shared_ptr<voice::VoiceInput> voice_;
  std::shared_ptr<service::Service> service_ = voice::make_voice_service();
  std::mutex mutex_;
  std::vector<std::string> states_;
};

TEST_F(VoiceCommandsTest, TheServicesSessionAnswersTheStatusAndReachesThePages) {
  ASSERT_TRUE(service_->start({app_, db_}));
  EXPECT_EQ(call("get_voice_status"),
            R"({"state":"idle","enabled":true,"permission":"noDevice","remainingSecs":120,"level":0.0,"error":null})");
  EXPECT_EQ(call("get_last_voice_text"), R"("")");
  // Without a sound server there is no microphone to grant.
  EXPECT_EQ(call("check_microphone_permission"), R"("noDevice")");
  EXPECT_EQ(call("request_microphone_permission"), R"("noDevice")");
  EXPECT_EQ(call("retry_voice_transcription"), std::unexpected(std::string("no-retry")));
  // Nothing is offered: a pick is stale, not a success.
  EXPECT_EQ(call("pick_voice_candidate", R"({"fileKey":"file_id_x"})"), std::unexpected(std::string("stale")));

  // The settings' hot key starts a session, which finds no microphone.
  ASSERT_TRUE(voice_->push_to_talk().ptt_key_pressed(keyhook::Key::F5));
  EXPECT_TRUE(tvl_testing::eventually([&] { return shown(R"({"state":"error","error":"no-device"})"); }, 10s));
  EXPECT_TRUE(tvl_testing::eventually([&] { return shown(R"({"state":"idle"})"); }, 10s));

  // Stopped, the service takes its session out: the key starts nothing.
  service_->stop();
  EXPECT_EQ(voice_->session(), nullptr);
  EXPECT_FALSE(voice_->push_to_talk().ptt_key_pressed(keyhook::Key::F5));
  EXPECT_EQ(voice_->push_to_talk().voice_state(), voice::VoiceState::Idle);
}

}  // namespace
}  // namespace tavrel_lib::commands
