// A plug-in as a person makes and opens one: a snippet of a manifest and a
// page, made in the main window, is found in the search panel and opens in
// its plug-in pane; the page's toast reaches the desktop's notification
// server, and the files of a snippet that is no plug-in are not found from
// it.
#include "support/person.h"

#include <functional>

#include "tvl_db/database.h"
#include "tvl_db/library.h"
#include "tvl_models/config.h"
#include "tvl_testing/session_bus.h"

namespace tvl_person {
namespace {

class APluginPage : public PersonTest {
 protected:
  // `text` typed over what the main window's field `field` holds, the field
  // clicked first, as a
  // person types it on a US keyboard: Shift held for the symbols above the
  // keys. False (with the failure recorded) when the field does not hold it.
  bool fill(::Window main, std::string_view field, const std::string& text) {
    if (!click_field("main", main, field) ||
        !page_holds("main", "document.activeElement === " + field_expression(field))) {
      ADD_FAILURE() << "the field " << field << " took no keys\n" << page_text("main");
      return false;
    }
    chord({XK_Control_L}, XK_a);  // what it held goes
    static const std::string kShifted = "{}\"()<>+:_!";
    static const KeySym kBase[] = {XK_bracketleft, XK_bracketright, XK_apostrophe, XK_9, XK_0,    XK_comma,
                                   XK_period,      XK_equal,        XK_semicolon,  XK_minus, XK_1};
    for (const char c : text) {
      if (const auto at = kShifted.find(c); at != std::string::npos) {
        chord({XK_Shift_L}, kBase[at]);
      } else {
        type(std::string(1, c), 30ms);
      }
    }
    if (!page_holds("main", field_expression(field) + ".value === " + nlohmann::json(text).dump())) {
      ADD_FAILURE() << "the field " << field << " holds " << field_value("main", field);
      return false;
    }
    return true;
  }
  // The shown file's `content` and then its name `filename` typed into the
  // editor's fields. Call inside ASSERT_NO_FATAL_FAILURE.
  void make_file(::Window main, const std::string& content, const std::string& filename) {
    ASSERT_TRUE(fill(main, "Content", content));
    ASSERT_TRUE(fill(main, "File name", filename));
  }
  using Stored = std::pair<tvl_models::Snippet, std::vector<tvl_models::File>>;
  // The stored snippet described `name` with its files, once `ready` holds
  // of them (within 30 s); none when it never does.
  std::optional<Stored> stored(const std::string& name, const std::function<bool(const Stored&)>& ready) {
    std::optional<Stored> found;
    tvl_x11_test::eventually([&] {
      found.reset();
      auto db = open_store();
      if (!db) return false;
      auto all = db->get_snippets_raw();
      if (!all) return false;
      for (const auto& s : *all) {
        if (s.description != name) continue;
        if (auto held = db->get_files_by_snippet(s.files)) found.emplace(s, *held);
      }
      return found && ready(*found);
    }, 30s);
    return found && ready(*found) ? found : std::nullopt;
  }
  std::string describe(const std::optional<Stored>& s) {
    if (!s) return "no such snippet";
    std::string out = "pluginMode=" + std::to_string(s->first.plugin_mode.value_or(false));
    for (const auto& f : s->second) out += " [" + f.filename + "|" + f.content + "]";
    return out;
  }
};

TEST_F(APluginPage, MadeInTheMainWindowItOpensInTheSearchPanelAndToasts) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  tvl_testing::NotificationServer notifications;
  ASSERT_EQ(notifications.error(), "");
  start();
  ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();

  // A note that is no plug-in.
  ASSERT_TRUE(new_group_and_snippet(main, "notes", "private note")) << page_text("main");
  ASSERT_NO_FATAL_FAILURE(make_file(main, "my secret", "note.txt"));
  ASSERT_TRUE(click_field("main", main, "Snippet name"));
  const auto note = stored("private note", [](const Stored& s) {
    return s.second.size() == 1 && s.second[0].filename == "note.txt" && s.second[0].content == "my secret";
  });
  ASSERT_TRUE(note) << describe(stored("private note", [](const Stored&) { return true; })) << "\n"
                    << page_text("main");

  // The plug-in: a manifest, and a page that toasts and looks for the note.
  // It has a body and no head, as a page written by hand often has: its
  // script still finds the bridge.
  const std::string page = R"(<body><script>fetch("tavrel-plugin://p/)" + note->first.key +
                           R"(/note.txt").then((r) => __tavrel.showToast("note " + r.status)); )"
                           R"(__tavrel.showToast("saved");</script></body>)";
  // A second snippet in the same group, from its hot key.
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().create_snippet_hotkey));
  ASSERT_TRUE(page_holds("main", "document.activeElement === " + field_expression("Snippet name") +
                                     " && document.activeElement.value === ''"))
      << page_text("main");
  type("word count");
  ASSERT_TRUE(page_holds("main", field_expression("Snippet name") + ".value === 'word count'")) << page_text("main");
  ASSERT_NO_FATAL_FAILURE(make_file(main, R"({"main": "index.html"})", "plugin.json"));
  ASSERT_TRUE(click_text("main", main, "Add file")) << page_text("main");
  ASSERT_TRUE(page_holds("main", "[...document.querySelectorAll('[role=tab]')].some((t) =>"
                                 " t.innerText.trim() === 'file2.txt' && t.getAttribute('aria-selected') === 'true')"))
      << page_text("main");
  ASSERT_NO_FATAL_FAILURE(make_file(main, page, "index.html"));
  ASSERT_TRUE(click_field("main", main, "Snippet name"));
  const auto plugin = stored("word count", [&](const Stored& s) {
    return s.first.plugin_mode.value_or(false) && s.second.size() == 2 && s.second[1].filename == "index.html" &&
           s.second[1].content == page;
  });
  ASSERT_TRUE(plugin) << describe(stored("word count", [](const Stored&) { return true; })) << "\n"
                      << page_text("main");

  // Found in the search panel and chosen: its page opens in the panel.
  ASSERT_TRUE(says("[webview:search] [orvane-log] [Setup] Backend ready", 120s)) << output();
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_search_hotkey));
  const ::Window panel = window("Search");
  ASSERT_NE(panel, 0u) << output();
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return has_focus(panel); }, 30s)) << "the panel has no keys";
  type("word count");
  ASSERT_TRUE(page_holds("search", "document.querySelectorAll('.tvl-search-results [role=option]').length >= 1"))
      << page_text("search");
  keys().tap(XK_Return);
  EXPECT_TRUE(says("[Plugin] show_plugin_window (search right pane): ")) << output();
  const auto shown = [&] {
    std::string seen = "shown:";
    for (const auto& s : notifications.shown()) seen += " [" + s + "]";
    return seen;
  };
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return notifications.showed("Tavrel: saved"); }, 30s)) << shown();
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return notifications.showed("Tavrel: note 404"); }, 30s))
      << shown();
  screenshot(panel, "plugin-page");
  stop();
}

}  // namespace
}  // namespace tvl_person
