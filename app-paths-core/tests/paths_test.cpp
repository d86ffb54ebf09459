#include "app_paths_core/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "tvl_testing/scoped_env.h"
#include "tvl_testing/temp_dir.h"

namespace app_paths_core {
namespace {

namespace fs = std::filesystem;

using tvl_testing::ScopedEnv;

TEST(Paths, XdgDataHomeDecidesEveryDataPath) {
  tvl_testing::TempDir dir;
  ScopedEnv env;
  env.set("XDG_DATA_HOME", (dir / "data").c_str());
  const AppPathsConfig config;
  EXPECT_EQ(get_app_data_dir(config), dir / "data" / "com.tavrel");
  EXPECT_EQ(get_local_dir(config), dir / "data" / "com.tavrel");
  EXPECT_EQ(get_shell_app_data_dir(config), dir / "data" / "com.tavrel.pro");
  EXPECT_EQ(get_db_dir(config), dir / "data" / "com.tavrel" / "db");
  EXPECT_EQ(get_log_dir(config), dir / "data" / "com.tavrel" / "logs");

  const PathInfo info = get_path_info(config);
  EXPECT_EQ(info.db_path, (dir / "data" / "com.tavrel" / "db").string());
  EXPECT_EQ(info.system_data_dir, (dir / "data").string());
  EXPECT_EQ(info.os, "linux");
  // Looking paths up creates nothing.
  EXPECT_FALSE(fs::exists(dir / "data"));
}

TEST(Paths, HomeFallbackAndRelativeXdgValueIgnored) {
  ScopedEnv env;
  env.set("XDG_DATA_HOME", "relative");
  env.set("HOME", "/home/someone");
  EXPECT_EQ(system_data_dir(), fs::path("/home/someone/.local/share"));
}

// The cache folder: the XDG folder when absolute, else the home's.
TEST(Paths, CacheFolderFollowsXdgThenHomeThenWorkingDirectory) {
  ScopedEnv env;
  env.set("XDG_CACHE_HOME", "/var/cache/someone");
  env.set("HOME", "/home/someone");
  EXPECT_EQ(get_cache_dir({}), fs::path("/var/cache/someone/com.tavrel"));
  env.set("XDG_CACHE_HOME", "relative");
  EXPECT_EQ(get_cache_dir({}), fs::path("/home/someone/.cache/com.tavrel"));
}

TEST(Paths, NonUtf8BytesAreShownAsReplacementCharacters) {
  ScopedEnv env;
  env.set("XDG_DATA_HOME", "/tmp/caf\xe9/\xc3\xa9t\xc3\xa9");
  const PathInfo info = get_path_info(AppPathsConfig{});
  EXPECT_EQ(info.system_data_dir, "/tmp/caf\xef\xbf\xbd/\xc3\xa9t\xc3\xa9");
}

class TempDirTest : public testing::Test {
 protected:
  void SetUp() override { env_.set("XDG_RUNTIME_DIR", dir_.path().c_str()); }
  tvl_testing::TempDir dir_;
  ScopedEnv env_;
};

TEST_F(TempDirTest, CreatedPrivateUnderXdgRuntimeDir) {
  auto dir = ensure_app_temp_dir(AppPathsConfig{});
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, dir_ / "tavrel");
  struct stat st{};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TempDirTest, OpenFolderIsClosedAndSymlinkRefused) {
  fs::create_directory(dir_ / "tavrel");
  ::chmod((dir_ / "tavrel").c_str(), 0777);
  auto open = ensure_app_temp_dir(AppPathsConfig{});
  ASSERT_TRUE(open.has_value());
  struct stat st{};
  ASSERT_EQ(::stat(open->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::create_directory(dir_ / "target");
  fs::create_directory_symlink(dir_ / "target", dir_ / "link");
  auto link = ensure_app_temp_dir(AppPathsConfig{.app_name = "link"});
  ASSERT_FALSE(link.has_value());
  EXPECT_NE(link.error().find("is not a directory"), std::string::npos);
}

TEST_F(TempDirTest, WithoutXdgRuntimeDirItIsPerUserUnderTmp) {
  env_.set("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(get_app_temp_dir(AppPathsConfig{}),
            fs::path("/tmp/tavrel-" + std::to_string(::getuid())));
}

}  // namespace
}  // namespace app_paths_core
