// Dictation as a person uses it: the push-to-talk key held in another
// program while "hello world" is spoken into the default microphone (a
// PulseAudio daemon of the scenario's own, its null sink's monitor the
// default source), the recognition service of the voice settings a fake on
// 127.0.0.1. Let go, the words are typed into the window, or the snippet
// whose spoken alias they are is expanded there instead; into the window
// spoken into, even when the person went on to another meanwhile. With the
// inline search open they become its keyword; words that name no snippet
// are offered as one; the end of a recording is heard; the voice settings
// say whether the microphone can be used; letters typed before the words
// and after them make no abbreviation together. The AI voice key asks the
// search window's AI instead, and a chosen dictation skill has the AI
// rewrite a sentence before it is typed.
// The fakes' HTTP library before X11's headers, whose macros clash with it.
#include "tvl_testing/loopback_server.h"
#include "fake_provider.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/person.h"
#include "support/snippet_store.h"
#include "tvl_testing/files.h"
#include "tvl_testing/pulse_server.h"

namespace tvl_person {
namespace {

class DictateIntoAWindow : public PersonTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.ready()) << pulse_.log();
    wav_ = (pulse_.dir() / "hello.wav").string();
    ASSERT_TRUE(pulse_.speak_to_file("hello world", wav_));
    speech_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        wavs_.push_back(req.has_file("file") ? req.get_file_value("file").content.size() : 0);
      }
      std::this_thread::sleep_for(answer_after_);
      res.set_content(nlohmann::json{{"text", answer_}}.dump(), "application/json");
    });
    ASSERT_TRUE(speech_.start());
  }

  // The store with `files`, voice input on with F9 held to talk, and the
  // fake as the one speech service; `alias` given to the file `aliased`.
  void seed(const std::vector<tvl_x11_test::SnippetFile>& files, const std::string& aliased = {}) {
    auto db = tvl_x11_test::open_snippet_store_with(store_dir(), files);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->update_config([&](tvl_models::Config& c) {
      c.voice_input_enabled = true;
      c.voice_hotkey = "f9";
      c.voice_ptt_mode = "hold";
      c.voice_sound_enabled = sound_;
      c.voice_asr_providers = {{.id = "fake", .name = "Fake", .endpoint = speech_.url("/v1"), .model = "whisper-1"}};
      c.voice_default_asr_provider = "fake";
    }));
    if (aliased.empty()) return;
    for (const auto& entry : *db->get_triggers()) {
      if (entry.abbr() != aliased) continue;
      auto file = db->get_file(entry.file_key()).value().value();
      file.voice_alias = {"hello world"};
      ASSERT_TRUE(db->update_file(entry.file_key(), file));
    }
    ASSERT_TRUE(db->reset_triggers());
  }

  // The fake AI provider, answering `reply`, as the default one; `more` of
  // the settings changed too. Call inside ASSERT_NO_FATAL_FAILURE, after
  // `seed`.
  void with_ai(tavrel_lib::ai::testing::CannedAnswer reply, const std::function<void(tvl_models::Config&)>& more) {
    ASSERT_TRUE(ai_.start());
    ai_.answer("/v1/chat/completions", std::move(reply));
    auto db = open_store();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->update_config([&](tvl_models::Config& c) {
      c.ai_providers = {tavrel_lib::ai::testing::settings_provider(ai_, "fake-ai", "sk-person-9")};
      c.ai_default_provider_id = "fake-ai";
      more(c);
    }));
  }
  // What the fake AI provider was asked, each request's messages.
  std::vector<nlohmann::json> asked_ai() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : ai_.requests()) out.push_back(nlohmann::json::parse(r.body)["messages"]);
    return out;
  }

  // F9 held while the phrase plays, let go `after` it ends.
  void say_hello_world(std::chrono::milliseconds after = 300ms) {
    keys().set_key_repeat(false);
    keys().press(XK_F9);
    ASSERT_TRUE(says("[voice] begin press_id=", 10s)) << output();
    // The capsule comes up while the key is held, and the keys stay where
    // the person types.
    capsule_seen_ = window("Voice", 10s) != 0;
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(pulse_.play(wav_));
    std::this_thread::sleep_for(after);
    keys().release(XK_F9);
    keys().set_key_repeat(true);
  }

  std::size_t requests() {
    std::lock_guard lock(mutex_);
    return wavs_.size();
  }

  tvl_testing::PulseServer pulse_;
  std::string wav_;
  tvl_testing::LoopbackServer speech_{4};
  std::mutex mutex_;
  std::vector<std::size_t> wavs_;
  bool capsule_seen_ = false;
  // What the fake hears, and how long it takes; set before `start`.
  std::string answer_ = "hello world";
  bool sound_ = false;  // the cues, set before `seed`
  std::chrono::milliseconds answer_after_{0};
  tavrel_lib::ai::testing::FakeProvider ai_;
};

