// The tray menu as a data tree, compared with snapshots for the states the
// user meets: no sync lane, each lane, a sync running, a recording running
// or paused, the save folders, a pending update; and the icon's menu and
// tooltip as a cloud sync starts and ends.
#include "tavrel_lib/tray/tray_menu.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tavrel_lib/tray/sync_busy.h"
#include "tavrel_lib/tray/tray_icon.h"
#include "tray_fixture.h"
#include "tvl_models/config.h"

namespace tavrel_lib::tray::menu {
namespace {

using shell::MenuItem;

// One line per element: depth, id, label, and flags; "---" for separators.
void render(const std::vector<MenuItem>& items, int depth, std::string& out) {
  for (const auto& item : items) {
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
    if (item.separator) {
      out += "---\n";
      continue;
    }
    out += item.id + " \"" + item.label + "\"";
    if (item.checked) out += *item.checked ? " [x]" : " [ ]";
    if (!item.enabled) out += " disabled";
    if (!item.accelerator.empty()) out += " <" + item.accelerator + ">";
    out += "\n";
    render(item.submenu, depth + 1, out);
  }
}

std::string render(const std::vector<MenuItem>& items) {
  std::string out;
  render(items, 0, out);
  return out;
}

// The stored text, marked, so a snapshot shows which setting it came from.
std::optional<std::string> marked(std::string_view stored) { return "[" + std::string(stored) + "]"; }

tvl_models::Config base_config() {
  auto c = tvl_models::Config::defaults();
  c.language = "en";
  c.account_type = "local";
  c.enable_shortcut = true;
  c.minimize = false;
  c.toggle_app_hotkey = "A";
  c.capture_hotkey = "C";
  c.tray_fullscreen_hotkey = "";
  c.tray_window_hotkey = "W";
  c.tray_scroll_hotkey = "";
  c.tray_gif_hotkey = "G";
  c.tray_delayed_screenshot_hotkey = "";
  c.toggle_clipboard_hotkey = "V";
  c.toggle_settings_hotkey = "S";
  c.toggle_search_hotkey = "F";
  c.toggle_main_window_hotkey = "H";
  return c;
}

const char* const kTop = R"menu(version "Tavrel v7.1.0" disabled
---
enable_shortcut "Enable Tavrel" [x] <[A]>
start_minimize "Start Minimized" [ ]
---
screenshot "Screenshot"
  screenshot_region "Region Capture" <[C]>
  screenshot_fullscreen "Fullscreen Capture"
  screenshot_window "Window Capture" <[W]>
  screenshot_scroll "Scroll Capture"
  screenshot_gif "GIF Recording" <[G]>
  ---
  screenshot_delay "Delayed Capture (3s)"
  ---
  screenshot_open_editor "Open Screenshot Editor"
)menu";

const char* const kRecordingIdle = R"menu(recording "Recording"
  recording_start "Start GIF recording..." <[G]>
  ---
  recording_open_editor "Open Recording Editor"
)menu";

const char* const kClipboardAndTools = R"menu(clipboard "Clipboard History"
  show_clipboard "Show History Window" <[V]>
  clear_clipboard "Clear History"
  ---
  pause_clipboard "Pause Listening" [ ]
dev_tools "Developer Tools"
  open_log_dir "Open Log Directory"
  open_data_dir "Open Data Directory"
  ---
  export_logs "Export Diagnostic Logs"
---
)menu";

const char* const kBottom = R"menu(feedback "Feedback..."
website "Official Website"
---
preferences "Preferences..." <[S]>
show_search "Open Search Window" <[F]>
show_main "Open Main Window" <[H]>
restart "Restart App"
quit "Quit" <CmdOrCtrl+Q>
)menu";

struct Snapshot {
  const char* name;
  std::function<void(tvl_models::Config&, MenuState&)> set;
  std::string expected;
};

