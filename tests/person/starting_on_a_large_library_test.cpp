// A person whose library holds tens of thousands of snippets uses the
// program for a while, as every day: an abbreviation expanded, expansion
// paused and switched on again. They quit, start it again the next
// morning and type an abbreviation as soon as its window is up: it expands
// at once, while the program still reads the library, not seconds later
// once it has.
#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "tvl_models/config.h"
#include "typing_person.h"

namespace tvl_person {
namespace {

constexpr std::string_view kListBuilt = "[Setup] Triggers initialized successfully";

class StartingOnALargeLibrary : public TypingPersonTest {
 protected:
  // The library of 30,000 snippets, and the program started on it until it
  // has read it; its main window in `main`.
  void start_on_the_library_read(::Window& main) {
    ASSERT_NE(make_large_library(100'000), nullptr);
    start();
    main = window("Tavrel");
    ASSERT_NE(main, 0u) << output();
    ASSERT_TRUE(says(kListBuilt, 300s)) << output();
  }

  // Types `typed` into `editor` at a person's pace and waits for `expected`
  // (a minute at most); whether the program had finished reading the
  // library when the text first showed.
  bool typed_before_the_list_was_built(tvl_x11_test::TextWindow& editor, const std::string& typed,
                                       const std::string& expected) {
    type(typed, 25ms);
    for (int waited = 0; waited < 6000 && editor.text() != expected; ++waited) std::this_thread::sleep_for(10ms);
    const bool built = times_said(kListBuilt) > 0;
    EXPECT_EQ(editor.text(), expected) << output();
    return !built;
  }

  // With `said_at_start` what the next start says of the table it matches by.
  // `while_expanding`: killed in the middle of an expansion, once the person
  // has copied a line of their own.
  void make_a_snippet_and_be_killed(const std::string& abbr, std::chrono::seconds after,
                                    std::string_view said_at_start, bool while_expanding = false);
};

TEST_F(StartingOnALargeLibrary, AnAbbreviationTypedRightAfterTheNextStartExpandsWhileTheLibraryIsRead) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  // An ordinary day: the program is started, an abbreviation expanded once
  // the library is read, expansion paused from the tray (as for typing a
  // password) and switched on again; then the session ends.
  ::Window main = 0;
  ASSERT_NO_FATAL_FAILURE(start_on_the_library_read(main));
  {
    auto editor = text_window();
    ASSERT_TRUE(editor->wait_focused()) << editor->output();
    type(fmt::format("a {} ", numbered_abbr(17182, 0)), 25ms);
    const std::string expected = fmt::format("a {} ", numbered_content(17182, 0));
    ASSERT_TRUE(tvl_x11_test::eventually([&] { return editor->text() == expected; }, 60s)) << editor->text();
  }
  ASSERT_EQ(tray_click("Enable Tavrel"), "");
  ASSERT_TRUE(says("[Switch] Text expansion disabled", 30s)) << output();
  ASSERT_EQ(tray_click("Enable Tavrel"), "");
  ASSERT_TRUE(says("[Switch] Text expansion enabled", 30s)) << output();
  stop();

  // The next morning the person types as soon as the window is up.
  start();
  ASSERT_NE(window("Tavrel"), 0u) << output();
  auto editor = text_window();
  ASSERT_TRUE(editor->wait_focused()) << editor->output();
  const bool at_once = typed_before_the_list_was_built(*editor, fmt::format("b {} ", numbered_abbr(3141, 1)),
                                                       fmt::format("b {} ", numbered_content(3141, 1)));
  EXPECT_TRUE(at_once) << "the abbreviation waited for the whole library to be read\n" << output();
  screenshot(tvl_x11_test::find_window(display(), "text window", editor->pid()), "typed-right-after-the-next-start");
  ASSERT_TRUE(says(kListBuilt, 300s)) << output();
  stop();
}

// The same person makes a snippet in the morning and the program is killed
// `after` it was stored (the machine loses power, the session is killed):
// with a pause, once the program kept its trigger table; with none, before
// it did. At the next start the new abbreviation expands as soon as the
// window is up, as the old ones do, while the program still reads the
// library. Killed while an expansion pastes, over a line the person had
// copied, the program takes the clipboard along with it; the next start
// gives the person that line back.
void StartingOnALargeLibrary::make_a_snippet_and_be_killed(const std::string& abbr, std::chrono::seconds after,
                                                           std::string_view said_at_start, bool while_expanding) {
  ::Window main = 0;
  ASSERT_NO_FATAL_FAILURE(start_on_the_library_read(main));
  // A new snippet in the signature's group, from the keyboard.
  ASSERT_TRUE(focus(main));
  ASSERT_TRUE(page_holds("main", "document.hasFocus() && document.body.innerText.includes('greetings')"))
      << page_text("main");
  ASSERT_TRUE(click_text("main", main, "greetings")) << page_text("main");
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().create_snippet_hotkey));
  ASSERT_TRUE(page_holds("main", "document.activeElement === " + field_expression("Snippet name"))) << page_text("main");
  type("made today");
  for (int i = 0; i < 3; ++i) keys().tap(XK_Tab);
  type(";" + abbr, 40ms);
  for (int i = 0; i < 8; ++i) keys().tap(XK_Tab);
  type(abbr + " text", 40ms);
  keys().tap(XK_Tab);
  // Once the snippet is saved the person goes on for `after`; then the
  // program is killed, never reaching its close. Read as stored, the
  // signature's group and its snippets only, so that the kill follows the
  // save closely.
  ASSERT_TRUE(tvl_x11_test::eventually([&] {
    auto db = open_store();
    if (!db) return false;
    const auto record = [&]<class T>(const std::string& key) -> std::optional<T> {
      auto text = db->get(key);
      if (!text || !*text) return std::nullopt;
      auto read = T::from_json(**text);
      return read ? std::optional<T>(std::move(*read)) : std::nullopt;
    };
    const auto root = record.operator()<tvl_models::Group>("group_root_id_" + db->get_user_id());
    if (!root) return false;
    return std::ranges::any_of(root->children, [&](const std::string& group_key) {
      if (!group_key.starts_with("group_id_")) return false;
      const auto group = record.operator()<tvl_models::Group>(group_key);
      if (!group || group->title != "greetings") return false;
      return std::ranges::any_of(group->children, [&](const std::string& key) {
        const auto snippet = record.operator()<tvl_models::Snippet>(key);
        if (!snippet || snippet->description != "made today" || snippet->files.empty()) return false;
        const auto file = record.operator()<tvl_models::File>(snippet->files.front());
        return file && file->abbr == ";" + abbr && file->content == abbr + " text";
      });
    });
  }, 60s)) << page_text("main");
  std::this_thread::sleep_for(after);
  if (after >= 5s) {
    EXPECT_GE(times_said("[Triggers] The trigger table was kept after the library changed"), 1u) << output();
  }
  const std::string copied = "a line of their own";
  if (while_expanding) {
    auto notes = text_window(copied);
    ASSERT_TRUE(notes->wait_focused()) << notes->output();
    chord({XK_Control_L}, XK_a);
    chord({XK_Control_L}, XK_c);
    keys().tap(XK_End);
    ASSERT_TRUE(tvl_x11_test::eventually([&] { return clipboard_text() == copied; }, 10s)) << clipboard_text();
    type(fmt::format(" {} ", numbered_abbr(1618, 0)), 25ms);
    // The snippet is in, and the program has not yet given the line back.
    const std::string expanded = fmt::format("{} {} ", copied, numbered_content(1618, 0));
    ASSERT_TRUE(tvl_x11_test::eventually([&] { return notes->text() == expanded; }, 60s)) << notes->text();
    // Pasted, as the settings choose for the window: the clipboard is the
    // program's now.
    EXPECT_EQ(times_said("[Input/Linux] Sending Ctrl+V"), 1u) << output();
    program().signal(SIGKILL);
  } else {
    program().signal(SIGKILL);
  }
  ASSERT_TRUE(program().wait_for(30s).has_value());

