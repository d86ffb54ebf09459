// Hot keys: stored texts turned into shortcut texts, the conflict check over
// the registry, and the per-file hot keys over a real store and the
// headless desktop: registration, presses, refreshes and what they leave to
// other owners of the same keys.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "keyboard_test_support.h"
#include "shell/app.h"
#include "shell/global_shortcuts.h"
#include "tavrel_lib/hotkey/key_names.h"
#include "tavrel_lib/hotkey/registry.h"
#include "tavrel_lib/hotkey/snippet_hotkeys.h"
#include "tavrel_lib/keyboard/executor_action.h"
#include "tvl_db/database.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::hotkey {
namespace {

TEST(HotkeyNames, StoredTextsBecomeShortcutTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"\u2318+\u21E7+A", "Command+Shift+A"},
      {"\u2318+,", "Command+Comma"},
      {"\u2303+\u21E7+G", "Control+Shift+G"},
      {"", ""},
      {"cmd+a", "Command+A"},
      {"Option+Meta+return", "Alt+Command+Enter"},
      // Blanks are trimmed for the look-up only: an unknown token keeps them.
      {"\u2318+ a", "Command+ A"},
      {" space +\u3000tab", "Space+Tab"},
      // Empty pieces stay, so a non-empty text never becomes empty.
      {"\u2318+", "Command+"},
      {"+", "+"},
      {"NUM_ADD", "NumpadAdd"},
      {"num_enter+num_7", "NumpadEnter+Numpad7"},
      {"\u21EA+A", "CapsLock+A"},
      {"F5", "F5"},
      {"alt+\u00DF", "Alt+SS"},
      // A shortcut text read again keeps its names, except keypad ones.
      {"Command+Shift+A", "Command+Shift+A"},
      {"Command+Numpad0", "Command+NUMPAD0"},
  };
  for (const auto& [stored, shortcut] : cases) EXPECT_EQ(parse_hotkey(stored), shortcut) << stored;
}