TEST(TrayMenu, SnapshotsOfTheStatesTheUserMeets) {
  const std::string check = "check_update \"Check for Updates...\"\n";
  const std::string idle = std::string(kTop) + kRecordingIdle + kClipboardAndTools;
  const std::vector<Snapshot> cases = {
      {"no lane: no sync submenu and no second separator", [](auto&, auto&) {}, idle + check + kBottom},
      {"cloud lane without personal sync: no push",
       [](tvl_models::Config& c, MenuState&) { c.cloud_token = "t"; },
       idle + "sync \"Cloud Sync\"\n  sync_pull \"Download to this computer\"\n  ---\n  sync_full \"Sync now\"\n---\n" +
           check + kBottom},
      {"gist lane while a sync runs: actions disabled, submenu not",
       [](tvl_models::Config& c, MenuState& s) {
         c.account_type = "gitee";
         c.gitee_token = "t";
         s.sync_busy = true;
       },
       idle +
           "sync \"Cloud Sync\"\n  sync_push \"Upload to Cloud (Push)\" disabled\n"
           "  sync_pull \"Download from Cloud (Pull)\" disabled\n  ---\n  sync_full \"Full Sync (Push + Pull)\" disabled\n---\n" +
           check + kBottom},
      {"paused recording",
       [](tvl_models::Config&, MenuState& s) { s.recording = tray::RecordingStatus{true, true}; },
       std::string(kTop) +
           "recording \"Recording\"\n  recording_status \"GIF recording paused\" disabled\n"
           "  recording_toggle_pause \"Resume recording\"\n  recording_stop \"Stop and save recording\"\n"
           "  recording_cancel \"Cancel recording\"\n" +
           kClipboardAndTools + check + kBottom},
      {"running recording",
       [](tvl_models::Config&, MenuState& s) { s.recording = tray::RecordingStatus{true, false}; },
       std::string(kTop) +
           "recording \"Recording\"\n  recording_status \"GIF recording in progress...\" disabled\n"
           "  recording_toggle_pause \"Pause recording\"\n  recording_stop \"Stop and save recording\"\n"
           "  recording_cancel \"Cancel recording\"\n" +
           kClipboardAndTools + check + kBottom},
      {"quick folder blank, auto folder set",
       [](tvl_models::Config&, MenuState& s) {
         s.capture_save.quick_save = {.enabled = true, .dir = " \u3000\t"};
         s.capture_save.auto_save = {.enabled = true, .dir = "/no/such/folder"};
       },
       std::string(kTop) + "  ---\n  screenshot_open_auto_save_dir \"Open Auto Save Folder\"\n" + kRecordingIdle +
           kClipboardAndTools + check + kBottom},
      {"a build without capture, recording, website, feedback or update feed: their items say so, disabled, "
       "without keys",
       [](tvl_models::Config&, MenuState& s) {
         s.capture = {false, false, false, false, false};
         s.website = s.feedback = s.update_feed = false;
       },
       "version \"Tavrel v7.1.0\" disabled\n---\nenable_shortcut \"Enable Tavrel\" [x] <[A]>\n"
       "start_minimize \"Start Minimized\" [ ]\n---\nscreenshot \"Screenshot\"\n"
       "  screenshot_region \"Region Capture (not in this version yet)\" disabled\n"
       "  screenshot_fullscreen \"Fullscreen Capture (not in this version yet)\" disabled\n"
       "  screenshot_window \"Window Capture (not in this version yet)\" disabled\n"
       "  screenshot_scroll \"Scroll Capture (not in this version yet)\" disabled\n"
       "  screenshot_gif \"GIF Recording (not in this version yet)\" disabled\n  ---\n"
       "  screenshot_delay \"Delayed Capture (3s) (not in this version yet)\" disabled\n  ---\n"
       "  screenshot_open_editor \"Open Screenshot Editor (not in this version yet)\" disabled\n"
       "recording \"Recording\"\n  recording_start \"Start GIF recording... (not in this version yet)\" disabled\n"
       "  ---\n  recording_open_editor \"Open Recording Editor (not in this version yet)\" disabled\n" +
           std::string(kClipboardAndTools) + "check_update \"Check for Updates... (not in this version yet)\" disabled\n" +
           "feedback \"Feedback... (not in this version yet)\" disabled\n"
           "website \"Official Website (not in this version yet)\" disabled\n" +
           std::string(kBottom).substr(std::string(kBottom).find("---"))},
      {"capture without recording: the screenshots and their editor offered, a recording's editor not",
       [](tvl_models::Config&, MenuState& s) { s.capture = {true, true, false, false, true}; },
       [] {
         std::string t = std::string(kTop) +
                         "recording \"Recording\"\n  recording_start \"Start GIF recording... (not in this version yet)\" "
                         "disabled\n  ---\n  recording_open_editor \"Open Recording Editor (not in this version yet)\" "
                         "disabled\n" +
                         kClipboardAndTools + "check_update \"Check for Updates...\"\n" + kBottom;
         const auto swap = [&t](const std::string& from, const std::string& to) { t.replace(t.find(from), from.size(), to); };
         swap("\"GIF Recording\" <[G]>", "\"GIF Recording (not in this version yet)\" disabled");
         swap("\"Delayed Capture (3s)\"", "\"Delayed Capture (3s) (not in this version yet)\" disabled");
         return t;
       }()},
      {"folder named but switched off",
       [](tvl_models::Config&, MenuState& s) { s.capture_save.quick_save = {.enabled = false, .dir = "/tmp"}; },
       idle + check + kBottom},
      {"update found, not downloaded",
       [](tvl_models::Config&, MenuState& s) { s.update = tray::UpdateState{"7.2.0", false}; },
       idle + "check_update \"Install Update v7.2.0\"\n" + kBottom},
      {"update downloaded",
       [](tvl_models::Config&, MenuState& s) { s.update = tray::UpdateState{"7.2.0", true}; },
       idle + "install_update \"Install Update v7.2.0\"\n" + kBottom},
      {"listening paused and start minimised",
       [](tvl_models::Config& c, MenuState& s) {
         s.clipboard_enabled = false;
         c.minimize = true;
         c.enable_shortcut = false;
       },
       [] {
         std::string t = std::string(kTop) + kRecordingIdle + kClipboardAndTools +
                         "check_update \"Check for Updates...\"\n" + kBottom;
         const auto swap = [&t](const std::string& from, const std::string& to) { t.replace(t.find(from), from.size(), to); };
         swap("\"Enable Tavrel\" [x]", "\"Enable Tavrel\" [ ]");
         swap("\"Start Minimized\" [ ]", "\"Start Minimized\" [x]");
         swap("\"Pause Listening\" [ ]", "\"Pause Listening\" [x]");
         return t;
       }()},
  };
  for (const auto& c : cases) {
    auto config = base_config();
    MenuState state{.config = config, .clipboard_enabled = true, .version = "7.1.0", .accelerator = marked};
    c.set(config, state);
    EXPECT_EQ(render(build_tray_menu(state)), c.expected) << c.name;
  }
}

