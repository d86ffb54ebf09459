// The microphone test of the voice settings as a person runs it: "hello
// world" spoken into the default microphone (a PulseAudio daemon of the
// scenario's own, its null sink's monitor the default source) during a
// three-second recording, the level rising on the page; the recording
// played back into the sink, where another recorder hears it; transcribed
// by the speech service of the settings (a fake on 127.0.0.1) and scored
// against the sentence read. The local engine's part of the page says it
// does not run here.
// The fake's HTTP library before X11's headers, whose macros clash with it.
#include "tvl_testing/loopback_server.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/person.h"
#include "support/snippet_store.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/pulse_server.h"

namespace tvl_person {
namespace {

class MicrophoneTest : public PersonTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.ready()) << pulse_.log();
    wav_ = (pulse_.dir() / "hello.wav").string();
    ASSERT_TRUE(pulse_.speak_to_file("hello world", wav_));
    speech_.server().set_keep_alive_max_count(1);
    speech_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        wavs_.push_back(req.has_file("file") ? req.get_file_value("file").content.size() : 0);
      }
      res.set_content(R"({"text":"hello world"})", "application/json");
    });
    ASSERT_TRUE(speech_.start());
    auto db = tvl_x11_test::open_snippet_store_with(store_dir(), {{"sig", "Best regards, Ann"}});
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->update_config([&](tvl_models::Config& c) {
      c.voice_asr_providers = {{.id = "fake", .name = "Fake", .endpoint = speech_.url("/v1"), .model = "whisper-1"}};
      c.voice_default_asr_provider = "fake";
      // Dictation on, F9 held to talk: the key the person also holds during
      // the test's recording.
      c.voice_input_enabled = true;
      c.voice_hotkey = "f9";
      c.voice_ptt_mode = "hold";
    }));
  }

  bool shows(std::string_view text) {
    return page_holds("settings", "document.body.innerText.includes(" + nlohmann::json(text).dump() + ")");
  }

  tvl_testing::PulseServer pulse_;
  std::string wav_;
  tvl_testing::LoopbackServer speech_{4};
  std::mutex mutex_;
  std::vector<std::size_t> wavs_;
};

TEST_F(MicrophoneTest, ARecordedSentenceIsPlayedBackTranscribedAndScored) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  start({.env = pulse_.env()});
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_settings_hotkey));
  const ::Window settings = window("Settings");
  ASSERT_NE(settings, 0u) << output();
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[data-settings-page=voice-input]')"));
  ASSERT_TRUE(click_element("settings", settings, "[data-settings-page=voice-input]"));
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[data-part=microphone-test] textarea')"))
      << page_text("settings");

  // The sentence the person will read, typed over the suggested one.
  ASSERT_TRUE(click_text("settings", settings, "Sentence to read"));
  ASSERT_TRUE(page_holds("settings", "document.activeElement?.tagName === 'TEXTAREA'"));
  chord({XK_Control_L}, XK_a);
  type("hello world", 30ms);
  ASSERT_TRUE(page_holds("settings", "document.querySelector('[data-part=microphone-test] textarea').value === 'hello world'"))
      << page_text("settings");
  // Three seconds, one step up from the five offered, on the next field.
  keys().tap(XK_Tab);
  ASSERT_TRUE(page_holds("settings", "document.activeElement?.tagName === 'SELECT'"));
  keys().tap(XK_Up);
  ASSERT_TRUE(page_holds("settings", "document.querySelector('[data-part=microphone-test] select').value === '3'"));

  ASSERT_TRUE(click_text("settings", settings, "Record"));
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[data-part=microphone-test] meter')", 10s))
      << page_text("settings") << output();
  // The phrase spoken while the level is watched on the page, the
  // dictation key held all the while: the test has the microphone, so the
  // key starts no dictation of its own.
  keys().set_key_repeat(false);
  keys().press(XK_F9);
  std::atomic<bool> spoken{false};
  std::thread speaker([&] {
    pulse_.play(wav_);
    spoken = true;
  });
  double highest = 0;
  while (!spoken.load()) {
    const auto level = page("settings", "document.querySelector('[data-part=microphone-test] meter')?.value ?? 0");
    if (level && level->is_number()) highest = std::max(highest, level->get<double>());
    std::this_thread::sleep_for(30ms);
  }
  speaker.join();
  keys().release(XK_F9);
  keys().set_key_repeat(true);
  EXPECT_GT(highest, 0.1) << "the level did not rise";
  ASSERT_TRUE(shows(" s recorded.")) << page_text("settings") << output();
  screenshot(settings, "microphone-test-recorded");

  // Played back into the sink, it is heard on the sink's monitor: heard
  // from before the click until the playback is over, so that the sentence
  // is heard whole however soon after the click it starts.
  const auto heard = pulse_.dir() / "heard.wav";
  {
    tvl_testing::ChildProcess listening({"parecord", "-d", "null.monitor", "--file-format=wav", heard.string()},
                                        {.env = pulse_.env(), .output_file = (pulse_.dir() / "parecord.log").string()});
    // The monitor's silence reaches the file once the recording runs.
    ASSERT_TRUE(tvl_x11_test::eventually([&] {
      std::error_code error;
      return std::filesystem::file_size(heard, error) > 8192 && !error;
    }, 10s)) << "the sink's monitor was never recorded";
    ASSERT_TRUE(click_text("settings", settings, "Play"));
    ASSERT_TRUE(page_holds("settings", "[...document.querySelectorAll('button')].some((b) => b.innerText === 'Stop')", 5s))
        << page_text("settings");
    ASSERT_TRUE(page_holds("settings", "[...document.querySelectorAll('button')].some((b) => b.innerText === 'Play')", 10s))
        << page_text("settings");
    listening.signal(SIGTERM);
    ASSERT_TRUE(listening.wait_for(10s)) << "the recording of the sink's monitor did not end";
  }
  EXPECT_GT(pulse_.loudest(heard.string()), 0.05);

  ASSERT_TRUE(click_text("settings", settings, "Transcribe"));
  ASSERT_TRUE(page_holds("settings", "document.querySelector('.tvl-probe-result blockquote')?.innerText === 'hello world'"))
      << page_text("settings") << output();
  EXPECT_TRUE(shows("Accuracy 100 %")) << page_text("settings");
  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(wavs_.size(), 1U) << "the dictation key sent a recording of its own";
    EXPECT_GT(wavs_[0], 44U + 2 * 16000U);  // more than a second of 16 kHz mono
  }
  // Below the test, the local engine says it does not run here and offers
  // no download.
  EXPECT_TRUE(shows("The local speech engine does not run on this computer.")) << page_text("settings");
  EXPECT_FALSE(*page("settings", "[...document.querySelectorAll('[data-part=local-asr-engine] button')].length > 0"));
  // The wheel brings the result and the engine's part into view.
  for (int i = 0; i < 10; ++i) click(settings, 500, 400, 5);
  screenshot(settings, "microphone-test-scored");
  EXPECT_EQ(output().find("[voice] begin press_id="), std::string::npos) << "the dictation key began a session";
  stop();
  EXPECT_EQ(times_said("hello world"), 0u) << "a transcript was logged";
}

}  // namespace
}  // namespace tvl_person
