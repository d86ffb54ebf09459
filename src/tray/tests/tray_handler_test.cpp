// What the tray's items do, through the one dispatcher the menu clicks
// reach: the ids that do nothing, the clipboard items (clearing asks
// first), the check items, the capture actions through their slots, the
// save folders, the sync runs on each lane, and the one-line summary of a
// failure.
#include "tavrel_lib/tray/tray_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "tavrel_lib/tray/sync_busy.h"
#include "tray_fixture.h"
#include "tvl_testing/eventually.h"
#include "tvl_models/clipboard_item.h"
#include "tvl_sync/error_sentence.h"
#include "tvl_sync/report.h"
#include "tvl_testing/fake_lane.h"

namespace tavrel_lib::tray::handler {
namespace {

using ::testing::ElementsAre;
using tray::SyncDirection;

class TrayHandler : public tray::testing::TrayFixture {
 protected:
  // Settings that choose the WebDAV lane, in `language`.
  void use_webdav(std::string language) {
    change_settings([&](tvl_models::Config& c) {
      c.language = language;
      c.account_type = "local";
      c.webdav_enabled = true;
      c.webdav_url = "https://dav.example";
      c.webdav_username = "u";
      c.webdav_password = "p";
    });
  }
  // The tray's lanes: the one lane `id`, answering `script`.
  void use_lane(tvl_sync::SyncLane id, tvl_testing::FakeLane::Script script) {
    auto lanes = std::make_shared<const tvl_sync::Lanes>(
        tvl_sync::Lanes{std::make_shared<tvl_testing::FakeLane>(id, std::move(script))});
    slots().sync_lanes = [lanes] { return lanes; };
  }
  // The WebDAV lane, its runs answered as `answer` says for a direction,
  // and made a lane's run as the real lane makes it.
  using WebDavAnswer = std::function<std::expected<tvl_models::SyncActionResult, std::string>(SyncDirection)>;
  void use_webdav_runs(WebDavAnswer answer) {
    use_lane(tvl_sync::SyncLane::WebDav, [answer](const tvl_testing::FakeLane::Call& call) -> tvl_sync::LaneResult {
      const auto direction = call.what == "push" ? SyncDirection::Push
                             : call.what == "pull" ? SyncDirection::Pull
                                                   : SyncDirection::Full;
      auto result = answer(direction);
      if (!result) return std::unexpected(result.error());
      return tvl_sync::LaneRun{.report = tvl_sync::to_cloud_report(*result, call.source),
                               .replaced_library = result->success && result->action == "download"};
    });
  }
  std::size_t history_size() {
    return db_->get_clipboard_history(100, 0, std::nullopt, false).value().size();
  }
  void add_history(const std::string& text) {
    const auto item = tvl_models::ClipboardItem::make("item-" + text, tvl_models::ClipboardItemType::kText, text);
    ASSERT_TRUE(db_->insert_clipboard_item(item).has_value());
  }
};

TEST_F(TrayHandler, IdsTheTrayDoesNotKnowDoNothing) {
  const auto before = db_->get_config().value();
  for (const char* id : {"Quit", "quit ", "version", "recording_status", "", "enable_shortcut\n"}) {
    handle_tray_menu_event(app_, id);
  }
  EXPECT_EQ(db_->get_config().value(), before);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(tray_lines().empty());
}

TEST_F(TrayHandler, ClearingTheHistoryAsksFirstAndClearsOnlyAfterOk) {
  add_history("one");
  add_history("two");
  ASSERT_EQ(history_size(), 2u);

  dialogs().answer_next_confirm(false);
  handle_tray_menu_event(app_, "clear_clipboard");
  ASSERT_TRUE(logged("[Tray] Clearing clipboard history cancelled"));
  EXPECT_EQ(history_size(), 2u);

  dialogs().answer_next_confirm(true);
  handle_tray_menu_event(app_, "clear_clipboard");
  ASSERT_TRUE(eventually([&] { return history_size() == 0; }));
  EXPECT_EQ(dialogs().confirms_asked().size(), 2u);
  EXPECT_THAT(dialogs().confirms_asked().front(), ::testing::StartsWith("Clear History: "));
}

// Each question that guards a step that cannot be undone is asked in the
// user's language, under the item's own label.
TEST_F(TrayHandler, TheQuestionsAreAskedInTheUsersLanguage) {
  use_webdav("ja");
  use_webdav_runs([](SyncDirection) -> std::expected<tvl_models::SyncActionResult, std::string> {
    return std::unexpected("not asked for");
  });
  dialogs().answer_next_confirm(false);
  handle_tray_menu_event(app_, "clear_clipboard");
  ASSERT_TRUE(logged("[Tray] Clearing clipboard history cancelled"));
  dialogs().answer_next_confirm(false);
  run_sync(app_, db_, SyncDirection::Pull);
  dialogs().answer_next_confirm(false);
  run_sync(app_, db_, SyncDirection::Push);
  EXPECT_THAT(dialogs().confirms_asked(),
              ElementsAre("履歴をクリア: クリップボード履歴のすべての項目を削除しますか？この操作は元に戻せません。",
                          "WebDAV からダウンロード: このパソコンのスニペットライブラリを WebDAV のバックアップで置き換えますか？"
                          "置き換える前にローカルのバックアップを保存します。",
                          "WebDAV にアップロード: WebDAV のバックアップをこのパソコンのスニペットライブラリで置き換えますか？"));
  EXPECT_TRUE(events().empty());
}

TEST_F(TrayHandler, PausingTheHistoryTogglesAndAnnouncesTheNewValue) {
  handle_tray_menu_event(app_, "pause_clipboard");
  EXPECT_FALSE(db_->get_clipboard_config().value().enabled);
  handle_tray_menu_event(app_, "pause_clipboard");
  EXPECT_TRUE(db_->get_clipboard_config().value().enabled);
  EXPECT_THAT(events(), ElementsAre("clipboard-config-changed false", "clipboard-config-changed true"));
  EXPECT_THAT(tray_lines(), ElementsAre("[Tray] Clipboard listening paused", "[Tray] Clipboard listening resumed"));
}

TEST_F(TrayHandler, CheckItemsToggleTheirSettingAndExpansionIsAnnounced) {
  change_settings([](tvl_models::Config& c) {
    c.enable_shortcut = true;
    c.minimize = false;
  });
  handle_tray_menu_event(app_, "enable_shortcut");
  handle_tray_menu_event(app_, "start_minimize");
  const auto config = db_->get_config().value();
  EXPECT_FALSE(config.enable_shortcut);
  EXPECT_TRUE(config.minimize);
  EXPECT_THAT(events(), ElementsAre(R"(config:changed {"scope":"general","keys":["enableShortcut"]})"));
  // The menu's tick follows at once.
  for (const auto& item : tray().state().menu) {
    if (item.id == "enable_shortcut") {
      EXPECT_EQ(item.checked, std::optional<bool>(false));
    }
  }
}

TEST_F(TrayHandler, AddressesThisBuildLacksAreSaidToTheUserInTheirLanguage) {
  change_settings([](tvl_models::Config& c) { c.language = "zh_CN"; });
  handle_tray_menu_event(app_, "website");
  handle_tray_menu_event(app_, "feedback");
  EXPECT_TRUE(told("此版本的 Tavrel 没有可打开的网站地址。"));
  EXPECT_TRUE(told("此版本的 Tavrel 无法发送反馈：构建时未配置反馈服务。"));
}

TEST_F(TrayHandler, CaptureItemsGoThroughTheirSlotsOrSayTheyAreNotAvailable) {
  handle_tray_menu_event(app_, "screenshot_region");
  handle_tray_menu_event(app_, "screenshot_gif");
  EXPECT_THAT(tray_lines(), ElementsAre("[Tray] Starting region screenshot", "[Tray] tray-start-region not available yet",
                                        "[Tray] Starting GIF recording from tray", "[Tray] GIF recording not available yet"));
  // The user who clicked is told, in words of their own, not only the log.
  EXPECT_TRUE(told("Screen capture is not available in this version of Tavrel yet."));
  EXPECT_TRUE(told("Screen recording is not available in this version of Tavrel yet."));

  std::mutex mutex;
  std::vector<std::string> started;
  bool pending_gif = false;
  slots().start_capture = [&](shell::App&, std::optional<bool> skip) -> std::expected<void, std::string> {
    std::lock_guard lock(mutex);
    started.push_back(skip ? (*skip ? "skip" : "keep") : "absent");
    if (started.size() == 3) return std::unexpected(std::string("no monitor"));
    return {};
  };
  slots().set_pending_gif_open = [&](bool on) {
    std::lock_guard lock(mutex);
    pending_gif = on;
  };
  for (const char* mode : {"tray-start-scroll", "tray-start-window"}) app_.page_listens("capture", mode);
  handle_tray_menu_event(app_, "screenshot_scroll");
  ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
  handle_tray_menu_event(app_, "screenshot_window");
  ASSERT_TRUE(eventually([&] { return events().size() == 2; }));
  handle_tray_menu_event(app_, "recording_start");  // the third start fails
  ASSERT_TRUE(logged("[Tray] start_capture for GIF failed: no monitor"));
  EXPECT_THAT(events(), ElementsAre("tray-start-scroll null", "tray-start-window null"));
  std::lock_guard lock(mutex);
  EXPECT_THAT(started, ElementsAre("skip", "absent", "absent"));
  EXPECT_FALSE(pending_gif);
}

// The overlay a first capture makes is still loading its page when the
// start returns: the scrolling mode reaches it once it listens.
TEST_F(TrayHandler, TheModeWaitsForTheOverlaysPageToListen) {
  std::atomic<bool> started{false};
  slots().start_capture = [&](shell::App&, std::optional<bool>) -> std::expected<void, std::string> {
    started = true;
    return {};
  };
  handle_tray_menu_event(app_, "screenshot_scroll");
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(events().empty()) << "sent to a page that does not listen yet, it would be lost";
  app_.page_listens("capture", "tray-start-scroll");
  ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
  EXPECT_THAT(events(), ElementsAre("tray-start-scroll null"));
}

TEST_F(TrayHandler, AFullScreenCaptureWhoseEditorCannotOpenKeepsItsFile) {
  const auto shot = dir_ / "capture.png";
  std::ofstream(shot) << "png";
  slots().capture_fullscreen = [&](shell::App&) -> std::expected<tray::CapturedFile, std::string> {
    return tray::CapturedFile{shot.string(), 10, 20};
  };
  slots().open_editor_for = [](shell::App&, const tray::CapturedFile&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no editor"));
  };
  handle_tray_menu_event(app_, "screenshot_fullscreen");
  ASSERT_TRUE(logged("[Tray] Failed to create editor window: no editor"));
  // The picture stays where the capture wrote it (the task's last step
  // was the log line; half a second for anything after it).
  EXPECT_FALSE(tvl_testing::eventually([&] { return !std::filesystem::exists(shot); }, std::chrono::milliseconds(500)));
}

TEST_F(TrayHandler, RecordingControlsAlwaysReachTheCaptureWindow) {
  for (const char* id : {"recording_stop", "recording_cancel", "recording_toggle_pause"}) handle_tray_menu_event(app_, id);
  EXPECT_THAT(events(), ElementsAre("tray-recording-stop@capture null", "tray-recording-cancel@capture null",
                                    "tray-recording-toggle-pause@capture null"));
}

TEST_F(TrayHandler, SaveFolders) {
  const auto folder = dir_ / "shots";
  std::filesystem::create_directories(folder);
  const auto file = dir_ / "a-file";
  std::ofstream(file) << "x";
  struct Case {
    std::string quick_dir;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {" \t ", {}},
      {"  " + folder.string() + " ", {"[Tray] Opening quick save folder: " + folder.string()}},
      {file.string(), {"[Tray] quick save folder missing or not a directory: " + file.string()}},
      {"/no/such/folder", {"[Tray] quick save folder missing or not a directory: /no/such/folder"}},
  };
  for (const auto& c : cases) {
    auto capture = db_->get_capture_config().value();
    capture.save.quick_save.dir = c.quick_dir;
    ASSERT_TRUE(db_->set_capture_config(capture).has_value());
    const auto before = tray_lines().size();
    handle_tray_menu_event(app_, "screenshot_open_quick_save_dir");
    const auto lines = tray_lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()), c.lines) << c.quick_dir;
  }
}

