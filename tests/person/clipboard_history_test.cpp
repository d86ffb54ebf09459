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
    if (!start_at_set_up_) return;
    start();
    ASSERT_TRUE(says("[Clipboard] watching the clipboard", 120s)) << output();
  }
  // Whether the scenario finds the program started.
  bool start_at_set_up_ = true;
  // The history's hot key, as the program writes it.
  void press_history_key() { ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_clipboard_hotkey)); }
  // The panel on screen with the keys in its search field.
  ::Window panel_with_keys() {
    const ::Window panel = window("Clipboard History");
    EXPECT_NE(panel, 0u) << output();
    EXPECT_TRUE(tvl_x11_test::eventually([&] { return has_focus(panel); }, 30s)) << "the panel has no keys";
    EXPECT_TRUE(page_holds("clipboard", "document.activeElement?.type === 'search'"))
        << "the search field has no keys: " << page("clipboard", "document.activeElement?.outerHTML.slice(0, 200)")->dump();
    // Every control of its bar is within the window.
    EXPECT_TRUE(page_holds("clipboard", "[...document.querySelectorAll('.tvl-clipboard-bar > *')]"
                                        ".every((e) => e.getBoundingClientRect().right <= window.innerWidth)"))
        << page("clipboard", "window.innerWidth + ' ' + [...document.querySelectorAll('.tvl-clipboard-bar > *')]"
                             ".map((e) => Math.round(e.getBoundingClientRect().right)).join(' ')")->dump();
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

// A person who knows the panel types on from the hot key without waiting
// for it: every key reaches its search field, which each opening starts
// empty whatever the last one searched; and after Enter they go on typing in
// their program, where the keys land after the pasted entry.
TEST_F(ClipboardHistory, EachOpeningTakesTheKeysFromTheHotKeyOnInAnEmptySearch) {
  // The next key one key's time after the last, as the person's hands go
  // from the hot key (or Enter) to the letters.
  const auto type_on = [&](const std::string& words) {
    std::this_thread::sleep_for(67ms);
    type(words);
  };
  auto text = text_window("mine ");
  // The person sees their window has the keys before they type there.
  ASSERT_TRUE(text->wait_focused()) << output();
  chord({XK_Control_L}, XK_End);
  const std::string search = "document.querySelector('input[type=search]')?.value";
  press_history_key();
  type_on("firs");
  const ::Window panel = window("Clipboard History");
  ASSERT_NE(panel, 0u) << output();
  EXPECT_TRUE(page_holds("clipboard", search + " === 'firs'"))
      << "the search holds " << page("clipboard", search).value_or(nullptr) << "\n" << output();
  keys().tap(XK_Escape);
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return !viewable(panel); }, 30s)) << "Escape did not put it away";

  press_history_key();
  type_on("anoth");
  EXPECT_TRUE(page_holds("clipboard", search + " === 'anoth'"))
      << "the search holds " << page("clipboard", search).value_or(nullptr) << "; the panel is "
      << (viewable(panel) ? "shown" : "hidden") << "; the text window holds \"" << text->text() << "\"\n"
      << output();
  EXPECT_TRUE(page_holds("clipboard", "!document.body.innerText.includes('first entry')")) << page_text("clipboard");
  screenshot(panel, "clipboard-second-opening");
  keys().tap(XK_Return);
  type_on(" now");
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "mine another entry now"; }, 30s)) << text->text();
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return !viewable(panel); }, 30s));
  stop();
}

