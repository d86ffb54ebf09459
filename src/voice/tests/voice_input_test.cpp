// Voice input beside a running engine: the push-to-talk keys hear the keys
// the engine's listener hears, before it does, and stop hearing them when
// voice input goes while the engine runs on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "keyboard_test_support.h"
#include "shell/app.h"
#include "tavrel_lib/voice/voice_input.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::voice {
namespace {

using namespace std::chrono_literals;
using keyhook::Key;

using keyboard::test::eventually;

bool has(const std::vector<std::string>& seen, const std::string& entry) {
  return std::find(seen.begin(), seen.end(), entry) != seen.end();
}

class VoiceBesideEngine : public testing::Test {
 protected:
  void SetUp() override {
    auto store = keyboard::test::open_empty_store(dir_.path());
    ASSERT_TRUE(store);
    (void)app_.create_window({.label = "main"});
    loop_ = std::thread([this] { app_.run(); });
    engine_ = std::make_shared<keyboard::Engine>(app_, store, desktop_.platform());
    engine_->start_listener();
    ASSERT_TRUE(desktop_.hook->wait_until_listening(5s));
  }
  void TearDown() override {
    voice_.reset();
    engine_->shutdown();
    app_.exit(0);
    loop_.join();
  }
  void press(Key key) { desktop_.hook->feed({.kind = keyhook::KeyPress{key}}); }
  void release(Key key) { desktop_.hook->feed({.kind = keyhook::KeyRelease{key}}); }

  tvl_testing::TempDir dir_;
  keyboard::test::HeadlessDesktop desktop_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  std::thread loop_;
  std::shared_ptr<keyboard::Engine> engine_;
  std::unique_ptr<VoiceInput> voice_;
};

TEST_F(VoiceBesideEngine, TheHotKeyReachesTheSessionAndTheOtherKeysTheBuffer) {
  voice_ = std::make_unique<VoiceInput>(engine_);
  auto session = std::make_shared<RecordingVoiceSession>();
  voice_->use_session(session);
  voice_->push_to_talk().apply_settings(true, "f5", false);

  press(Key::KeyA);
  release(Key::KeyA);
  press(Key::F5);
  ASSERT_TRUE(eventually([&] { return voice_->push_to_talk().machine().active_press.has_value(); }));
  std::this_thread::sleep_for(350ms);  // held past the shortest recording
  release(Key::F5);
  ASSERT_TRUE(eventually([&] { return voice_->push_to_talk().stop_requested(); }));

  const auto seen = session->take();
  EXPECT_TRUE(has(seen, "session 1")) << testing::PrintToString(seen);
  EXPECT_EQ(engine_->state().get_buffer(), "a");
}

TEST_F(VoiceBesideEngine, WhenVoiceInputGoesTheEngineHearsOnAlone) {
  voice_ = std::make_unique<VoiceInput>(engine_);
  voice_->push_to_talk().apply_settings(true, "f5", false);
  voice_.reset();

  // The hot key is an ordinary key again, and typing still reaches the
  // engine's buffer.
  press(Key::F5);
  release(Key::F5);
  press(Key::KeyB);
  release(Key::KeyB);
  EXPECT_TRUE(eventually([&] { return engine_->state().get_buffer() == "b"; })) << engine_->state().get_buffer();
}

TEST(VoiceInputConstruction, WithoutAnEngineIsRefused) {
  EXPECT_THROW(VoiceInput(nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace tavrel_lib::voice
