// The snippet editor's two editors as a person uses them: a shell script
// typed on without pausing, coloured as it is typed, searched with Ctrl+F;
// a rich-text letter given a bold word and today's date from the slash menu;
// the script given the clipboard's token from its own slash list, indented
// whole with Tab and left with Escape and Tab.
// Each is saved by the program itself, read back after a restart as the
// person left it, and stored byte for byte as typed.
#include "windows_person.h"

namespace tvl_person {
namespace {

constexpr std::string_view kScript = "echo start";
constexpr std::string_view kLetter = "<p>Dear</p>";

class PersonEditors : public WindowsPersonTest {
 protected:
  void SetUp() override {
#ifndef TVL_FRONTEND_BUILT
    GTEST_SKIP() << "built without the front end";
#endif
  }

  // A group "Scripts" of one shell script and one rich-text letter.
  void seed_editors() {
    auto db = open_store();
    ASSERT_TRUE(db);
    auto root = db->create_root_group();
    ASSERT_TRUE(root);
    auto group = db->create_group("Scripts", *root);
    ASSERT_TRUE(group);
    const auto snippet = [&](const char* name, std::string_view content, const char* env, const char* abbr) {
      const nlohmann::ordered_json raw = {
          {"description", name},
          {"public", false},
          {"files", {{{"filename", ""}, {"content", std::string(content)}, {"env", env}, {"abbr", abbr}}}}};
      return db->create_snippet(group->key, raw.dump()).has_value();
    };
    ASSERT_TRUE(snippet("Backup", kScript, "shell", ";bk"));
    ASSERT_TRUE(snippet("Letter", kLetter, "rich", ";dear"));
    ASSERT_TRUE(db->reset_triggers() && db->flush());
  }

  // The group clicked, then the snippet of that name; its editor loaded.
  bool open_snippet(::Window main, std::string_view name, std::string_view editor) {
    if (!page_holds("main", "!!document.querySelector('[data-group-key]')", 60s)) return false;
    if (!click_element("main", main, "[data-group-key]")) return false;
    if (!page_holds("main", "!!document.querySelector('.tvl-snippet-list [role=option]')")) return false;
    if (!click_text("main", main, name)) return false;
    return page_holds("main", "!!document.querySelector(" + nlohmann::json(std::string(editor)).dump() + ")");
  }

  // The main window, 1280 by 800 and focused, with the snippet of this name
  // open in its editor; 0 when any step fails.
  ::Window open_in_main(std::string_view name, std::string_view editor) {
    const ::Window main = window("Tavrel");
    if (main == 0 || !focus(main)) return 0;
    resize(main, 1280, 800);
    return open_snippet(main, name, editor) ? main : 0;
  }

};

TEST_F(PersonEditors, CodeTypedOnIsColouredFoundBySearchAndReadBackAfterARestart) {
  seed_editors();
  start();
  ::Window main = open_in_main("Backup", ".cm-content");
  ASSERT_NE(main, 0u) << output() << page_text("main");

  ASSERT_TRUE(click_element("main", main, ".cm-content")) << page_text("main");
  chord({XK_Control_L}, XK_End);
  keys().tap(XK_Return);
  type("if [ -f x ]; then echo found; fi", 20ms);
  // Keywords and strings in colours of their own, not the text's.
  EXPECT_TRUE(page_holds("main",
                         "[...document.querySelectorAll('.cm-content .cm-line span')].some((s) =>"
                         " getComputedStyle(s).color !== getComputedStyle(s.closest('.cm-line')).color)"))
      << page_text("main");

  chord({XK_Control_L}, XK_f);
  ASSERT_TRUE(page_holds("main", "document.activeElement?.matches('.cm-search input[name=search]') === true")) << page_text("main");
  type("found");
  keys().tap(XK_Return);
  EXPECT_TRUE(page_holds("main", "document.querySelector('.cm-searchMatch-selected')?.textContent === 'found'")) << page_text("main");
  screenshot(main, "code-editor-search");
  keys().tap(XK_Escape);

  const std::string typed = std::string(kScript) + "\nif [ -f x ]; then echo found; fi";
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return stored_content(";bk") == typed; }, 15s)) << stored_content(";bk");

  restart();
  main = open_in_main("Backup", ".cm-content");
  ASSERT_NE(main, 0u) << output() << page_text("main");
  EXPECT_TRUE(page_holds("main", "[...document.querySelectorAll('.cm-line')].map((l) => l.textContent).join('\\n') === " +
                                     nlohmann::json(typed).dump()))
      << page_text("main");
  screenshot(main, "code-editor-after-restart");
  stop();
  EXPECT_EQ(stored_content(";bk"), typed);
}