// A person who changes their mind puts the panel away with Escape and takes
// it back with the hot key at once, before it has gone from the screen; the
// panel comes back with an empty search and every key they type reaches it.
TEST_F(ClipboardHistory, EscapeThenTheHotKeyAtOnceKeepsTheFirstKeyTyped) {
  auto text = text_window();
  ASSERT_TRUE(text->wait_focused()) << output();
  const std::string search = "document.querySelector('input[type=search]')?.value";
  press_history_key();
  (void)panel_with_keys();
  type("fi");
  ASSERT_TRUE(page_holds("clipboard", search + " === 'fi'")) << page("clipboard", search).value_or(nullptr);
  keys().tap(XK_Escape);
  press_history_key();
  const ::Window panel = panel_with_keys();
  ASSERT_TRUE(page_holds("clipboard", search + " === ''")) << page("clipboard", search).value_or(nullptr);
  // As a person does: the panel has the keys, then the hand goes on.
  std::this_thread::sleep_for(150ms);
  type("anoth");
  EXPECT_TRUE(page_holds("clipboard", search + " === 'anoth'"))
      << "the search holds " << page("clipboard", search).value_or(nullptr) << "; the text window holds \""
      << text->text() << "\"\n"
      << output();
  screenshot(panel, "clipboard-escape-then-hot-key");
  keys().tap(XK_Return);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "another entry"; }, 30s)) << text->text();
  stop();
}

// The history over a program not started yet.
class ClipboardHistoryAtStart : public ClipboardHistory {
 protected:
  ClipboardHistoryAtStart() { start_at_set_up_ = false; }
};

// A person starts the program and, the moment its hot keys work, back in
// their own program, presses the history's key and types on: the panel is
// made by the press, and its page is still coming up as the keys come.
// Yet the whole word reaches its search field, none of it is emptied away
// as the page starts that opening, and none reaches their program.
TEST_F(ClipboardHistoryAtStart, TheHistoryKeyPressedTheMomentItWorksTakesTheWordTypedAtOnce) {
  auto text = text_window();
  const ::Window mine = window_of(text->pid(), "text window");
  ASSERT_NE(mine, 0u);
  start({.wait_ready = false});
  ASSERT_TRUE(says("[Hotkey] Global hotkeys initialized", 120s)) << output();
  ASSERT_TRUE(says("[Listener] About to call keyhook::listen", 60s)) << output();
  // The program's window comes up in front; the person goes back to theirs
  // at once.
  ASSERT_NE(window("Tavrel", 120s), 0u) << output();
  ASSERT_TRUE(focus(mine));
  press_history_key();
  std::this_thread::sleep_for(30ms);
  type("first", 30ms);
  const ::Window panel = window("Clipboard History", 60s);
  ASSERT_NE(panel, 0u) << output();
  const std::string search = "document.querySelector('input[type=search]')?.value";
  EXPECT_TRUE(page_holds("clipboard", search + " === 'first'", 60s))
      << "the search holds " << page("clipboard", search).value_or(nullptr) << "\n" << output();
  // Nothing empties it later: the page started this opening once.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(page_holds("clipboard", search + " === 'first'", 1s))
      << "the search holds " << page("clipboard", search).value_or(nullptr);
  EXPECT_TRUE(page_holds("clipboard", "document.body.innerText.includes('first entry')"
                                      " && !document.body.innerText.includes('another entry')"))
      << page_text("clipboard");
  screenshot(panel, "clipboard-at-once-after-the-start");
  EXPECT_EQ(text->text(), "");
  stop();
}

