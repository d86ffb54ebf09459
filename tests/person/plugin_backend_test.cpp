// A plug-in with a back end as a person meets one: a plug-in that came in
// with a python3 back end (as sync or a tool brings one) is opened from the
// search panel; its page's call of the back end waits for the person's
// answer to the question whether to let it run. Cancel refuses it; OK
// lets it answer the page. The back end keeps running: the settings'
// developer page lists it and stops it. Once the program has ended, no
// back-end process is left.
#include "support/person.h"

#include <fstream>

#include "tvl_db/database.h"
#include "tvl_db/library.h"
#include "tvl_models/config.h"
#include "tvl_testing/session_bus.h"

namespace tvl_person {
namespace {

using nlohmann::json;

// A long-lived back end: a local HTTP server on the port it is given.
constexpr const char* kBackEnd = R"(import json, os
from http.server import BaseHTTPRequestHandler, HTTPServer
class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        body = json.dumps({"greeting": "hello " + request["payload"]["name"]}).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
HTTPServer(("127.0.0.1", int(os.environ["TAVREL_BACKEND_PORT"])), Handler).serve_forever()
)";
// Shows what the back end answered, in the page and as a toast.
constexpr const char* kPage =
    R"(<body><p id="said">asking</p><script>const said = (t) => {)"
    R"( document.getElementById("said").textContent = t; __tavrel.showToast(t); };)"
    R"( __tavrel.callBackend("greet", {name: "Ada"}).then((r) => said("answer " + r.greeting),)"
    R"( (e) => said("refused " + e));</script></body>)";

// The processes that run in a folder under `root`, with their command lines.
std::vector<std::string> processes_under(const std::filesystem::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", ec);
    if (ec || !cwd.string().starts_with(root.string())) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), {});
    std::ranges::replace(line, '\0', ' ');
    found.push_back(name + ": " + line);
  }
  return found;
}

class APluginBackEnd : public PersonTest {
 protected:
  // The plug-in's page opened from the search panel, as a person finds it.
  void open_from_search() {
    ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_search_hotkey));
    const ::Window panel = window("Search");
    ASSERT_NE(panel, 0u) << output();
    ASSERT_TRUE(tvl_x11_test::eventually([&] { return has_focus(panel); }, 30s)) << "the panel has no keys";
    type("greeter");
    ASSERT_TRUE(page_holds("search", "document.querySelectorAll('.tvl-search-results [role=option]').length >= 1"))
        << page_text("search");
    keys().tap(XK_Return);
  }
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
                                 {{"filename", "main.py"}, {"content", kBackEnd}, {"env", ""}, {"abbr", ""}},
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

  ASSERT_NO_FATAL_FAILURE(open_from_search());
  ASSERT_NO_FATAL_FAILURE(answer_question("Cancel", "backend-question"));
  EXPECT_TRUE(tvl_x11_test::eventually(
      [&] { return notifications.showed("Tavrel: refused plug-in back end not allowed"); }, 30s))
      << shown();

  // Away with the panel by its hot key, and the plug-in opened again.
  const ::Window panel = window("Search");
  if (viewable(panel)) {
    ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_search_hotkey));
  }
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return !viewable(panel); }, 10s)) << "the panel stays";
  ASSERT_NO_FATAL_FAILURE(open_from_search());
  ASSERT_NO_FATAL_FAILURE(answer_question("OK", "backend-question-again"));
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return notifications.showed("Tavrel: answer hello Ada"); }, 30s))
      << shown();
  screenshot(window("Search"), "plugin-backend-answered");

  // Still running, as the developer page shows, until stopped there. The
  // panel goes first: it floats over the other windows.
  ASSERT_FALSE(processes_under(dir().path()).empty()) << "no back end runs";
  const ::Window shown_panel = window("Search");
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_search_hotkey));
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return !viewable(shown_panel); }, 10s)) << "the panel stays";
  if (window("Settings", 1s) == 0) {
    ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_settings_hotkey));
  }
  const ::Window settings = window("Settings");
  ASSERT_NE(settings, 0u) << output();
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[data-settings-page=plugin-backend]')"));
  const std::string row = "[data-backend=\"" + key + "\"]";
  // A window that has only just come up may not take the first click.
  ASSERT_TRUE(focus(settings));
  bool listed = false;
  for (int attempt = 0; attempt < 3 && !listed; ++attempt) {
    ASSERT_TRUE(click_text("settings", settings, "Plug-in back ends"));
    listed = page_holds("settings", "!!document.querySelector(" + json(row).dump() + ")", 10s);
  }
  ASSERT_TRUE(listed) << page_text("settings");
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