TEST_F(PersonEditors, CodeGetsATokenFromTheSlashListIsIndentedWholeWithTabAndLeftWithEscapeTab) {
  seed_editors();
  start();
  const ::Window main = open_in_main("Backup", ".cm-content");
  ASSERT_NE(main, 0u) << output() << page_text("main");

  ASSERT_TRUE(click_element("main", main, ".cm-content")) << page_text("main");
  chord({XK_Control_L}, XK_End);
  keys().tap(XK_Return);
  type("echo /clip");
  ASSERT_TRUE(page_holds("main",
                         "[...document.querySelectorAll('.cm-tooltip-autocomplete .cm-completionLabel')].map((o) => o.textContent)"
                         ".join() === '/Clipboard text'"))
      << page_text("main");
  screenshot(main, "code-editor-slash-list");
  keys().tap(XK_Return);
  // The token in place of what was typed after the blank, and no line break.
  ASSERT_TRUE(page_holds("main", "[...document.querySelectorAll('.cm-line')].map((l) => l.textContent).join('\\n') === "
                                 "'echo start\\necho %cv%'"))
      << page_text("main");

  // Every line one indentation unit (two blanks by default) further in.
  chord({XK_Control_L}, XK_a);
  keys().tap(XK_Tab);
  const std::string typed = "  echo start\n  echo %cv%";
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return stored_content(";bk") == typed; }, 15s)) << stored_content(";bk");
  // Escape, which collapses the selection, then Tab leaves the editor with
  // the text as it was.
  keys().tap(XK_Escape);
  keys().tap(XK_Tab);
  EXPECT_TRUE(page_holds("main", "!document.activeElement?.closest('.cm-editor')")) << page_text("main");
  stop();
  EXPECT_EQ(stored_content(";bk"), typed);
}

TEST_F(PersonEditors, RichTextGetsABoldWordAndADateTokenFromTheSlashMenuKeptAfterARestart) {
  seed_editors();
  start();
  ::Window main = open_in_main("Letter", ".tvl-rich-area");
  ASSERT_NE(main, 0u) << output() << page_text("main");

  ASSERT_TRUE(click_element("main", main, ".tvl-rich-area")) << page_text("main");
  chord({XK_Control_L}, XK_End);
  type(" ");
  chord({XK_Control_L}, XK_b);
  type("friend");
  chord({XK_Control_L}, XK_b);
  type(" /today");
  ASSERT_TRUE(page_holds("main",
                         "[...document.querySelectorAll('.tvl-token-menu [role=option]')].map((o) => o.textContent).join() === \"Today's date\""))
      << page_text("main");
  screenshot(main, "rich-text-slash-menu");
  keys().tap(XK_Return);
  EXPECT_TRUE(page_holds("main", "document.querySelector('.tvl-rich-area .tvl-token-chip')?.textContent === '%date%'")) << page_text("main");

  const std::string typed = "<p>Dear <strong>friend</strong> %date%</p>";
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return stored_content(";dear") == typed; }, 15s)) << stored_content(";dear");

  restart();
  main = open_in_main("Letter", ".tvl-rich-area");
  ASSERT_NE(main, 0u) << output() << page_text("main");
  EXPECT_TRUE(page_holds("main",
                         "document.querySelector('.tvl-rich-area strong')?.textContent === 'friend'"
                         " && document.querySelector('.tvl-rich-area .tvl-token-chip')?.textContent === '%date%'"))
      << page_text("main");
  screenshot(main, "rich-text-after-restart");

  // The formatting bar is icons, each named by its label: a click on the
  // italic one slants the selected text.
  ASSERT_TRUE(click_element("main", main, ".tvl-rich-area")) << page_text("main");
  chord({XK_Control_L}, XK_a);
  ASSERT_TRUE(click_element("main", main, ".tvl-rich-editor [role=toolbar] button[aria-label=Italic]")) << page_text("main");
  EXPECT_TRUE(page_holds("main", "document.querySelector('.tvl-rich-area em')?.textContent?.includes('Dear') === true"))
      << page_text("main");
  screenshot(main, "rich-text-icon-bar");
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return stored_content(";dear").find("<em>") != std::string::npos; }, 15s))
      << stored_content(";dear");
  stop();
  const std::string slanted = stored_content(";dear");
  EXPECT_NE(slanted.find("<em>"), std::string::npos) << slanted;
  EXPECT_NE(slanted.find("%date%"), std::string::npos) << slanted;
}