// The rows' menu, from the pointer and from the keyboard's menu key, and
// the question "Clear history" asks before it deletes anything.
TEST_F(ClipboardHistory, ARowsMenuActsOnItAndClearingAsksFirst) {
  press_history_key();
  const ::Window panel = panel_with_keys();
  const auto row = [](const std::string& text) {
    return "[...document.querySelectorAll('.tvl-clipboard-row')].find((e) => e.innerText.trim() === " +
           nlohmann::json(text).dump() + ")";
  };
  const auto item = [](const std::string& text) {
    return "[...document.querySelectorAll('[role=menuitem]')].find((e) => e.innerText.trim() === " +
           nlohmann::json(text).dump() + ")";
  };
  const std::string menu_items =
      "[...document.querySelectorAll('[role=menu] [role=menuitem]')].map((e) => e.innerText.trim()).join(', ')";
  const std::string menu_shown = "!!document.querySelector('[role=menu]')";

  // The right button on a row opens its menu there; its Delete takes that row.
  ASSERT_TRUE(click_found("clipboard", panel, row("first entry"), 3)) << page_text("clipboard");
  ASSERT_TRUE(page_holds("clipboard", menu_shown)) << page_text("clipboard");
  EXPECT_TRUE(page_holds("clipboard", menu_items + " === 'Paste, Copy, Edit, Favourite, Pin to screen, Delete'"))
      << page("clipboard", menu_items)->dump();
  screenshot(panel, "clipboard-row-menu");
  ASSERT_TRUE(click_found("clipboard", panel, item("Delete"))) << page_text("clipboard");
  EXPECT_TRUE(page_holds("clipboard", "!" + row("first entry"))) << page_text("clipboard");
  EXPECT_TRUE(page_holds("clipboard", "!!" + row("another entry") + " && !document.querySelector('[role=menu]')"))
      << page_text("clipboard");

  // From the keyboard: the list kept the keys, and its one row is chosen;
  // the menu key, an arrow in the menu, then Escape closes the menu, not the
  // panel, and the list has the keys again. (A click on the row would paste
  // it, as the panel's single-click setting says.)
  ASSERT_TRUE(page_holds("clipboard", "document.activeElement?.getAttribute('role') === 'listbox' && " + row("another entry") +
                                          "?.getAttribute('aria-selected') === 'true'"))
      << page("clipboard", "document.activeElement?.outerHTML.slice(0, 200)")->dump();
  keys().tap(XK_Menu);
  ASSERT_TRUE(page_holds("clipboard", menu_shown)) << "the menu key opened no menu: " << page_text("clipboard");
  screenshot(panel, "clipboard-row-menu-from-keys");
  keys().tap(XK_Down);
  keys().tap(XK_Escape);
  EXPECT_TRUE(page_holds("clipboard", "!document.querySelector('[role=menu]')")) << page_text("clipboard");
  EXPECT_TRUE(page_holds("clipboard", "document.activeElement?.getAttribute('role') === 'listbox'"))
      << page("clipboard", "document.activeElement?.outerHTML.slice(0, 200)")->dump();
  EXPECT_TRUE(viewable(panel)) << "Escape in the menu put the panel away";

  // "Clear history" asks; Escape keeps everything; the answer taken on
  // purpose (Shift+Tab from the keeping answer it starts on, then Enter)
  // clears it.
  const std::string asking =
      "document.querySelector('[role=alertdialog]')?.innerText.includes('Delete every entry that is not a favourite?')";
  const std::string on_cancel = "document.activeElement?.innerText === 'Cancel'";
  ASSERT_TRUE(click_text("clipboard", panel, "Clear history")) << page_text("clipboard");
  ASSERT_TRUE(page_holds("clipboard", asking + " && " + on_cancel)) << page_text("clipboard");
  screenshot(panel, "clipboard-clear-question");
  keys().tap(XK_Escape);
  EXPECT_TRUE(page_holds("clipboard", "!document.querySelector('[role=alertdialog]')")) << page_text("clipboard");
  EXPECT_TRUE(page_holds("clipboard", "document.activeElement?.innerText === 'Clear history'"))
      << page("clipboard", "document.activeElement?.outerHTML.slice(0, 200)")->dump();
  EXPECT_TRUE(viewable(panel)) << "Escape in the question put the panel away";
  EXPECT_TRUE(page_holds("clipboard", "!!" + row("another entry"))) << page_text("clipboard");

  keys().tap(XK_Return);
  ASSERT_TRUE(page_holds("clipboard", asking + " && " + on_cancel)) << page_text("clipboard");
  chord({XK_Shift_L}, XK_Tab);
  keys().tap(XK_Return);
  EXPECT_TRUE(page_holds("clipboard", "document.body.innerText.includes('The clipboard history is empty.')"))
      << page_text("clipboard");
  screenshot(panel, "clipboard-cleared");
  stop();
}

}  // namespace
}  // namespace tvl_person