TEST_F(DictateIntoAWindow, HeldKeyTypesTheSpokenWords) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(seed({{"sig", "Best regards, Ann"}}));
  start({.env = pulse_.env()});
  auto text = text_window();
  ASSERT_NO_FATAL_FAILURE(say_hello_world());
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "hello world"; }, 30s))
      << text->text() << "\n" << output();
  ASSERT_EQ(requests(), 1U);
  {
    std::lock_guard lock(mutex_);
    // About a second and a half of 16 kHz mono, 16-bit.
    EXPECT_GT(wavs_[0], 44U + 32000U);
  }
  EXPECT_TRUE(capsule_seen_) << output();
  EXPECT_TRUE(has_focus(tvl_x11_test::find_window(display(), "text window")));
  // The words are counted in the log, never written there.
  EXPECT_EQ(times_said("hello world"), 0u) << output();
  stop();
}

TEST_F(DictateIntoAWindow, ASpokenAliasExpandsItsSnippet) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(seed({{"sig", "Best regards, Ann"}, {"adr", "12 Main St"}}, "sig"));
  start({.env = pulse_.env()});
  auto text = text_window();
  ASSERT_NO_FATAL_FAILURE(say_hello_world());
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "Best regards, Ann"; }, 30s))
      << text->text() << "\n" << output();
  EXPECT_EQ(requests(), 1U);
  stop();
}

// The person dictates into one program and, while the words are on their
// way, clicks into another: they still land where the person spoke.
TEST_F(DictateIntoAWindow, TheWordsLandWhereThePersonSpoke) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  answer_after_ = 3s;
  ASSERT_NO_FATAL_FAILURE(seed({{"sig", "Best regards, Ann"}}));
  start({.env = pulse_.env()});
  std::filesystem::create_directories(dir().path() / "other");
  tvl_x11_test::TextWindow other(TEXT_WINDOW_BINARY, dir().path() / "other");
  ASSERT_TRUE(other.wait_focused(60s)) << other.output();
  auto text = text_window();
  ASSERT_NO_FATAL_FAILURE(say_hello_world());
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return requests() == 1; }, 20s)) << output();
  const ::Window elsewhere = window_of(other.pid(), "text window");
  ASSERT_NE(elsewhere, 0U);
  click(elsewhere, 40, 40);
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return has_focus(elsewhere); }, 10s));
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "hello world"; }, 30s))
      << text->text() << "\n" << output();
  EXPECT_EQ(other.text(), "");
  screenshot(window_of(text->pid(), "text window"), "dictation-lands-where-spoken");
  stop();
}

// The voice settings say whether dictation can use the microphone: here a
// capture source is there, and asking again gives the same answer.
TEST_F(DictateIntoAWindow, TheSettingsSayTheMicrophoneCanBeUsed) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(seed({{"sig", "Best regards, Ann"}}));
  start({.env = pulse_.env()});
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_settings_hotkey));
  const ::Window settings = window("Settings");
  ASSERT_NE(settings, 0u) << output();
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[data-settings-page=voice-input]')"));
  ASSERT_TRUE(click_element("settings", settings, "[data-settings-page=voice-input]"));
  const std::string said =
      "document.querySelector('[data-part=microphone-permission] [role=status]')?.innerText === "
      "'Tavrel may use the microphone.'";
  ASSERT_TRUE(page_holds("settings", said)) << page_text("settings");
  ASSERT_TRUE(click_text("settings", settings, "Check again"));
  EXPECT_TRUE(page_holds("settings", said)) << page_text("settings");
  screenshot(settings, "dictation-microphone-permission");
  stop();
}