TEST_F(TrayHandler, OneLineSummary) {
  const std::string two_hundred(200, 'x');
  const std::string japanese = [] {
    std::string s;
    for (int i = 0; i < 150; ++i) s += "日";
    return s;
  }();
  std::string long_japanese;
  for (int i = 0; i < 201; ++i) long_japanese += "日";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" \r\n \n", "Unknown error"},
      {"a\r\nb", "a  b"},
      {two_hundred, two_hundred},
      {two_hundred + "y", two_hundred + "..."},
      {japanese, japanese},
      {long_japanese, long_japanese.substr(0, 600) + "..."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(one_line_summary(in, 200), out) << in;
}

TEST_F(TrayHandler, ASyncErrorIsNotifiedAsASentenceNeverAsTheServersPage) {
  const std::string page = "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head><title>507</title></head></html>";
  const struct {
    SyncLane lane;
    std::string message;
    std::string sentence;
  } cases[] = {
      {SyncLane::WebDav, "HTTP error: Failed to connect to 127.0.0.1 port 18237 after 0 ms: Couldn't connect to server",
       "The WebDAV server is not reachable."},
      {SyncLane::WebDav, "WebDAV error: 507 - " + page, "The server's disk is full."},
      {SyncLane::WebDav, "WebDAV error: 403 - " + page, "The WebDAV server answered 403 Forbidden."},
      {SyncLane::Cloud, "API error 503 None: <html><body>down</body></html>", "The cloud service answered 503 Service Unavailable."},
      {SyncLane::Cloud, "API error 404 None", "The cloud service answered 404 Not Found."},
      {SyncLane::Gist, "API error: 504 - upstream timed out", "The code host answered 504 Gateway Timeout."},
      {SyncLane::Gist, "API error: 599 - x", "The code host answered 599."},
      {SyncLane::WebDav, "WebDAV error: 401 - <html>", "The WebDAV server did not accept the sign-in (401 Unauthorized)."},
      {SyncLane::Gist, "Authentication failed", "The code host did not accept the sign-in."},
      {SyncLane::WebDav, "Backup checksum mismatch", "Backup checksum mismatch"},
      {SyncLane::None, "Upload refused: <html><body>no</body></html>", "Upload refused"},
      {SyncLane::None, "<HTML>oops</HTML>", "The server gave an answer the program could not read."},
      {SyncLane::WebDav, "first line\nsecond line", "first line"},
  };
  for (const auto& c : cases) EXPECT_EQ(tvl_sync::error_sentence(c.message, c.lane), c.sentence) << c.message;

  // What the person sees of a tray run that fails so.
  use_webdav("en");
  use_webdav_runs([&](SyncDirection) -> std::expected<tvl_models::SyncActionResult, std::string> {
    return std::unexpected("WebDAV error: 507 - " + page);
  });
  run_sync(app_, db_, SyncDirection::Full);
  bool said = false;
  for (const auto& line : log_.lines()) {
    if (line.find("[Shell] notification:") == std::string::npos) continue;
    EXPECT_EQ(line.find("DOCTYPE"), std::string::npos) << line;
    said = said || line.ends_with("The server's disk is full.");
  }
  EXPECT_TRUE(said);
}