// The editor's header as icons: each tool named by a tooltip with its
// shortcut as the keys reach it, pressed from the keyboard or by its
// shortcut to put its token at the content's caret, and a tool pinned from
// the "Pin tools…" popover, which Escape closes on its button.
TEST_F(PersonEditors, TheHeadersIconToolsAreNamedByTooltipsPutTheirTokenAndArePinnedFromThePopover) {
  seed_editors();
  start();
  const ::Window main = open_in_main("Backup", ".cm-content");
  ASSERT_NE(main, 0u) << output() << page_text("main");
  const std::string tooltip = "document.querySelector('[role=tooltip]')?.textContent";
  const auto focused_is = [](std::string_view name) {
    return "document.activeElement?.getAttribute('aria-label') === " + nlohmann::json(std::string(name)).dump();
  };

  // The caret at the script's end, then back up from the name to the header.
  ASSERT_TRUE(click_element("main", main, ".cm-content")) << page_text("main");
  chord({XK_Control_L}, XK_End);
  ASSERT_TRUE(click_field("main", main, "Snippet name")) << page_text("main");
  // Back from the name once its caret shows there: the engine can hand a
  // key pressed at once to the page before the click.
  ASSERT_TRUE(page_holds("main", "document.activeElement === " + field_expression("Snippet name")));
  chord({XK_Shift_L}, XK_Tab);
  ASSERT_TRUE(page_holds("main", focused_is("Pin tools…"))) << page("main", "document.activeElement?.outerHTML")->dump();
  chord({XK_Shift_L}, XK_Tab);
  ASSERT_TRUE(page_holds("main", focused_is("Caret position"))) << page("main", "document.activeElement?.outerHTML")->dump();
  EXPECT_TRUE(page_holds("main", tooltip + " === 'Caret position: puts %c% at the caretAlt+Shift+4'")) << page("main", tooltip)->dump();
  EXPECT_TRUE(page_holds("main", "document.activeElement?.innerText === '' && !!document.activeElement?.querySelector('svg')"))
      << "the tool shows its label, not an icon";
  screenshot(main, "editor-header-tooltip");
  keys().tap(XK_Return);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return stored_content(";bk") == std::string(kScript) + "%c%"; }, 15s)) << stored_content(";bk");

  // The token put, the keys are at the caret after it, in the content.
  EXPECT_TRUE(page_holds("main", "!!document.activeElement?.closest('.cm-content')")) << page("main", "document.activeElement?.outerHTML")->dump();

  // The shortcut the tooltip named puts the token again from the content, and
  // Alt+Shift+R switches read-only on and off there; the keys stay in the
  // content all the while.
  chord({XK_Alt_L, XK_Shift_L}, XK_4);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return stored_content(";bk") == std::string(kScript) + "%c%%c%"; }, 15s)) << stored_content(";bk");
  chord({XK_Alt_L, XK_Shift_L}, XK_r);
  const std::string pressed = "document.querySelector('[aria-label=\"Read-only\"]')?.getAttribute('aria-pressed')";
  const std::string locked = pressed + " === ";
  const std::string lock_and_focus = "[" + pressed + ", document.activeElement?.outerHTML.slice(0, 200)]";
  EXPECT_TRUE(page_holds("main", locked + "'true' && !!document.activeElement?.closest('.cm-content')"))
      << page("main", lock_and_focus)->dump();
  screenshot(main, "editor-header-shortcut-read-only");
  chord({XK_Alt_L, XK_Shift_L}, XK_r);
  EXPECT_TRUE(page_holds("main", locked + "'false' && !!document.activeElement?.closest('.cm-content')"))
      << page("main", lock_and_focus)->dump();

  // "Pin tools…", reached from the name again: its popover takes the keys;
  // the fifth box, Menu, ticked with Space; Escape closes it on its button
  // and Menu is in the header.
  ASSERT_TRUE(click_field("main", main, "Snippet name")) << page_text("main");
  ASSERT_TRUE(page_holds("main", "document.activeElement === " + field_expression("Snippet name")));
  chord({XK_Shift_L}, XK_Tab);
  ASSERT_TRUE(page_holds("main", focused_is("Pin tools…"))) << page("main", "document.activeElement?.outerHTML")->dump();
  keys().tap(XK_Return);
  ASSERT_TRUE(page_holds("main", "document.activeElement?.closest('fieldset')?.innerText.includes('Tools shown in the header') === true"))
      << page_text("main");
  for (int i = 0; i < 4; ++i) keys().tap(XK_Tab);
  keys().tap(XK_space);
  EXPECT_TRUE(page_holds("main", "!!document.querySelector('[role=group][aria-label=\"Pinned tools\"] [aria-label=Menu]')"))
      << page_text("main");
  screenshot(main, "editor-header-pin-tools");
  keys().tap(XK_Escape);
  EXPECT_TRUE(page_holds("main", "!document.querySelector('fieldset.tvl-editor-tools') && " + focused_is("Pin tools…")))
      << page("main", "document.activeElement?.outerHTML")->dump();
  stop();
  EXPECT_EQ(stored_content(";bk"), std::string(kScript) + "%c%%c%");
}

}  // namespace
}  // namespace tvl_person