// With the inline search open, the spoken words become its keyword: the
// list shows what they find, and nothing is typed.
TEST_F(DictateIntoAWindow, SpokenWordsSearchTheOpenInlineSearch) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(seed({{"tqa", "first answer"}, {"hwx", "a hello world reply"}}));
  start({.env = pulse_.env()});
  auto text = text_window();
  type("//tq");
  ASSERT_TRUE(says("[InlineSearch] List shown: 1 for 2 characters")) << output();
  const ::Window panel = window("Inline Search");
  ASSERT_NE(panel, 0u) << output();
  const std::string listed = "(document.body.innerText ?? '')";
  ASSERT_TRUE(page_holds("inline_search", listed + ".includes('tqa')")) << page_text("inline_search");
  ASSERT_NO_FATAL_FAILURE(say_hello_world());
  // The keyword shown is the spoken one, and the list is what it finds.
  EXPECT_TRUE(page_holds("inline_search", listed + ".includes('hello world') && " + listed + ".includes('hwx') && !" +
                                              listed + ".includes('tqa')"))
      << page_text("inline_search") << "\n" << output();
  screenshot(panel, "dictation-inline-search");
  EXPECT_EQ(text->text(), "//tq");
  stop();
}

// Words that name no snippet are typed, and offered on the main window's
// Home as a snippet to make of them.
TEST_F(DictateIntoAWindow, DictatedWordsAreOfferedAsASnippet) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  answer_ = "please call me back";
  ASSERT_NO_FATAL_FAILURE(seed({{"sig", "Best regards, Ann"}}));
  start({.env = pulse_.env()});
  auto text = text_window();
  ASSERT_NO_FATAL_FAILURE(say_hello_world());
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "please call me back"; }, 30s))
      << text->text() << "\n" << output();
  const ::Window main = main_window();
  ASSERT_NE(main, 0u) << output();
  EXPECT_TRUE(page_holds("main", "(document.body.innerText ?? '').includes('please call me back')")) << page_text("main");
  screenshot(main, "dictation-offered-as-snippet");
  stop();
}

// The end of a recording is heard: the cue plays on the speakers (here the
// null sink, whose monitor is listened to once the spoken words are over).
TEST_F(DictateIntoAWindow, TheEndOfARecordingIsHeard) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  sound_ = true;
  ASSERT_NO_FATAL_FAILURE(seed({{"sig", "Best regards, Ann"}}));
  start({.env = pulse_.env()});
  auto text = text_window();
  keys().set_key_repeat(false);
  keys().press(XK_F9);
  ASSERT_TRUE(says("[voice] begin press_id=", 10s)) << output();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(pulse_.play(wav_));
  std::this_thread::sleep_for(300ms);
  const std::string raw = (pulse_.dir() / "heard.raw").string();
  std::thread ear([&] {
    (void)pulse_.run({"timeout", "3", "parec", "--device=null.monitor", "--format=s16le", "--rate=16000",
                      "--channels=1"},
                     raw);
  });
  std::this_thread::sleep_for(500ms);
  keys().release(XK_F9);
  keys().set_key_repeat(true);
  ear.join();
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "hello world"; }, 30s))
      << text->text() << "\n" << output();
  const std::string heard = tvl_testing::read_file(raw);
  int peak = 0;
  for (std::size_t i = 0; i + 1 < heard.size(); i += 2) {
    const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(heard[i]) |
                                                  (static_cast<unsigned char>(heard[i + 1]) << 8));
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  EXPECT_GT(heard.size(), 16000U) << "parec heard nothing at all";
  EXPECT_GT(peak, 1000) << output();
  stop();
}

