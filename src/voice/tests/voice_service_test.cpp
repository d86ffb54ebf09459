// Voice input as a service, over a real store and an engine on the
// headless desktop: which settings saves reach the voice session, and the
// local speech engine stopped at exit.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "shell/app.h"
#include "tavrel_lib/voice/voice_input.h"
#include "tavrel_lib/voice/voice_service.h"
#include "tvl_models/config.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::voice {
namespace {

using tvl_models::Config;

class VoiceServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    db_ = keyboard::test::open_empty_store(dir_.path());
    ASSERT_TRUE(db_);
    engine_ = std::make_shared<keyboard::Engine>(app_, db_, desktop_.platform());
    app_.manage(std::make_shared<VoiceInput>(engine_));
  }
  void TearDown() override { engine_->shutdown(); }

  std::size_t syncs() const { return log_.count("[voice] sync enabled="); }

  tvl_testing::LogCapture log_;
  tvl_testing::TempDir dir_;
  keyboard::test::HeadlessDesktop desktop_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  std::shared_ptr<tvl_db::Database> db_;
  std::shared_ptr<keyboard::Engine> engine_;
  std::shared_ptr<service::Service> service_ = make_voice_service();
};

TEST_F(VoiceServiceTest, TheSessionFollowsTheVoiceFieldsOnly) {
  ASSERT_TRUE(service_->start({app_, db_}));
  EXPECT_EQ(syncs(), 1u) << "the stored settings, at start";

  const Config before = db_->get_config().value();
  const struct {
    const char* what;
    std::function<void(Config&)> change;
    bool synced;
  } cases[] = {
      {"nothing", [](Config&) {}, false},
      {"theme", [](Config& c) { c.theme = "dark"; }, false},
      {"local API port", [](Config& c) { c.local_api_port = 9000; }, false},
      {"voice input", [](Config& c) { c.voice_input_enabled = !c.voice_input_enabled; }, true},
      {"voice sound", [](Config& c) { c.voice_sound_enabled = !c.voice_sound_enabled; }, true},
      {"push-to-talk key", [](Config& c) { c.voice_hotkey = "f5"; }, true},
      {"push-to-talk mode", [](Config& c) { c.voice_ptt_mode = "toggle"; }, true},
  };
  for (const auto& c : cases) {
    log_.clear();
    Config after = before;
    c.change(after);
    ASSERT_TRUE(service_->reload(before, after));
    EXPECT_EQ(syncs(), c.synced ? 1u : 0u) << c.what;
  }
  // A save over settings that no longer read applies them whatever they say.
  log_.clear();
  ASSERT_TRUE(service_->reload(std::nullopt, before));
  EXPECT_EQ(syncs(), 1u);
  // Stopped as the program stops it, before the application goes.
  service_->stop();
}

// The spoken-alias index copies the whole trigger list: it is built and
// kept up to date only while voice input is on, and let go of when it is
// turned off, however often the setting is toggled.
TEST_F(VoiceServiceTest, TheSpokenAliasIndexIsKeptOnlyWhileVoiceInputIsOn) {
  using namespace std::chrono_literals;
  constexpr std::string_view kBuilt = "[voice] index rebuilt:";
  constexpr std::string_view kCleared = "[voice] index cleared:";
  const auto count = [&](std::string_view line) { return log_.with(line).size(); };
  Config off = db_->get_config().value();
  off.voice_input_enabled = false;
  ASSERT_TRUE(db_->set_config(off));
  ASSERT_TRUE(service_->start({app_, db_}));
  ASSERT_TRUE(db_->reset_triggers());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count(kBuilt), 0u) << "voice input off at start: nothing is built";

  Config on = off;
  on.voice_input_enabled = true;
  const struct {
    const char* what;
    const Config* from;
    const Config* to;
    std::size_t built;    // in all, once the step has settled
    std::size_t cleared;  // in all
  } steps[] = {
      {"turned on", &off, &on, 1, 0},
      {"turned off", &on, &off, 1, 1},
      {"on again", &off, &on, 2, 1},
      {"saved again, still on", &on, &on, 2, 1},
      {"off again", &on, &off, 2, 2},
      {"on once more", &off, &on, 3, 2},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(service_->reload(*step.from, *step.to)) << step.what;
    EXPECT_TRUE(tvl_testing::eventually([&] { return count(kBuilt) == step.built; }, 10s))
        << step.what << ": built " << count(kBuilt) << " times";
    EXPECT_EQ(count(kCleared), step.cleared) << step.what;
  }
  // While on, a rebuild of the trigger list reaches the index.
  ASSERT_TRUE(db_->reset_triggers());
  EXPECT_TRUE(tvl_testing::eventually([&] { return count(kBuilt) == 4u; }, 10s));
  service_->stop();
}

TEST_F(VoiceServiceTest, TheExitStopsTheLocalSpeechEngine) {
  ASSERT_TRUE(service_->start({app_, db_}));
  auto session = std::make_shared<RecordingVoiceSession>();
  (*app_.state<VoiceInput>())->use_session(session);
  service_->stop();
  EXPECT_EQ(session->take(), std::vector<std::string>{"stop-engine"});
}

}  // namespace
}  // namespace tavrel_lib::voice