TEST(TrayMenu, LabelsFollowTheLanguageAndIdsAreUnique) {
  auto config = base_config();
  config.language = "ja";
  config.webdav_enabled = true;
  config.webdav_url = "https://dav.example";
  config.webdav_username = "u";
  config.webdav_password = "p";
  const MenuState state{.config = config, .version = "7.1.0"};
  const auto menu = build_tray_menu(state);
  std::vector<std::string> ids;
  std::function<void(const std::vector<MenuItem>&)> walk = [&](const std::vector<MenuItem>& items) {
    for (const auto& item : items) {
      if (!item.separator) ids.push_back(item.id);
      if (item.id == "sync") {
        EXPECT_EQ(item.label, "クラウド同期");
        EXPECT_EQ(item.submenu.back().label, "スマート同期");
      }
      if (item.id == "quit") {
        EXPECT_EQ(item.label, "終了");
      } else {
        // No accelerator converter: only "quit" shows one.
        EXPECT_EQ(item.accelerator, "") << item.id;
      }
      walk(item.submenu);
    }
  };
  walk(menu);
  auto sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(ids.size(), 34u);
}

class TrayIcon : public tray::testing::TrayFixture {};

TEST_F(TrayIcon, TheIconShowsTheStoredStateAndTheBusyTooltipWhileASyncRuns) {
  change_settings([](tvl_models::Config& c) {
    c.language = "en";
    c.cloud_token = "t";
  });
  ASSERT_TRUE(create_tray(app_, dir_.path() / "icon").has_value());
  const auto find = [this](std::string_view id) {
    for (const auto& top : tray().state().menu) {
      for (const auto& sub : top.submenu) {
        if (sub.id == id) return sub;
      }
      if (top.id == id) return top;
    }
    return MenuItem{};
  };
  EXPECT_EQ(find("sync_full").label, "Sync now");
  EXPECT_TRUE(find("sync_full").enabled);
  EXPECT_EQ(tray().state().tooltip, "");

  {
    const cloud_sync_busy::Bracket first(app_, "tray");
    EXPECT_FALSE(find("sync_full").enabled);
    EXPECT_TRUE(find("sync").enabled);
    EXPECT_EQ(tray().state().tooltip, "Syncing with cloud\u2026");
    {
      const cloud_sync_busy::Bracket second(app_, "auto");
    }
    // One run still goes on.
    EXPECT_FALSE(find("sync_full").enabled);
    EXPECT_EQ(tray().state().tooltip, "Syncing with cloud\u2026");
  }
  EXPECT_TRUE(find("sync_full").enabled);
  EXPECT_EQ(tray().state().tooltip, "");
  EXPECT_EQ(events(), (std::vector<std::string>{R"(cloud-sync-started {"source":"tray"})", R"(cloud-sync-started {"source":"auto"})",
                                                "cloud-sync-finished null", "cloud-sync-finished null"}));

  // A changed setting shows at the next refresh; the clipboard pause too.
  change_settings([](tvl_models::Config& c) { c.language = "ko"; });
  auto clip = db_->get_clipboard_config().value();
  clip.enabled = false;
  ASSERT_TRUE(db_->set_clipboard_config(clip).has_value());
  tray().about_to_open();
  EXPECT_EQ(find("quit").label, "종료");
  EXPECT_EQ(find("pause_clipboard").checked, std::optional<bool>(true));
}