TEST_F(TrayHandler, SyncWithoutABackEndReportsAndNotifiesInsideTheBusyBracket) {
  change_settings([](tvl_models::Config& c) { c.language = "en"; c.account_type = "local"; });
  run_sync(app_, db_, SyncDirection::Full);
  const std::string text =
      "No sync backend configured. Sign in to TVL Cloud or set up GitHub/Gitee/GitLab or WebDAV in Settings > Account first.";
  EXPECT_THAT(events(), ElementsAre(R"(cloud-sync-started {"source":"tray"})",
                                    R"(auto-sync-error {"message":")" + text + R"(","source":"tray"})",
                                    "cloud-sync-finished null"));
  EXPECT_THAT(tray_lines(), ElementsAre("[Tray] " + text));
  EXPECT_EQ(cloud_sync_busy::depth().load(), 0u);
}

TEST_F(TrayHandler, WebDavRunsAskBeforeReplacingAndReportConflicts) {
  use_webdav("en");
  std::vector<SyncDirection> ran;
  use_webdav_runs([&](SyncDirection d) -> std::expected<tvl_models::SyncActionResult, std::string> {
    ran.push_back(d);
    if (d == SyncDirection::Full) return tvl_models::SyncActionResult{.success = true, .action = "conflict", .message = "Sync conflict detected - please choose resolution", .timestamp = 5};
    return tvl_models::SyncActionResult{.success = true, .action = "download", .message = "Backup restored successfully", .timestamp = 6};
  });
  // A declined download replaces nothing and opens no bracket.
  dialogs().answer_next_confirm(false);
  run_sync(app_, db_, SyncDirection::Pull);
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(events().empty());

  dialogs().answer_next_confirm(true);
  run_sync(app_, db_, SyncDirection::Pull);
  ASSERT_THAT(ran, ElementsAre(SyncDirection::Pull));
  EXPECT_THAT(events(), ElementsAre(R"(cloud-sync-started {"source":"tray"})", "clipboard:history-restored null",
                                    R"(auto-sync-completed {"success":true,"action":"pull","message":"Backup restored successfully","stats":{"created":0,"updated":1,"deleted":0,"failed":0},"changes":[],"failures":[],"timestamp":6,"source":"tray"})",
                                    "cloud-sync-finished null"));

  // The full sync is not destructive: no question; its conflict is both a
  // failure and a finished run.
  const auto asked = dialogs().confirms_asked().size();
  run_sync(app_, db_, SyncDirection::Full);
  EXPECT_EQ(dialogs().confirms_asked().size(), asked);
  const auto all = events();
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[5], R"(auto-sync-error {"message":"WebDAV sync conflict detected. Open Settings > Account to resolve.","source":"tray"})");
  EXPECT_THAT(all[6], ::testing::HasSubstr(R"("action":"conflict")"));
}

TEST_F(TrayHandler, GistReportsCarryTheTraySource) {
  change_settings([](tvl_models::Config& c) {
    c.account_type = "github";
    c.github_token = "t";
  });
  use_lane(tvl_sync::SyncLane::Gist, [](const tvl_testing::FakeLane::Call&) -> tvl_sync::LaneResult {
    tvl_models::CloudSyncReport report;
    report.success = true;
    report.action = "push";
    report.source = "elsewhere";
    return tvl_sync::LaneRun{.report = report};
  });
  run_sync(app_, db_, SyncDirection::Push);
  ASSERT_EQ(events().size(), 3u);
  EXPECT_THAT(events()[1], ::testing::HasSubstr(R"("source":"tray")"));
}

}  // namespace
}  // namespace tavrel_lib::tray::handler
