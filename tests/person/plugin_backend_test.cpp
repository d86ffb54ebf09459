// A plug-in with a back end as a person meets one: a plug-in that came in
// with a python3 back end (as sync or a tool brings one) is opened from the
// search panel; its page's call of the back end waits for the person's
// answer to the question whether to let it run. Cancel refuses it; OK
// lets it answer the page. The back end keeps running: the settings'
// developer page lists it and stops it. Once the program has ended, no
// back-end process is left.
#include "plugin_person.h"

#include "tvl_db/database.h"
#include "tvl_db/library.h"
#include "tvl_testing/session_bus.h"

namespace tvl_person {
namespace {

using nlohmann::json;

// Shows what the back end answered, in the page and as a toast.
constexpr const char* kPage =
    R"(<body><p id="said">asking</p><script>const said = (t) => {)"
    R"( document.getElementById("said").textContent = t; __tavrel.showToast(t); };)"
    R"( __tavrel.callBackend("greet", {name: "Ada"}).then((r) => said("answer " + r.greeting),)"
    R"( (e) => said("refused " + e));</script></body>)";

class APluginBackEnd : public PluginPersonTest {
 protected:
  // The question about the back end answered with the button `button`,
  // found on screen as a person reads it.
  void answer_question(const std::string& button, const std::string& shot) {
    const ::Window dialog = window("Allow plug-in back end?", 60s);
    ASSERT_NE(dialog, 0u) << output();
    std::vector<ReadText> words;
    ASSERT_TRUE(tvl_x11_test::eventually([&] {
      words = read_words(dialog, shot);
      return find_text(words, button).has_value() && find_text(words, "python3 main.py").has_value();
    }, 30s)) << "the question does not show " << button;
    const auto box = *find_text(words, button);
    click(dialog, box.x + box.width / 2, box.y + box.height / 2);
  }
};

TEST_F(APluginBackEnd, AnswersThePageOnceThePersonLetsItRun) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  tvl_testing::NotificationServer notifications;
  ASSERT_EQ(notifications.error(), "");
  // The first start makes the library; the plug-in arrives while the
  // program is not running.
  start();
  stop();
  std::string key;
  {
    auto db = open_store();
    ASSERT_TRUE(db);
    const json manifest = {{"title", "greeter"},
                           {"main", "index.html"},
                           {"backend", {{"runtime", "python3"}, {"entry", "main.py"}, {"mode", "http"}}}};
    const json raw = {{"description", "greeter"},
                      {"public", false},
                      {"files", {{{"filename", "plugin.json"}, {"content", manifest.dump()}, {"env", ""}, {"abbr", ""}},
                                 {{"filename", "main.py"}, {"content", http_back_end("hello")}, {"env", ""}, {"abbr", ""}},
                                 {{"filename", "index.html"}, {"content", kPage}, {"env", ""}, {"abbr", ""}}}}};
    const auto made = db->create_snippet_at({.group_key = std::nullopt, .plugin = tvl_db::NewPlugin{2}}, raw.dump());
    ASSERT_TRUE(made);
    key = made->key;
  }
  start();
  ASSERT_TRUE(says("[webview:search] [orvane-log] [Setup] Backend ready", 120s)) << output();
  const auto shown = [&] {
    std::string seen = "shown:";
    for (const auto& s : notifications.shown()) seen += " [" + s + "]";
    return seen;
  };

  ASSERT_NO_FATAL_FAILURE(open_from_search("greeter"));
  ASSERT_NO_FATAL_FAILURE(answer_question("Cancel", "backend-question"));
  EXPECT_TRUE(tvl_x11_test::eventually(
      [&] { return notifications.showed("Tavrel: refused plug-in back end not allowed"); }, 30s))
      << shown();

  // Away with the panel by its hot key, and the plug-in opened again.
  ASSERT_NO_FATAL_FAILURE(put_search_away());
  ASSERT_NO_FATAL_FAILURE(open_from_search("greeter"));
  ASSERT_NO_FATAL_FAILURE(answer_question("OK", "backend-question-again"));
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return notifications.showed("Tavrel: answer hello Ada"); }, 30s))
      << shown();
  screenshot(window("Search"), "plugin-backend-answered");

  // Still running, as the developer page shows, until stopped there. The
  // panel goes first: it floats over the other windows.
  ASSERT_FALSE(processes_under(dir().path()).empty()) << "no back end runs";
  ASSERT_NO_FATAL_FAILURE(put_search_away());
  const ::Window settings = settings_listing_back_end(key);
  ASSERT_NE(settings, 0u);
  const std::string row = back_end_row(key);
  screenshot(settings, "plugin-backend-running");
  ASSERT_TRUE(click_element("settings", settings, row + " button"));
  EXPECT_TRUE(page_holds("settings", "document.body.innerText.includes('No plug-in back end is running.')"))
      << page_text("settings");
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return processes_under(dir().path()).empty(); }, 10s));
  stop();
  // The back end ran in the program's runtime folder, under the test's.
  EXPECT_EQ(processes_under(dir().path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tvl_person
