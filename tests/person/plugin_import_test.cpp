// A plug-in made in a folder, as its author meets it: the folder is chosen
// on the developer page through the desktop's folder dialog and imported
// as a snippet; its page, opened from the search panel, calls its python3
// back end, which answers without a question (importing it was the
// author's yes). A second plug-in whose page names the first one's key in
// its call is answered by its own back end alone. The settings list the
// running back end and stop it; the imports outlive a restart, and after
// Quit no back-end process is left.
#include "plugin_person.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include "tvl_testing/session_bus.h"

namespace tvl_person {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A page that shows, as a toast, what its back-end call `call` answered.
std::string answering_page(const std::string& call) {
  return "<body><script>const said = (t) => __tavrel.showToast(t); " + call +
         ".then((r) => said(\"answer \" + r.greeting), (e) => said(\"refused \" + e));</script></body>";
}

// A plug-in folder as its author leaves it: the manifest, the page and the
// back end's program.
void write_plugin(const fs::path& folder, const std::string& title, const std::string& page,
                  const std::string& back_end) {
  fs::create_directories(folder);
  const json manifest = {{"title", title},
                         {"main", "index.html"},
                         {"backend", {{"runtime", "python3"}, {"entry", "main.py"}, {"mode", "http"}}}};
  std::ofstream(folder / "plugin.json") << manifest.dump(2);
  std::ofstream(folder / "index.html") << page;
  std::ofstream(folder / "main.py") << back_end;
}

class PluginImport : public PluginPersonTest {
 protected:
  // On the developer page of the main window: the folder chosen in the
  // desktop's dialog (its place typed, as a person does with Ctrl+L), then
  // imported as a snippet.
  void import_folder(::Window main, const fs::path& folder, const std::string& shot) {
    ASSERT_TRUE(focus(main));
    ASSERT_TRUE(page_holds("main", "document.body.innerText.includes('Import a plug-in folder')")) << page_text("main");
    ASSERT_TRUE(click_text("main", main, "Choose folder\u2026")) << page_text("main");
    ::Window dialog = 0;
    ASSERT_TRUE(tvl_x11_test::eventually(
        [&] {
          const auto active = tvl_x11_test::root_windows(display(), "_NET_ACTIVE_WINDOW");
          dialog = active.empty() ? 0 : active.front();
          return dialog != 0 && dialog != main && tvl_x11_test::window_pid(display(), dialog) == program().pid();
        },
        30s))
        << "no folder dialog came up\n" << output();
    chord({XK_Control_L}, XK_l);
    std::this_thread::sleep_for(300ms);
    // The person reads the place before pressing Return, and types it again
    // when it does not end in the folder: on a loaded machine the dialog's
    // completion, listing a folder of hundreds of names (the temp folders
    // of the tests beside this one), lost the rest of the keys once a
    // prefix matched ("/tmp/tvl-test", the folder's own part gone).
    std::string read;
    for (int attempt = 1;; ++attempt) {
      type(folder.string());
      std::this_thread::sleep_for(500ms);
      read = place_read(dialog, shot);
      if (read.find(folder.filename().string()) != std::string::npos || attempt == 3) break;
      std::fprintf(stderr, "the folder dialog read \"%s\": typed again\n", read.c_str());
      chord({XK_Control_L}, XK_a);
    }
    keys().tap(XK_Return);
    if (!tvl_x11_test::eventually([&] { return !viewable(dialog); }, 30s)) {
      screenshot(dialog, shot + "-stays");
      FAIL() << "the folder dialog stays; its place read \"" << read << "\"";
    }
    ASSERT_TRUE(page_holds("main", "document.querySelector('.tvl-plugin-dev .tvl-hint')?.textContent === " +
                                       json(folder.string()).dump()))
        << page_text("main");
    ASSERT_TRUE(click_text("main", main, "Import as a snippet"));
    ASSERT_TRUE(page_holds("main", "document.body.innerText.includes('The plug-in snippet was created.')"))
        << page_text("main");
  }
  // What the person reads in the folder dialog's place field: the words on
  // the line of its first place ("Recent"), kept as the screenshot `shot`.
  std::string place_read(::Window dialog, const std::string& shot) {
    const auto words = read_words(dialog, shot);
    const auto recent = std::ranges::find(words, std::string("Recent"), &ReadText::text);
    std::string line;
    for (const auto& word : words) {
      if (recent != words.end() && word.line == recent->line && word.text != "Recent") line += word.text + " ";
    }
    return line;
  }
  // The developer page, reached from the developer tools of a group's list
  // of snippets in the main window.
  void open_developer_page(::Window main) {
    if (!page_holds("main", "!!document.querySelector('[data-group-key]')", 5s)) {
      ASSERT_TRUE(new_group_and_snippet(main, "Plug-ins", "notes")) << page_text("main");
    }
    ASSERT_TRUE(click_element("main", main, "[data-group-key]"));
    ASSERT_TRUE(page_holds("main", "document.body.innerText.includes('Developer tools')", 60s)) << page_text("main");
    ASSERT_TRUE(click_text("main", main, "Developer tools"));
    ASSERT_TRUE(page_holds("main", "document.body.innerText.includes('Plug-in developer page')")) << page_text("main");
    ASSERT_TRUE(click_found("main", main,
                            "[...document.querySelectorAll('[role=menuitem]')]"
                            ".find((e) => e.innerText.trim() === 'Plug-in developer page')"))
        << page_text("main");
  }
};

TEST_F(PluginImport, AFolderImportedOnTheDeveloperPageAnswersFromItsOwnBackEnd) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  tvl_testing::NotificationServer notifications;
  ASSERT_EQ(notifications.error(), "");
  const auto shown = [&] {
    std::string seen = "shown:";
    for (const auto& s : notifications.shown()) seen += " [" + s + "]";
    return seen;
  };
  const auto times_shown = [&](const std::string& text) {
    const auto all = notifications.shown();
    return std::ranges::count(all, text);
  };
  const fs::path greeter = dir().path() / "work" / "greeter";
  write_plugin(greeter, "greeter", answering_page("__tavrel.callBackend(\"greet\", {name: \"Ada\"})"),
               http_back_end("hello"));

