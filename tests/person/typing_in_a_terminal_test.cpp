// A person at a bash prompt in xterm, as it comes (its own resources, which
// paste only the PRIMARY selection, with Shift+Insert): a snippet's
// abbreviation typed into a command expands there, as in any other
// window, and the command bash runs is the one with the snippet in it.
// Their clipboard and the text they had selected come back afterwards.
// Another person tells the settings to type snippets into xterm key by key:
// added by name, the application starts at the key it pastes with now
// (Shift+Insert), the choice changed with the keyboard on the page is
// kept, and the next snippet in xterm is typed, PRIMARY left alone.
#include <fmt/format.h>

#include <optional>

#include "pasteboard/pasteboard.h"
#include "typing_person.h"
#include "tvl_models/config.h"
#include "tvl_testing/files.h"

namespace tvl_person {
namespace {

// The windows drawn over the others without the window manager (a list
// opened from a page, a menu) that are on screen now.
int menus_up(Display* dpy) { return static_cast<int>(tvl_x11_test::shown_popups(dpy).size()); }

// Past the length typed key by key where no key is chosen: it is pasted.
constexpr std::string_view kAddress = "42 Quay Street, Cork, T12 X2Y4, Ireland";

class TypingInATerminal : public TypingPersonTest {
 protected:
  // The program started over a library of one snippet; fails the test when
  // its main window does not come.
  void start_with_address() {
    ASSERT_NE(tvl_x11_test::open_snippet_store_with(store_dir(), {{.abbr = ";addr", .content = std::string(kAddress)}}),
              nullptr);
    start();
    ASSERT_NE(window("Tavrel"), 0u) << output();
  }
  // An xterm of its own defaults running bash, with nothing of the
  // person's in its start files, focused. Each command line bash runs is
  // written to its history file at once.
  ::Window start_shell(std::optional<tvl_testing::ChildProcess>& xterm) {
    const auto home = dir() / "home";
    std::filesystem::create_directories(home);
    xterm.emplace(std::vector<std::string>{"xterm", "-title", "shell", "-e", "bash", "--norc", "--noprofile", "-i"},
                  tvl_testing::ChildProcess::Options{.env = {"LC_ALL=C.UTF-8", "LANG=C.UTF-8", "HOME=" + home.string(),
                                                             "HISTFILE=" + history().string(),
                                                             "PROMPT_COMMAND=history -a"},
                                                     .output_file = (dir() / "xterm.out").string()});
    const ::Window shell = window_of(xterm->pid(), "shell");
    if (shell == 0 || !focus(shell)) return 0;
    std::this_thread::sleep_for(1s);  // bash's prompt
    return shell;
  }
  std::filesystem::path history() const { return dir() / "history"; }
  // Types `echo <abbreviation>` and Return at the prompt; the command line
  // bash ran, once it has run one.
  std::string echo_at_prompt(std::string_view abbreviation, std::string_view expected) {
    std::filesystem::remove(history());
    type(fmt::format("echo {}", abbreviation));
    std::this_thread::sleep_for(1500ms);
    keys().tap(XK_Return);
    (void)tvl_x11_test::eventually([&] { return tvl_testing::read_file(history()) == expected; }, 20s);
    return tvl_testing::read_file(history());
  }
};

TEST_F(TypingInATerminal, ASnippetExpandsAtABashPromptInXterm) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(start_with_address());
  auto clipboard = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  auto selection = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11, .selection = "PRIMARY"});
  ASSERT_TRUE(clipboard->write({.text = "copied earlier"}));
  ASSERT_TRUE(selection->write({.text = "selected earlier"}));

  std::optional<tvl_testing::ChildProcess> xterm;
  const ::Window shell = start_shell(xterm);
  ASSERT_NE(shell, 0u) << output();
  EXPECT_EQ(echo_at_prompt(";addr", fmt::format("echo {}\n", kAddress)), fmt::format("echo {}\n", kAddress)) << output();
  screenshot(shell, "xterm-expanded");

  auto reader = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  auto selection_reader = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11, .selection = "PRIMARY"});
  EXPECT_TRUE(tvl_x11_test::eventually([&] {
    const auto text = reader->read(pasteboard::kText);
    return text && text->text == "copied earlier";
  }, 10s));
  EXPECT_TRUE(tvl_x11_test::eventually([&] {
    const auto text = selection_reader->read(pasteboard::kText);
    return text && text->text == "selected earlier";
  }, 10s));
  stop();
}

TEST_F(TypingInATerminal, XtermToldInTheSettingsToTypeSnippetsGetsThemTyped) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(start_with_address());
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_settings_hotkey));
  const ::Window settings = window("Settings");
  ASSERT_NE(settings, 0u) << output();
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[data-settings-page=general-trigger]')"));
  ASSERT_TRUE(click_element("settings", settings, "[data-settings-page=general-trigger]"));
  ASSERT_TRUE(fill_field("settings", settings, "[data-setting=pasteKeys] form input", "xterm"));
  keys().tap(XK_Return);
  const std::string choice = "document.querySelector('[data-setting=pasteKeys] [data-app=xterm] select')";
  ASSERT_TRUE(page_holds("settings", "(" + choice + "?.value ?? '') === 'shiftInsert'")) << page_text("settings");
  // The choice moved one down with the keyboard, as a person does without
  // opening the list.
  // The list opened by the click is seen before it is put away.
  const int menus = menus_up(display());
  ASSERT_TRUE(click_element("settings", settings, "[data-setting=pasteKeys] [data-app=xterm] select"));
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return menus_up(display()) > menus; }, 10s)) << "the list did not open";
  keys().tap(XK_Escape);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return menus_up(display()) == menus; }, 10s)) << "the list stayed open";
  keys().tap(XK_Down);
  keys().tap(XK_Tab);
  EXPECT_TRUE(page_holds("settings", choice + ".value === 'typeKeys'")) << page_text("settings");
  screenshot(settings, "settings-paste-with");

  auto selection = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11, .selection = "PRIMARY"});
  ASSERT_TRUE(selection->write({.text = "selected earlier"}));
  const auto primary_changes = selection->change_count();
  std::optional<tvl_testing::ChildProcess> xterm;
  ASSERT_NE(start_shell(xterm), 0u) << output();
  EXPECT_EQ(echo_at_prompt(";addr", fmt::format("echo {}\n", kAddress)), fmt::format("echo {}\n", kAddress)) << output();
  // Typed: PRIMARY never held the snippet, and is still the person's.
  EXPECT_EQ(selection->change_count(), primary_changes);
  EXPECT_NE(output().find("The application takes no paste: typing"), std::string::npos) << output();
  stop();
  EXPECT_EQ(open_store()->get_config().value().paste_keys, (std::vector<tvl_models::AppPasteKey>{{"xterm", "typeKeys"}}));
}

}  // namespace
}  // namespace tvl_person