// The tray shows hot keys in the menu's notation, which differs from the
// shortcut text in its modifier names, in the keys it knows and in case.
TEST(HotkeyNames, StoredTextsBecomeMenuAccelerators) {
  struct Case {
    const char* stored;
    std::optional<std::string> accelerator;
    const char* shortcut;
  };
  const Case cases[] = {
      {"\u2318+\u21E7+A", "CmdOrCtrl+Shift+A", "Command+Shift+A"},
      {"\u2318+,", "CmdOrCtrl+Comma", "Command+Comma"},
      {"\u2303+\u21E7+G", "Ctrl+Shift+G", "Control+Shift+G"},
      {"", std::nullopt, ""},
      // Keys keep their case in a menu; modifiers match in any case.
      {"cmd+a", "CmdOrCtrl+a", "Command+A"},
      {"CONTROL+Option+Meta+Shift+x", "Ctrl+Alt+CmdOrCtrl+Shift+x", "Control+Alt+Command+Shift+X"},
      // The menu trims every token; the shortcut text keeps an unknown one's blanks.
      {"\u2318+ a", "CmdOrCtrl+a", "Command+ A"},
      {"\u2318+", "CmdOrCtrl+", "Command+"},
      // Keypad names match exactly in a menu, in any case in a shortcut.
      {"NUM_ADD", "NUM_ADD", "NumpadAdd"},
      {"num_add", "NumpadAdd", "NumpadAdd"},
      {"\u2325+num_0+num_enter", "Alt+Numpad0+NumpadEnter", "Alt+Numpad0+NumpadEnter"},
      // Only the shortcut table knows caps lock, named keys and spelled punctuation.
      {"\u21EA+A", "\u21EA+A", "CapsLock+A"},
      {"\u2303+Space", "Ctrl+Space", "Control+Space"},
      {"\u2303+comma", "Ctrl+comma", "Control+Comma"},
      {"\u21E7+\\+`+'", "Shift+Backslash+Backquote+Quote", "Shift+Backslash+Backquote+Quote"},
      {"F5", "F5", "F5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(menu::convert_hotkey_to_menu_accelerator(c.stored), c.accelerator) << c.stored;
    EXPECT_EQ(parse_hotkey(c.stored), c.shortcut) << c.stored;
  }
}

// Where the menu's notation names the same keys, the shell reads both texts
// as the same keys; each conversion is logged once.
TEST(HotkeyNames, MenuAcceleratorsNameTheKeysOfTheShortcut) {
  tvl_testing::LogCapture log;
  for (const char* stored : {"\u2318+\u21E7+A", "\u2318+,", "\u2303+\u21E7+G", "\u2325+num_9", "\u21E7+F12"}) {
    const auto accelerator = menu::convert_hotkey_to_menu_accelerator(stored);
    ASSERT_TRUE(accelerator) << stored;
    const auto in_menu = shell::parse_accelerator(*accelerator);
    const auto as_shortcut = shell::parse_accelerator(parse_hotkey(stored));
    ASSERT_TRUE(in_menu && as_shortcut) << stored;
    EXPECT_EQ(in_menu->modifiers, as_shortcut->modifiers) << stored;
    EXPECT_EQ(in_menu->key, as_shortcut->key) << stored;
  }
  EXPECT_EQ(log.messages("tavrel_lib::tray::menu").at(0), "convert_hotkey: \u2318+\u21E7+A -> CmdOrCtrl+Shift+A");
  EXPECT_EQ(log.count("convert_hotkey: "), 5u);
}

TEST(HotkeyRegistry, ConflictsComeFromApplicationKeysFirstThenOtherFiles) {
  HotkeyRegistry registry;
  ASSERT_TRUE(registry.set_slot("main", "Command+K"));
  ASSERT_TRUE(registry.set_slot("capture_escape", "Escape"));
  EXPECT_FALSE(registry.set_slot("toggle_settings", "Command+Comma")) << "not an application hot key";
  registry.replace_snippet_hotkeys({{"\u2318+J", "file-j"}, {"ctrl+\u21E7+L", "file-l"}, {"\u2318+K", "file-k"}});

  struct Case {
    const char* hotkey;
    std::optional<std::string> exclude;
    std::optional<HotkeyConflict> expected;
  };
  const Case cases[] = {
      {"", std::nullopt, std::nullopt},
      // A file with the same keys as an application hot key still loses.
      {"cmd+k", std::nullopt, HotkeyConflict{"system", "Command+K"}},
      {"esc", std::nullopt, HotkeyConflict{"system", "Escape"}},
      {"\u2318+J", std::nullopt, HotkeyConflict{"snippet", "\u2318+J"}},
      {"command+j", std::nullopt, HotkeyConflict{"snippet", "\u2318+J"}},
      {"\u2318+J", "file-j", std::nullopt},
      {"command+j", "file-l", HotkeyConflict{"snippet", "\u2318+J"}},
      {"\u2303+\u21E7+L", std::nullopt, HotkeyConflict{"snippet", "ctrl+\u21E7+L"}},
      // The order of the tokens counts.
      {"\u21E7+\u2303+L", std::nullopt, std::nullopt},
      {"\u2318+\u21E7+M", std::nullopt, std::nullopt},
      // Texts no shortcut can be made of.
      {"\u2318+\u21E7", std::nullopt, HotkeyConflict{"invalid", "\u2318+\u21E7"}},
      {"foo+bar", std::nullopt, HotkeyConflict{"invalid", "foo+bar"}},
      {"\u2318+", std::nullopt, HotkeyConflict{"invalid", "\u2318+"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(registry.find_conflict(c.hotkey, c.exclude), c.expected) << c.hotkey;
  }

  ASSERT_TRUE(registry.set_slot("main", std::nullopt));
  EXPECT_EQ(registry.find_conflict("cmd+k", std::nullopt), (HotkeyConflict{"snippet", "\u2318+K"}))
      << "an emptied slot takes nothing";
}

class SnippetHotkeysTest : public testing::Test {
 protected:
  void SetUp() override {
    auto store = keyboard::test::open_store_with_snippet(
        dir.path(), "letters",
        R"({"filename":"a","content":"Alpha","env":"plain","abbr":"aa"},)"
        R"({"filename":"b","content":"Beta","env":"plain","abbr":"bb"},)"
        R"({"filename":"c","content":"Gamma","env":"plain","abbr":"cc"})");
    ASSERT_TRUE(store.db);
    db = store.db;
    files = store.files;
    app.manage(db);
    set_snippet_hotkey_sender(app, [this](keyboard::executor::ExecutorAction action) {
      sent.push_back(std::move(action));
    });
  }

  void set_hotkey(std::size_t file, std::optional<std::string> hotkey) {
    auto record = db->get_file(files.at(file));
    ASSERT_TRUE(record && *record);
    (*record)->hotkey = std::move(hotkey);
    ASSERT_TRUE(db->update_file(files.at(file), **record));
  }

  void refresh() {
    ASSERT_TRUE(db->reset_triggers());
    const auto triggers = db->get_triggers();
    refresh_snippet_hotkeys(app, *triggers);
  }

  // The contents sent for direct insertion by the presses since last asked.
  std::vector<std::string> inserted() {
    std::vector<std::string> contents;
    for (auto& action : std::exchange(sent, {})) {
      if (const auto* direct = std::get_if<keyboard::executor::action::Direct>(&action)) {
        contents.push_back(direct->file.content);
      }
    }
    return contents;
  }

  tvl_testing::LogCapture log;
  tvl_testing::TempDir dir;
  std::shared_ptr<tvl_db::Database> db;
  std::vector<std::string> files;
  shell::App app{shell::make_headless_backend(), tvl_runtime::global()};
  std::vector<keyboard::executor::ExecutorAction> sent;
};

TEST_F(SnippetHotkeysTest, APressInsertsTheFileThatCarriesTheKeys) {
  set_hotkey(0, "\u2318+\u21E7+A");
  set_hotkey(1, "alt+b");
  set_hotkey(2, "");
  refresh();
  EXPECT_TRUE(app.shortcuts().is_registered("Command+Shift+A"));
  EXPECT_TRUE(app.shortcuts().is_registered("Alt+B"));
  EXPECT_TRUE(log.contains("[Hotkey] Registered snippet hotkey: alt+b -> " + files[1]));

  app.shortcut_event("Command+Shift+A", true);
  app.shortcut_event("Command+Shift+A", false);
  app.shortcut_event("Alt+B", true);
  app.shortcut_event("Alt+Z", true);
  EXPECT_EQ(inserted(), (std::vector<std::string>{"Alpha", "Beta"})) << "presses only, and only our keys";

  EXPECT_EQ(find_hotkey_conflict(app, "cmd+shift+a", std::nullopt), (HotkeyConflict{"snippet", "\u2318+\u21E7+A"}));
  EXPECT_EQ(find_hotkey_conflict(app, "cmd+shift+a", files[0]), std::nullopt) << "a file does not clash with itself";
}

TEST_F(SnippetHotkeysTest, FilesReadAtPressTimeDecideWhatIsInserted) {
  set_hotkey(0, "alt+a");
  refresh();

  auto record = db->get_file(files[0]);
  ASSERT_TRUE(record && *record);
  (*record)->content = "Alpha, edited";
  ASSERT_TRUE(db->update_file(files[0], **record));
  app.shortcut_event("Alt+A", true);
  EXPECT_EQ(inserted(), std::vector<std::string>{"Alpha, edited"}) << "an edit needs no refresh";

  (*record)->valid = 0;
  ASSERT_TRUE(db->update_file(files[0], **record));
  app.shortcut_event("Alt+A", true);
  EXPECT_TRUE(inserted().empty()) << "a file marked deleted inserts nothing";
}

TEST_F(SnippetHotkeysTest, RefusedAndUnreadableKeysAreLoggedAndStillReported) {
  set_hotkey(0, "\u2318+K");
  set_hotkey(1, "cmd+k");  // the same keys spelled otherwise
  set_hotkey(2, "\u2318+\u21E7");
  refresh();
  EXPECT_TRUE(app.shortcuts().is_registered("Command+K"));
  EXPECT_EQ(log.count("[Hotkey] Failed to register snippet hotkey cmd+k: Failed to register snippet hotkey: ") +
                log.count("[Hotkey] Failed to register snippet hotkey \u2318+K: Failed to register snippet hotkey: "),
            1u)
      << "one of the two spellings gets the keys, the other is refused";
  EXPECT_TRUE(log.contains("[Hotkey] Failed to register snippet hotkey \u2318+\u21E7: Invalid hotkey format: "));

  // Both spellings stay known, so editing either file still sees the other.
  EXPECT_EQ(find_hotkey_conflict(app, "command+k", files[0]), (HotkeyConflict{"snippet", "cmd+k"}));
  EXPECT_EQ(find_hotkey_conflict(app, "command+k", files[1]), (HotkeyConflict{"snippet", "\u2318+K"}));
}

TEST_F(SnippetHotkeysTest, ARefreshReplacesTheKeysAndLeavesOtherOwnersTheirs) {
  // Keys someone else holds (an application hot key, a page's shortcut).
  ASSERT_TRUE(app.shortcuts().register_shortcut("Control+Shift+H"));
  set_hotkey(0, "alt+a");
  set_hotkey(1, "\u2303+\u21E7+H");
  refresh();
  EXPECT_TRUE(log.contains("[Hotkey] Failed to register snippet hotkey \u2303+\u21E7+H"));

  set_hotkey(0, "alt+x");
  set_hotkey(1, std::nullopt);
  refresh();
  EXPECT_FALSE(app.shortcuts().is_registered("Alt+A"));
  EXPECT_TRUE(log.contains("[Hotkey] Unregistered snippet hotkey: alt+a"));
  EXPECT_TRUE(app.shortcuts().is_registered("Alt+X"));
  EXPECT_TRUE(app.shortcuts().is_registered("Control+Shift+H")) << "a refused file never takes the keys away";

  app.shortcut_event("Alt+A", true);
  app.shortcut_event("Alt+X", true);
  app.shortcut_event("Control+Shift+H", true);
  EXPECT_EQ(inserted(), std::vector<std::string>{"Alpha"});
  EXPECT_EQ(find_hotkey_conflict(app, "ctrl+shift+h", std::nullopt), std::nullopt);
}

TEST_F(SnippetHotkeysTest, TheLastFileInTheListWinsATextTwoCarry) {
  set_hotkey(0, "alt+q");
  set_hotkey(2, "alt+q");
  refresh();
  const auto triggers = db->get_triggers();
  std::string last;
  for (const auto& entry : *triggers) {
    if (entry.hotkey() == "alt+q") last = db->current_content(entry).value().value();
  }
  app.shortcut_event("Alt+Q", true);
  EXPECT_EQ(inserted(), std::vector<std::string>{last});
}

}  // namespace
}  // namespace tavrel_lib::hotkey