  start();
  ::Window main = main_window();
  ASSERT_NE(main, 0u) << output();
  ASSERT_NO_FATAL_FAILURE(open_developer_page(main));
  ASSERT_NO_FATAL_FAILURE(import_folder(main, greeter, "plugin-import-folder-dialog"));
  screenshot(main, "plugin-import-done");
  ASSERT_TRUE(says("[webview:search] [orvane-log] [Setup] Backend ready", 120s)) << output();
  ASSERT_NO_FATAL_FAILURE(open_from_search("greeter"));
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return notifications.showed("Tavrel: answer hello Ada"); }, 60s))
      << shown() << output();
  EXPECT_EQ(window("Allow plug-in back end?", 1s), 0u) << "an imported plug-in's back end asked again";
  ASSERT_NO_FATAL_FAILURE(put_search_away());

  // Its key, as the settings' list of running back ends names it.
  ASSERT_NE(settings_listing_back_end(""), 0u);
  std::string greeter_key;
  {
    const auto key = page("settings", "document.querySelector('[data-backend]')?.dataset.backend ?? null");
    ASSERT_TRUE(key && key->is_string()) << page_text("settings");
    greeter_key = key->get<std::string>();
  }

  // A second plug-in that names the first one's key in its call.
  const fs::path other = dir().path() / "work" / "other";
  write_plugin(other, "otherone",
               answering_page("window.__TAVREL__.invoke('plugin_call_backend', {snippetKey: " + json(greeter_key).dump() +
                              ", method: 'greet', payload: {name: 'Bo'}})"),
               http_back_end("other"));

  // The import outlives the program.
  restart();
  EXPECT_EQ(processes_under(dir().path()), std::vector<std::string>{}) << "a back end outlived the program";
  main = main_window();
  ASSERT_NE(main, 0u) << output();
  ASSERT_NO_FATAL_FAILURE(open_developer_page(main));
  ASSERT_NO_FATAL_FAILURE(import_folder(main, other, "plugin-import-second-dialog"));
  ASSERT_TRUE(says("[webview:search] [orvane-log] [Setup] Backend ready", 120s)) << output();
  ASSERT_NO_FATAL_FAILURE(open_from_search("otherone"));
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return notifications.showed("Tavrel: answer other Bo"); }, 60s))
      << shown() << output();
  EXPECT_FALSE(notifications.showed("Tavrel: answer hello Bo")) << "the page reached another plug-in's back end";
  ASSERT_NO_FATAL_FAILURE(put_search_away());

  // Only its own back end runs; the settings stop it.
  {
    const ::Window listing = settings_listing_back_end("");
    ASSERT_NE(listing, 0u);
    const auto keys_listed = page("settings", "[...document.querySelectorAll('[data-backend]')].map((r) => r.dataset.backend)");
    ASSERT_TRUE(keys_listed && keys_listed->is_array()) << page_text("settings");
    ASSERT_EQ(keys_listed->size(), 1u) << keys_listed->dump();
    EXPECT_NE((*keys_listed)[0].get<std::string>(), greeter_key) << "the first plug-in's back end was started";
    screenshot(listing, "plugin-import-running");
    ASSERT_TRUE(click_element("settings", listing, "[data-backend] button"));
    EXPECT_TRUE(page_holds("settings", "document.body.innerText.includes('No plug-in back end is running.')"))
        << page_text("settings");
    EXPECT_TRUE(tvl_x11_test::eventually([&] { return processes_under(dir().path()).empty(); }, 10s))
        << "the stopped back end still runs";
  }

  // The first plug-in answers again after the restart, without a question.
  ASSERT_NO_FATAL_FAILURE(open_from_search("greeter"));
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return times_shown("Tavrel: answer hello Ada") == 2; }, 60s))
      << shown() << output();
  EXPECT_FALSE(processes_under(dir().path()).empty());

  // Quit from the tray leaves no back end behind.
  ASSERT_EQ(tray_click("Quit"), "");
  EXPECT_EQ(program().wait_for(60s), 0) << output();
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return processes_under(dir().path()).empty(); }, 10s))
      << "left running: " << json(processes_under(dir().path())).dump();
}

}  // namespace
}  // namespace tvl_person
