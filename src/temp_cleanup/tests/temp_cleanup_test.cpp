#include "tavrel_lib/temp_cleanup/temp_cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>

#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::temp_cleanup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// A fixed "now" and files whose modification times are set relative to it.
class TempCleanupTest : public testing::Test {
 protected:
  static constexpr auto kNow = std::chrono::sys_days{std::chrono::year{2026} / 6 / 1} + 12h;

  TempCleanupTest() {
    fs::create_directories(temp());
    fs::create_directories(captures());
    fs::create_directories(shell_captures());
  }

  fs::path temp() const { return dir_ / "tmp"; }
  fs::path captures() const { return dir_ / "data" / "captures"; }
  fs::path shell_captures() const { return dir_ / "shell" / "captures"; }

  Cleaner cleaner() const {
    return Cleaner({temp(), {captures(), shell_captures()}},
                   [] { return std::chrono::time_point_cast<std::chrono::system_clock::duration>(kNow); });
  }

  // Creates a file (or folder) whose modification time is `age` before now.
  static void make(const fs::path& p, nanoseconds age, bool folder = false) {
    fs::create_directories(p.parent_path());
    if (folder) {
      fs::create_directories(p);
    } else {
      std::ofstream(p) << "x";
    }
    set_age(p, age);
  }
  static void set_age(const fs::path& p, nanoseconds age) {
    const auto t = std::chrono::duration_cast<nanoseconds>(kNow.time_since_epoch()) - age;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = t.count() / 1'000'000'000;
    times[0].tv_nsec = times[1].tv_nsec = t.count() % 1'000'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  tvl_testing::TempDir dir_;
};

TEST_F(TempCleanupTest, TemporaryDirectoryKeepsAllButOldPrefixedFiles) {
  const struct {
    const char* name;
    nanoseconds age;
    bool removed;
  } cases[] = {
      {"screenshot_", 25h, true},          // the bare prefix is a candidate
      {"screenshot_1.png", 23h, false},    // not old yet
      {"code_image.png", 48h, false},      // the prefix needs its underscore
      {"tavrel_run.txt", 48h, true},
      {"clipboard_paste_1_0.png", 48h, true},
      {"notes.txt", 480h, false},
  };
  for (const auto& c : cases) make(temp() / c.name, c.age);
  make(temp() / "sub" / "screenshot_old.png", 480h);  // no recursion into other folders

  EXPECT_EQ(cleaner().cleanup_app_temp_dir(), 3u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(temp() / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(temp() / "sub" / "screenshot_old.png"));
}

TEST_F(TempCleanupTest, PasteAndExportFoldersOfTheTemporaryDirectoryAreCleaned) {
  make(temp() / "clipboard-paste" / "clipboard_paste_1_0.png", 25h);
  make(temp() / "clipboard-paste" / "clipboard_paste_2_0.png", 1h);
  make(temp() / "clipboard-paste" / "mine.png", 480h);
  make(temp() / "snippet-clipboard-export" / "snippet_id_old" / "a.txt", 48h);
  set_age(temp() / "snippet-clipboard-export" / "snippet_id_old", 48h);
  // Re-exported today into an old folder: the fresh file keeps it.
  make(temp() / "snippet-clipboard-export" / "snippet_id_fresh" / "a.txt", 1h);
  set_age(temp() / "snippet-clipboard-export" / "snippet_id_fresh", 48h);

  EXPECT_EQ(cleaner().cleanup_app_temp_dir(), 2u);
  EXPECT_FALSE(fs::exists(temp() / "clipboard-paste" / "clipboard_paste_1_0.png"));
  EXPECT_TRUE(fs::exists(temp() / "clipboard-paste" / "clipboard_paste_2_0.png"));
  EXPECT_TRUE(fs::exists(temp() / "clipboard-paste" / "mine.png"));
  EXPECT_FALSE(fs::exists(temp() / "snippet-clipboard-export" / "snippet_id_old"));
  EXPECT_TRUE(fs::exists(temp() / "snippet-clipboard-export" / "snippet_id_fresh" / "a.txt"));
}

TEST_F(TempCleanupTest, AgeIsComparedToTheNanosecond) {
  make(captures() / "region_at_cutoff.png", 168h);
  make(captures() / "region_before_cutoff.png", 168h + 1ns);
  EXPECT_EQ(cleaner().cleanup_captures_dir(), 1u);
  EXPECT_TRUE(fs::exists(captures() / "region_at_cutoff.png"));
  EXPECT_FALSE(fs::exists(captures() / "region_before_cutoff.png"));
}

TEST_F(TempCleanupTest, CountLimitsKeepTheNewest) {
  for (int i = 0; i < 120; ++i) make(captures() / fmt::format("capture_{:03}.png", i), 1h + i * 1s);
  // 51 backgrounds, one of them old: the age step leaves 50, within the limit.
  for (int i = 0; i < 50; ++i) make(captures() / fmt::format("bg_{:02}.png", i), 1h);
  make(captures() / "bg_old.png", 200h);
  // bg_7.raw is a raw frame: one day's age limit, counted among raw frames.
  make(captures() / "bg_7.raw", 25h);
  for (int i = 0; i < 12; ++i) make(captures() / fmt::format("recording_{:02}.raw", i), 1h + i * 1s);

  EXPECT_EQ(cleaner().cleanup_captures_dir(), 20u + 1u + 1u + 2u);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(fs::exists(captures() / fmt::format("capture_{:03}.png", i)));
  for (int i = 100; i < 120; ++i) EXPECT_FALSE(fs::exists(captures() / fmt::format("capture_{:03}.png", i)));
  EXPECT_FALSE(fs::exists(captures() / "bg_old.png"));
  EXPECT_FALSE(fs::exists(captures() / "bg_7.raw"));
  EXPECT_FALSE(fs::exists(captures() / "recording_11.raw"));  // the two oldest raw frames
  EXPECT_FALSE(fs::exists(captures() / "recording_10.raw"));
  EXPECT_TRUE(fs::exists(captures() / "recording_09.raw"));
}

TEST_F(TempCleanupTest, OnlyMatchingFilesOfTheFolderItselfAreTouched) {
  make(captures() / "notes.txt", 4000h);
  make(captures() / "Screenshot 1.png", 4000h);
  make(captures() / "window_x", 4000h, true);
  make(captures() / "sub" / "window_1.png", 4000h);
  make(shell_captures() / "window_1.png", 4000h);  // the second folder is cleaned too
  EXPECT_EQ(cleaner().cleanup_captures_dir(), 1u);
  EXPECT_TRUE(fs::exists(captures() / "notes.txt"));
  EXPECT_TRUE(fs::exists(captures() / "Screenshot 1.png"));
  EXPECT_TRUE(fs::exists(captures() / "window_x"));
  EXPECT_TRUE(fs::exists(captures() / "sub" / "window_1.png"));
  EXPECT_FALSE(fs::exists(shell_captures() / "window_1.png"));
}

TEST_F(TempCleanupTest, FrameFoldersGoAtStartupButOnlyWhenOldOtherwise) {
  make(captures() / ".gif_frames_recent" / "0001.raw", 1h);
  set_age(captures() / ".gif_frames_recent", 1h);
  make(captures() / ".gif_frames_old", 192h, true);

  EXPECT_EQ(cleaner().cleanup_gif_frame_dirs(captures(), false), 1u);
  EXPECT_TRUE(fs::exists(captures() / ".gif_frames_recent"));
  EXPECT_FALSE(fs::exists(captures() / ".gif_frames_old"));

  cleaner().run_startup_cleanup();
  EXPECT_FALSE(fs::exists(captures() / ".gif_frames_recent"));
}

TEST_F(TempCleanupTest, MissingFoldersAreSkipped) {
  Cleaner missing({dir_ / "none", {dir_ / "none" / "captures"}},
                  [] { return std::chrono::system_clock::now(); });
  EXPECT_EQ(missing.cleanup_app_temp_dir(), 0u);
  EXPECT_EQ(missing.cleanup_captures_dir(), 0u);
}

}  // namespace
}  // namespace tavrel_lib::temp_cleanup
