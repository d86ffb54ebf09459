// The key a paste goes out with, per application, and what goes with it:
// PRIMARY set for Shift+Insert (and given back with the clipboard), the
// text typed where the application takes no paste.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "executor_test_support.h"
#include "keyboard_test_support.h"
#include "pasteboard/headless_pasteboard.h"
#include "tavrel_lib/keyboard/clipboard.h"
#include "tavrel_lib/keyboard/input.h"
#include "tavrel_lib/keyboard/paste_key.h"

namespace tavrel_lib::keyboard {
namespace {

using pasteboard::Contents;
using test::seq;
using tvl_models::AppPasteKey;

// The applications as the X11 workspace describes them: the class of
// WM_CLASS, the process's name where there is no class, the executable.
TEST(PasteKey, EachApplicationPastesWithItsOwnKeyUnlessTheSettingsChooseAnother) {
  struct Case {
    const char* what;
    desktop::Application app;
    std::vector<AppPasteKey> chosen;
    PasteKey key;
  };
  const std::vector<AppPasteKey> choices = {{"gedit", "typeKeys"},
                                            {"XTERM", "ctrlShiftV"},
                                            {"/opt/term/bin/myterm", "ctrlV"},
                                            {"Firefox", "pasteHarder"},
                                            {"Firefox", "shiftInsert"}};
  const Case cases[] = {
      {"a text editor", {.name = "Gedit", .id = "Gedit", .path = "/usr/bin/gedit"}, {}, PasteKey::ControlV},
      {"a browser", {.name = "firefox-esr", .id = "firefox-esr"}, {}, PasteKey::ControlV},
      {"xterm", {.name = "XTerm", .id = "XTerm", .path = "/usr/bin/xterm"}, {}, PasteKey::ShiftInsert},
      {"uxterm", {.name = "UXTerm", .id = "UXTerm"}, {}, PasteKey::ShiftInsert},
      {"urxvt", {.name = "URxvt", .id = "URxvt", .path = "/usr/bin/urxvt"}, {}, PasteKey::ShiftInsert},
      {"xterm without a class", {.name = "xterm", .path = "/usr/bin/xterm"}, {}, PasteKey::ShiftInsert},
      {"GNOME Terminal", {.name = "Gnome-terminal", .id = "Gnome-terminal", .path = "/usr/libexec/gnome-terminal-server"},
       {}, PasteKey::ControlShiftV},
      {"xfce4-terminal", {.name = "Xfce4-terminal", .id = "Xfce4-terminal"}, {}, PasteKey::ControlShiftV},
      {"LXTerminal is no xterm", {.name = "Lxterminal", .id = "Lxterminal"}, {}, PasteKey::ControlShiftV},
      {"Konsole", {.name = "konsole", .id = "konsole"}, {}, PasteKey::ControlShiftV},
      {"Tilix", {.name = "Tilix", .id = "Tilix"}, {}, PasteKey::ControlShiftV},
      {"Alacritty", {.name = "Alacritty", .id = "Alacritty"}, {}, PasteKey::ControlShiftV},
      {"kitty", {.name = "kitty", .id = "kitty"}, {}, PasteKey::ControlShiftV},
      {"foot", {.name = "foot", .id = "foot"}, {}, PasteKey::ControlShiftV},
      {"Terminator", {.name = "Terminator", .id = "Terminator"}, {}, PasteKey::ControlShiftV},
      {"st", {.name = "st-256color", .id = "st-256color"}, {}, PasteKey::ControlShiftV},
      // The settings' choice wins, matched as the allow and block lists
      // match: the name ignoring case, or the executable's path.
      {"a choice by name", {.name = "Gedit", .id = "Gedit"}, choices, PasteKey::TypeKeys},
      {"a choice for a terminal", {.name = "XTerm", .id = "XTerm"}, choices, PasteKey::ControlShiftV},
      {"a choice by path", {.name = "Myterm", .id = "Myterm", .path = "/opt/term/bin/myterm"}, choices,
       PasteKey::ControlV},
      // A choice this build does not know is passed over for the next.
      {"an unknown choice", {.name = "Firefox", .id = "Firefox"}, choices, PasteKey::ShiftInsert},
      {"no choice of its own", {.name = "Konsole", .id = "Konsole"}, choices, PasteKey::ControlShiftV},
  };
  for (const auto& c : cases) EXPECT_EQ(paste_key_for(c.app, c.chosen), c.key) << c.what;
}

TEST(PasteKey, TheSettingsNamesReadBack) {
  for (const PasteKey key : {PasteKey::ControlV, PasteKey::ControlShiftV, PasteKey::ShiftInsert, PasteKey::TypeKeys}) {
    EXPECT_EQ(paste_key_named(paste_with_name(key)), key);
  }
  EXPECT_EQ(paste_key_named("ctrl+v"), std::nullopt);
  EXPECT_EQ(default_paste_key("xterm"), PasteKey::ShiftInsert);
  EXPECT_EQ(default_paste_key("gnome-terminal"), PasteKey::ControlShiftV);
  EXPECT_EQ(default_paste_key(""), PasteKey::ControlV);
}

class PasteRouteTest : public testing::Test {
 protected:
  PasteRouteTest() {
    clipboard_.set_primary(&primary_);
    input_.set_paste_route({.key_in_front = [this] { return key_; },
                            .mirror_to_primary = [this] { return clipboard_.mirror_to_primary(); },
                            .pasted_text = [this] { return clipboard_.get_text(); }});
  }