// A setting the menu shows, switched elsewhere (the hot key, a page), shows
// in the menu as soon as the switch is announced, not only when the panel
// next opens it.
TEST_F(TrayIcon, TheTickFollowsASwitchAnnouncedElsewhere) {
  change_settings([](tvl_models::Config& c) { c.enable_shortcut = true; });
  ASSERT_TRUE(create_tray(app_, dir_.path() / "icon").has_value());
  const auto expansion_ticked = [this] {
    for (const auto& item : tray().state().menu) {
      if (item.id == "enable_shortcut") return item.checked;
    }
    return std::optional<bool>();
  };
  EXPECT_EQ(expansion_ticked(), std::optional<bool>(true));
  change_settings([](tvl_models::Config& c) { c.enable_shortcut = false; });
  app_.emit("config:changed", R"({"scope":"general","keys":["enableShortcut"]})");
  EXPECT_EQ(expansion_ticked(), std::optional<bool>(false));
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The panel shows the program's own PNG, written where it can read it; a
// second start writes it again over the first copy.
TEST_F(TrayIcon, TheProgramsOwnIconIsWrittenAndShown) {
  const auto folder = dir_.path() / "run" / "tray";
  for (int start = 0; start < 2; ++start) {
    ASSERT_TRUE(create_tray(app_, folder).has_value());
    const std::filesystem::path shown = tray().state().icon;
    EXPECT_EQ(shown, folder / "tavrel-tray.png");
    const std::string png = file_bytes(shown);
    EXPECT_EQ(png, std::string(tray::tray_icon_png()));
    // A 32×32 RGBA PNG, as the build embedded it.
    ASSERT_GE(png.size(), 26u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(12, 12), std::string("IHDR\0\0\0\x20\0\0\0\x20", 12));
    EXPECT_EQ(png[25], 6);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
  }
  EXPECT_TRUE(tray().state().visible);
}

// Without a folder for the icon the tray still appears, with the theme's.
TEST_F(TrayIcon, WithoutAFolderTheThemesIconIsShown) {
  {
    std::ofstream in_the_way(dir_.path() / "taken");
  }
  for (const auto& folder : {std::filesystem::path(), dir_.path() / "taken" / "tray"}) {
    ASSERT_TRUE(create_tray(app_, folder).has_value()) << folder;
    EXPECT_EQ(tray().state().icon, "tavrel") << folder;
    EXPECT_TRUE(tray().state().visible);
    EXPECT_FALSE(tray().state().menu.empty());
  }
  EXPECT_EQ(log_.count("[Tray] showing the theme's icon: cannot make " + (dir_.path() / "taken" / "tray").string()),
            1u);
}

}  // namespace
}  // namespace tavrel_lib::tray::menu
