// The clipboard history as a person uses it from another program: its hot
// key opens it with the keys in its search field, what they type searches,
// Enter pastes the entry found into the program they came from, which has
// the keys again; the hot key again, or Escape, puts the panel away and
// gives the keys back the same way.
#include "support/person.h"

#include "tvl_models/clipboard_item.h"
#include "tvl_models/config.h"

namespace tvl_person {
namespace {

class ClipboardHistory : public PersonTest {
 protected:
  void SetUp() override {
#ifndef TVL_FRONTEND_BUILT
    GTEST_SKIP() << "built without the front end";
#endif
    auto db = open_store();
    ASSERT_NE(db, nullptr);
    for (const char* text : {"first entry", "another entry"}) {
      ASSERT_TRUE(db->insert_clipboard_item(tvl_models::ClipboardItem::make(std::string("id-") + text,
                                                                            tvl_models::ClipboardItemType::kText, text))
                      .has_value());
    }
    db.reset();
    start();
    ASSERT_TRUE(says("[Clipboard] watching the clipboard", 120s)) << output();
  }
  // The history's hot key, as the program writes it.
  void press_history_key() { ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_clipboard_hotkey)); }
  // The panel on screen with the keys in its search field.
  ::Window panel_with_keys() {
    const ::Window panel = window("Clipboard History");
    EXPECT_NE(panel, 0u) << output();
    EXPECT_TRUE(tvl_x11_test::eventually([&] { return has_focus(panel); }, 30s)) << "the panel has no keys";
    EXPECT_TRUE(page_holds("clipboard", "document.activeElement?.type === 'search'"))
        << "the search field has no keys: " << page("clipboard", "document.activeElement?.outerHTML.slice(0, 200)")->dump();
    return panel;
  }
  // The text window has the keys again: what is typed lands there.
  void typing_lands(tvl_x11_test::TextWindow& text, const std::string& words, const std::string& after) {
    const ::Window own = tvl_x11_test::find_window(display(), "text window");
    EXPECT_TRUE(tvl_x11_test::eventually([&] { return has_focus(own); }, 30s)) << "the keys went elsewhere";
    type(words);
    EXPECT_TRUE(tvl_x11_test::eventually([&] { return text.text() == after; }, 30s)) << text.text();
  }
};

TEST_F(ClipboardHistory, TypedSearchEnterPastesIntoTheWindowThatHadTheKeys) {
  auto text = text_window("mine ");
  chord({XK_Control_L}, XK_End);
  press_history_key();
  const ::Window panel = panel_with_keys();
  type("anoth");
  EXPECT_TRUE(page_holds("clipboard", "document.activeElement?.value === 'anoth'"));
  EXPECT_TRUE(page_holds("clipboard", "!document.body.innerText.includes('first entry')")) << page_text("clipboard");
  screenshot(panel, "clipboard-search");
  keys().tap(XK_Return);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "mine another entry"; }, 30s)) << text->text();
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return !viewable(panel); }, 30s));
  typing_lands(*text, " ok", "mine another entry ok");
  stop();
}

TEST_F(ClipboardHistory, TheHotKeyAgainOrEscapePutsItAwayAndGivesTheKeysBack) {
  auto text = text_window();
  press_history_key();
  const ::Window panel = panel_with_keys();
  press_history_key();
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return !viewable(panel); }, 30s)) << "the hot key did not put it away";
  typing_lands(*text, "a", "a");

  press_history_key();
  (void)panel_with_keys();
  keys().tap(XK_Down);
  keys().tap(XK_Escape);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return !viewable(panel); }, 30s)) << "Escape did not put it away";
  typing_lands(*text, "b", "ab");
  stop();
}

}  // namespace
}  // namespace tvl_person