  start();
  ASSERT_NE(window("Tavrel"), 0u) << output();
  auto editor = text_window();
  ASSERT_TRUE(editor->wait_focused()) << editor->output();
  const bool at_once = typed_before_the_list_was_built(*editor, "c ;" + abbr + " ", "c " + abbr + " text ");
  EXPECT_TRUE(at_once) << "the new abbreviation waited for the whole library to be read\n" << output();
  EXPECT_TRUE(says(said_at_start, 30s)) << output();
  ASSERT_TRUE(says(kListBuilt, 300s)) << output();
  // The older ones expand as before.
  type(fmt::format("d {} ", numbered_abbr(2718, 0)), 25ms);
  const std::string expected = fmt::format("c {} text d {} ", abbr, numbered_content(2718, 0));
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return editor->text() == expected; }, 60s)) << editor->text();
  if (while_expanding) {
    // What they copied before the kill is theirs again: on the clipboard
    // once the last snippet is in, and pasted where they type.
    EXPECT_TRUE(tvl_x11_test::eventually([&] { return clipboard_text() == copied; }, 10s)) << clipboard_text();
    chord({XK_Control_L}, XK_v);
    EXPECT_TRUE(tvl_x11_test::eventually([&] { return editor->text() == expected + copied; }, 30s))
        << editor->text() << "\n" << output();
  }
  screenshot(tvl_x11_test::find_window(display(), "text window", editor->pid()), "typed-a-snippet-made-before-the-kill-" + abbr);
  stop();
}

// Killed while it expands another snippet, the person's clipboard comes
// back with the next start.
TEST_F(StartingOnALargeLibrary, ASnippetMadeJustBeforeTheProgramWasKilledExpandsRightAfterTheNextStart) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  make_a_snippet_and_be_killed("kept", 5s, "[Triggers] Matching by the", true);
}

// Killed the moment the snippet was stored, before the program kept its
// trigger table: the next start reads again only what that run wrote after
// the table.
TEST_F(StartingOnALargeLibrary, ASnippetMadeTheMomentBeforeTheProgramWasKilledExpandsRightAfterTheNextStart) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  make_a_snippet_and_be_killed("soon", 0s, "read again, while the list is built");
}

}  // namespace
}  // namespace tvl_person