  test::Timeline timeline_;
  test::FakePacer pacer_{timeline_};
  test::RecordingHook hook_{timeline_};
  listener::ListenerState listener_;
  input::Input input_{hook_, pacer_, listener_};
  pasteboard::HeadlessPasteboard board_;
  pasteboard::HeadlessPasteboard primary_;
  clipboard::Clipboard clipboard_{board_};
  PasteKey key_ = PasteKey::ControlV;
};

TEST_F(PasteRouteTest, EachKeyGoesOutAsOneStrokeAndCountsAsAPaste) {
  ASSERT_TRUE(clipboard_.set_text("snippet"));
  struct Case {
    PasteKey key;
    std::vector<std::string> stroke;
  };
  const Case cases[] = {
      {PasteKey::ControlV, {"+ControlLeft", "+KeyV", "sleep 10", "-KeyV", "-ControlLeft"}},
      {PasteKey::ControlShiftV,
       {"+ControlLeft", "+ShiftLeft", "+KeyV", "sleep 10", "-KeyV", "-ShiftLeft", "-ControlLeft"}},
      {PasteKey::ShiftInsert, {"+ShiftLeft", "+Insert", "sleep 10", "-Insert", "-ShiftLeft"}},
  };
  for (const auto& c : cases) {
    key_ = c.key;
    const auto pastes = input_.pastes_sent();
    ASSERT_TRUE(input_.post_paste_key());
    EXPECT_EQ(timeline_.take(), c.stroke) << paste_with_name(c.key);
    EXPECT_EQ(input_.pastes_sent(), pastes + 1);
  }
}

// xterm pastes PRIMARY: it holds the paste while the paste is out, and
// the user's selection comes back with the user's clipboard.
TEST_F(PasteRouteTest, ShiftInsertPutsThePasteOnPrimaryAndTheRestoreGivesTheSelectionBack) {
  board_.copy_from_elsewhere(Contents{.text = "the user's clipboard"});
  primary_.copy_from_elsewhere(Contents{.text = "the user's selection"});
  const auto saved = clipboard_.save_snapshot();
  ASSERT_TRUE(clipboard_.set_text("snippet one"));
  key_ = PasteKey::ShiftInsert;
  ASSERT_TRUE(input_.post_paste_key());
  EXPECT_EQ(primary_.contents().text, "snippet one");
  // A second paste before the restore: the selection saved stays the user's.
  ASSERT_TRUE(clipboard_.set_text("snippet two"));
  ASSERT_TRUE(input_.post_paste_key());
  EXPECT_EQ(primary_.contents().text, "snippet two");
  clipboard_.restore_snapshot(saved);
  EXPECT_EQ(board_.contents().text, "the user's clipboard");
  EXPECT_EQ(primary_.contents().text, "the user's selection");
  // Given back once: a later restore leaves PRIMARY alone.
  primary_.copy_from_elsewhere(Contents{.text = "selected since"});
  clipboard_.restore_snapshot(saved);
  EXPECT_EQ(primary_.contents().text, "selected since");
}

// The clipboard as the user left it (a page's paste of it) goes on
// PRIMARY as it is.
TEST_F(PasteRouteTest, WhatTheUserCopiedGoesOnPrimaryForTheirOwnPaste) {
  board_.copy_from_elsewhere(Contents{.text = "copied", .html = "<b>copied</b>"});
  key_ = PasteKey::ShiftInsert;
  ASSERT_TRUE(input_.post_paste_key());
  EXPECT_EQ(primary_.contents(), pasteboard::as_transient(Contents{.text = "copied", .html = "<b>copied</b>"}));
  board_.copy_from_elsewhere(Contents{.files = {}});
  primary_.copy_from_elsewhere(Contents{.text = "selected"});
  clipboard_.restore_snapshot({});
  // An empty clipboard has nothing for PRIMARY, which stays the user's.
  ASSERT_FALSE(clipboard_.mirror_to_primary());
  EXPECT_EQ(primary_.contents().text, "selected");
}

TEST_F(PasteRouteTest, ASelectionMadeSinceThePasteStaysAndAnEmptyPrimaryIsEmptiedAgain) {
  key_ = PasteKey::ShiftInsert;
  const auto saved = clipboard_.save_snapshot();
  primary_.copy_from_elsewhere(Contents{.text = "before"});
  ASSERT_TRUE(clipboard_.set_text("snippet"));
  ASSERT_TRUE(input_.post_paste_key());
  primary_.copy_from_elsewhere(Contents{.text = "selected meanwhile"});
  clipboard_.restore_snapshot(saved);
  EXPECT_EQ(primary_.contents().text, "selected meanwhile");

  pasteboard::HeadlessPasteboard empty_primary;
  clipboard_.set_primary(&empty_primary);
  ASSERT_TRUE(clipboard_.set_text("snippet"));
  ASSERT_TRUE(input_.post_paste_key());
  EXPECT_EQ(empty_primary.contents().text, "snippet");
  clipboard_.restore_snapshot(saved);
  EXPECT_EQ(pasteboard::only_kinds(empty_primary.contents(), pasteboard::kAll), Contents{});
}

// Where the application takes no paste, or PRIMARY cannot hold the paste,
// the clipboard's text is typed, and nothing counts as a paste.
TEST_F(PasteRouteTest, WithoutAPasteTheTextIsTypedKeyByKey) {
  ASSERT_TRUE(clipboard_.set_text("Hi"));
  const auto typed = seq("+ShiftLeft", "sleep 5", "+KeyH", "sleep 5", "sleep 5", "-KeyH", "sleep 5", "-ShiftLeft",
                         "sleep 5", "+KeyI", "sleep 5", "sleep 5", "-KeyI", "sleep 5");
  key_ = PasteKey::TypeKeys;
  ASSERT_TRUE(input_.post_paste_key());
  EXPECT_EQ(timeline_.take(), typed);
  primary_.set_reachable(false);
  key_ = PasteKey::ShiftInsert;
  ASSERT_TRUE(input_.post_paste_key());
  EXPECT_EQ(timeline_.take(), typed);
  EXPECT_EQ(input_.pastes_sent(), 0u);
  // A clipboard without text (files, a picture): Control+V, the paste of
  // the application's own.
  board_.copy_from_elsewhere(Contents{.files = {"/tmp/a.txt"}});
  key_ = PasteKey::TypeKeys;
  ASSERT_TRUE(input_.post_paste_key());
  EXPECT_EQ(timeline_.take(), seq("+ControlLeft", "+KeyV", "sleep 10", "-KeyV", "-ControlLeft"));
}

}  // namespace
}  // namespace tavrel_lib::keyboard
