// The voice settings page tells a person whether dictation can hear them:
// on a machine whose sound server offers no microphone it reads "Not
// available on this machine.", with one (a PulseAudio daemon of the
// scenario's own, its null sink's monitor the default source) "Ready.".

#include "support/person.h"
#include "tvl_testing/pulse_server.h"

namespace tvl_person {
namespace {

class VoiceStatusShown : public PersonTest {
 protected:
  // The voice page opened as a person opens it: the settings' hot key, then
  // its entry in the list. Answers the window.
  ::Window open_voice_page() {
    if (!press_hotkey(tvl_models::Config::defaults().toggle_settings_hotkey)) return 0;
    const ::Window settings = window("Settings");
    if (settings == 0) return 0;
    if (!page_holds("settings", "!!document.querySelector('[data-settings-page=voice-input]')")) return 0;
    if (!click_element("settings", settings, "[data-settings-page=voice-input]")) return 0;
    return settings;
  }

  bool status_reads(std::string_view text) {
    return page_holds("settings", "[...document.querySelectorAll('[role=status]')].some((s) => s.innerText === " +
                                      nlohmann::json(text).dump() + ")");
  }
};

TEST_F(VoiceStatusShown, WithoutAMicrophoneThePageSaysDictationIsNotAvailable) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  // A sound server that is not there: no capture source at all.
  start({.env = {"PULSE_SERVER=unix:" + (home() / "no-pulse" / "native").string()}});
  const ::Window settings = open_voice_page();
  ASSERT_NE(settings, 0u) << output();
  ASSERT_TRUE(status_reads("Not available on this machine.")) << page_text("settings");
  screenshot(settings, "voice-status-no-microphone");
}

TEST_F(VoiceStatusShown, WithAMicrophoneThePageSaysReady) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  tvl_testing::PulseServer pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  start({.env = pulse.env()});
  const ::Window settings = open_voice_page();
  ASSERT_NE(settings, 0u) << output();
  ASSERT_TRUE(status_reads("Ready.")) << page_text("settings");
  screenshot(settings, "voice-status-ready");
}

}  // namespace
}  // namespace tvl_person