// The person types "qz", dictates, and types "9" after the words: "qz9"
// is a snippet's abbreviation, but with the words between them the three
// letters are no longer one, so nothing expands.
TEST_F(DictateIntoAWindow, LettersTypedAroundTheWordsExpandNothing) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(seed({{"qz9", "EXPANDED"}}));
  start({.env = pulse_.env()});
  auto text = text_window();
  type("qz");
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "qz"; }, 10s)) << text->text();
  ASSERT_NO_FATAL_FAILURE(say_hello_world());
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "qzhello world"; }, 30s))
      << text->text() << "\n" << output();
  // The capsule has said "done" and gone: the person goes on typing.
  std::this_thread::sleep_for(1500ms);
  type("9");
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return text->text().ends_with('9'); }, 10s)) << text->text();
  EXPECT_FALSE(tvl_x11_test::eventually([&] { return text->text().find("EXPANDED") != std::string::npos; }, 3s))
      << text->text() << "\n" << output();
  EXPECT_EQ(text->text(), "qzhello world9");
  // The abbreviation itself still expands.
  type(" qz9");
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "qzhello world9 EXPANDED"; }, 30s))
      << text->text() << "\n" << output();
  screenshot(window_of(text->pid(), "text window"), "dictation-typed-around");
  stop();
}

// The AI voice key pressed, the phrase spoken, the key pressed again: the
// words become the question of the search window's AI tab, which shows the
// provider's answer (a fake on 127.0.0.1). Nothing is typed.
TEST_F(DictateIntoAWindow, TheAiVoiceKeyAsksTheSearchWindowsAi) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  tavrel_lib::ai::testing::CannedAnswer reply;
  reply.pieces = {tavrel_lib::ai::testing::sse_lines(
      {nlohmann::json{{"choices", {{{"delta", {{"content", "Hello to you too."}}}}}}}.dump()})};
  ASSERT_NO_FATAL_FAILURE(seed({{"sig", "Best regards, Ann"}}));
  ASSERT_NO_FATAL_FAILURE(with_ai(reply, [](tvl_models::Config& c) { c.voice_ai_hotkey = "Alt+K"; }));
  start({.env = pulse_.env()});
  auto text = text_window();
  ASSERT_TRUE(says("[voice] sync enabled=true")) << output();
  ASSERT_TRUE(press_hotkey("Alt+K"));
  ASSERT_TRUE(says("[voice] begin press_id=", 10s)) << output();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(pulse_.play(wav_));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(press_hotkey("Alt+K"));

  const ::Window panel = window("Search");
  ASSERT_NE(panel, 0u) << output();
  const std::string messages = "[...document.querySelectorAll('.tvl-search-ai-messages li')].map((m) => m.innerText.trim())";
  EXPECT_TRUE(page_holds("search", messages + ".join('|') === 'hello world|Hello to you too.'", 30s))
      << page_text("search") << "\n" << output();
  screenshot(panel, "dictation-asks-the-ai");
  const auto asked = asked_ai();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].back()["content"], "hello world");
  EXPECT_EQ(text->text(), "");
  stop();
}

// With a dictation skill chosen, a sentence is typed as the AI rewrote it.
TEST_F(DictateIntoAWindow, DictationIsTypedAsTheSkillRewroteIt) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  answer_ = "hello world i said it";
  const nlohmann::json rewrite = {
      {"choices", {{{"message", {{"role", "assistant"}, {"content", "```text\nHello, world. I said it.\n```"}}}}}}};
  ASSERT_NO_FATAL_FAILURE(seed({{"sig", "Best regards, Ann"}}));
  ASSERT_NO_FATAL_FAILURE(
      with_ai({.body = rewrite.dump()}, [](tvl_models::Config& c) { c.voice_dictation_skill_id = "__tvl_voice_clean__"; }));
  start({.env = pulse_.env()});
  auto text = text_window();
  // Held a while after the words: a sentence that long is dictation.
  ASSERT_NO_FATAL_FAILURE(say_hello_world(1500ms));
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "Hello, world. I said it."; }, 30s))
      << text->text() << "\n" << output();
  const auto asked = asked_ai();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0][1]["content"].get<std::string>().substr(0, 32), "Clean up this spoken transcript.");
  EXPECT_EQ(times_said("said it"), 0u) << output();
  screenshot(window_of(text->pid(), "text window"), "dictation-rewritten-by-skill");
  stop();
}

}  // namespace
}  // namespace tvl_person
