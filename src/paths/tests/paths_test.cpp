// The folders the program makes for itself: the store's folder and the data
// folder above it belong to the user alone, also when an earlier start (or
// a loose umask) left them open to others; a folder that cannot be made is
// logged and its path still answered, so that the store's open says why.
#include "tavrel_lib/paths/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::paths {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class PathsTest : public testing::Test {
 protected:
  PathsTest() {
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_.path() / "run").c_str(), 1);
  }
  ~PathsTest() override {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  fs::path data() const { return dir_.path() / "data/com.tavrel"; }

  tvl_testing::TempDir dir_;
  tvl_testing::LogCapture log_;
};

TEST_F(PathsTest, TheStoresFolderIsMadeForTheUserAloneAndLoggedQuoted) {
  const std::string path = paths::get_db_path();
  EXPECT_EQ(path, (data() / "db").string());
  EXPECT_EQ(mode_of(data() / "db"), 0700u);
  EXPECT_EQ(mode_of(data()), 0700u);
  EXPECT_TRUE(log_.contains("[Paths] Database path: \"" + path + "\""));
  EXPECT_FALSE(log_.contains("Failed to create"));
}

TEST_F(PathsTest, FoldersLeftOpenByAnEarlierStartAreNarrowedAndKeepTheirFiles) {
  fs::create_directories(data() / "db");
  ASSERT_EQ(::chmod(data().c_str(), 0777), 0);
  ASSERT_EQ(::chmod((data() / "db").c_str(), 0755), 0);
  std::ofstream(data() / "db/data.mdb") << "stored";

  EXPECT_EQ(paths::get_db_path(), (data() / "db").string());
  EXPECT_EQ(mode_of(data()), 0700u);
  EXPECT_EQ(mode_of(data() / "db"), 0700u);
  std::ifstream kept(data() / "db/data.mdb");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "stored");
}

TEST_F(PathsTest, AFolderThatCannotBeMadeIsLoggedAndItsPathStillAnswered) {
  // A file where the data folder should be.
  fs::create_directories(data().parent_path());
  std::ofstream(data()) << "not a folder";

  EXPECT_EQ(paths::get_db_path(), (data() / "db").string());
  EXPECT_TRUE(log_.contains("[Paths] Failed to create database directory: "));
  EXPECT_TRUE(fs::is_regular_file(data()));
}

TEST_F(PathsTest, TheTemporaryFolderIsTheProgramsRuntimeFolderAndNotMadeHere) {
  EXPECT_EQ(paths::get_app_temp_dir(), dir_.path() / "run/tavrel");
  EXPECT_FALSE(fs::exists(dir_.path() / "run"));
}

}  // namespace
}  // namespace tavrel_lib::paths
