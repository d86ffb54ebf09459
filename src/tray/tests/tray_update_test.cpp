// The tray's update item against a signed feed on 127.0.0.1: progress at
// each quarter, none without a length, a bad signature notified, a run
// refused while one runs, a declined confirmation that installs nothing,
// and the pending update the menu reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "release_feed.h"
#include "tavrel_lib/tray/tray_handler.h"
#include "tavrel_lib/tray/update_state.h"
#include "tray_fixture.h"
#include "tvl_testing/files.h"

namespace tavrel_lib::tray::handler {
namespace {

using ::testing::ElementsAre;

class TrayUpdate : public updater::testing_feed::ReleaseFeed {
 protected:
  TrayUpdate() : app_(shell::make_headless_backend(), runtime_) {
    tray::clear_update_state();
    auto& slots = *tray::slots_of(app_);
    slots.make_updater = [this] { return std::make_unique<updater::Updater>(config_); };
    slots.restart = [this](shell::App&) { ++restarts_; };
  }
  ~TrayUpdate() override { runtime_.shutdown(); }

  shell::HeadlessDialogs& dialogs() { return dynamic_cast<shell::HeadlessDialogs&>(app_.dialogs()); }
  std::vector<std::string> lines(std::string_view prefix = "[Tray]") const {
    std::vector<std::string> kept;
    for (const auto& line : log_.lines()) {
      const auto at = line.find(prefix);
      if (at != std::string::npos) kept.push_back(line.substr(at));
    }
    return kept;
  }
  std::vector<std::string> progress_lines() const { return lines("[Tray] Download progress"); }

  tvl_testing::LogCapture log_;
  tvl_runtime::Runtime runtime_;
  shell::App app_;
  std::atomic<int> restarts_{0};
};

TEST_F(TrayUpdate, AConfirmedUpdateLogsEachQuarterOnceInstallsAndRestarts) {
  dialogs().answer_next_confirm(true);
  run_update(app_, "en", false);
  EXPECT_THAT(progress_lines(), ElementsAre("[Tray] Download progress: 25%", "[Tray] Download progress: 50%",
                                            "[Tray] Download progress: 75%", "[Tray] Download progress: 100%"));
  EXPECT_EQ(tvl_testing::read_file(config_.install_path), package_);
  EXPECT_EQ(restarts_.load(), 1);
  EXPECT_EQ(tray::get_update_state(), std::nullopt);
}

TEST_F(TrayUpdate, APackageWithoutALengthLogsNoProgressAndStillInstalls) {
  release("7.2.0", key_.sign(package_), "/pkg-unannounced");
  dialogs().answer_next_confirm(true);
  run_update(app_, "en", false);
  EXPECT_TRUE(progress_lines().empty());
  EXPECT_EQ(tvl_testing::read_file(config_.install_path), package_);
}

TEST_F(TrayUpdate, ABadSignatureIsReportedAndKeepsTheDownloadedUpdatePending) {
  release("7.2.0", key_.sign("another package"), "/pkg");
  dialogs().answer_next_confirm(true);
  run_update(app_, "en", false);
  EXPECT_EQ(tvl_testing::read_file(config_.install_path), "old program");
  EXPECT_EQ(restarts_.load(), 0);
  EXPECT_EQ(tray::get_update_state(), (tray::UpdateState{"7.2.0", true}));
  const auto all = lines();
  ASSERT_FALSE(all.empty());
  EXPECT_THAT(all.back(), ::testing::StartsWith("[Tray] Update install failed: "));
}

TEST_F(TrayUpdate, ADeclinedConfirmationInstallsNothing) {
  dialogs().answer_next_confirm(false);
  run_update(app_, "en", false);
  EXPECT_EQ(tvl_testing::read_file(config_.install_path), "old program");
  EXPECT_EQ(restarts_.load(), 0);
  EXPECT_EQ(tray::get_update_state(), (tray::UpdateState{"7.2.0", false}));
  EXPECT_THAT(dialogs().confirms_asked(), ElementsAre(::testing::HasSubstr("v7.2.0")));
}

TEST_F(TrayUpdate, TheQuestionIsAskedInTheUsersLanguageWithTheVersion) {
  dialogs().answer_next_confirm(false);
  run_update(app_, "ko", true);
  EXPECT_EQ(restarts_.load(), 0);
  EXPECT_THAT(dialogs().confirms_asked(),
              ElementsAre("Tavrel: Tavrel v7.2.0을(를) 설치하고 지금 다시 시작할까요? "
                          "열려 있는 창의 저장하지 않은 작업은 사라집니다."));
}

TEST_F(TrayUpdate, NothingNewerEmptiesTheSlot) {
  tray::set_update_available("7.2.0");
  config_.endpoints = {server_.url("/none")};
  run_update(app_, "en", false);
  EXPECT_EQ(tray::get_update_state(), std::nullopt);
  EXPECT_THAT(lines(), ElementsAre("[Tray] Already up to date"));
  EXPECT_TRUE(dialogs().confirms_asked().empty());
}

// The user clicked and waits for an answer: a build without a feed says no
// check can be made here, a feed that cannot be reached says what stopped
// the check, each in the user's language.
TEST_F(TrayUpdate, ACheckThatCannotBeMadeIsSaidToTheUser) {
  config_.endpoints.clear();
  run_update(app_, "en", false);
  EXPECT_THAT(lines("[Shell] notification"),
              ElementsAre("[Shell] notification: Tavrel: Updating from within Tavrel is not available in this version: "
                          "it was built without an update feed. Update it the way you installed it."));
  config_.endpoints = {server_.url("/gone")};
  run_update(app_, "ja", false);
  const auto told = lines("[Shell] notification");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_THAT(told.back(), ::testing::StartsWith("[Shell] notification: Tavrel: アップデートを確認できませんでした: "));
  EXPECT_TRUE(dialogs().confirms_asked().empty());
}

TEST_F(TrayUpdate, ASecondRunIsRefusedWhileOneRuns) {
  // The first run is held before it reaches the feed until the second
  // click has been refused.
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  tray::slots_of(app_)->make_updater = [this, opened] {
    opened.wait();
    return std::make_unique<updater::Updater>(config_);
  };
  ASSERT_TRUE(handle_update(app_, false));
  EXPECT_FALSE(handle_update(app_, true));
  EXPECT_THAT(lines(), ::testing::Contains("[Tray] An update run is already in progress"));
  gate.set_value();
  // Unscripted, the question is declined: the run ends, installs nothing,
  // and a later click starts a run again.
  bool again = false;
  for (int i = 0; i < 500 && !again; ++i) {
    again = handle_update(app_, true);
    if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(again);
  EXPECT_EQ(tvl_testing::read_file(config_.install_path), "old program");
}

TEST(UpdateState, WritersAndCopies) {
  tray::clear_update_state();
  tray::set_update_downloaded();
  EXPECT_EQ(tray::get_update_state(), std::nullopt);
  tray::set_update_available("1.0");
  tray::set_update_downloaded();
  tray::set_update_available("2.0");
  auto copy = tray::get_update_state();
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, (tray::UpdateState{"2.0", false}));
  copy->version = "changed";
  EXPECT_EQ(tray::get_update_state()->version, "2.0");
  tray::clear_update_state();
}

}  // namespace
}  // namespace tavrel_lib::tray::handler
