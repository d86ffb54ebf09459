#include "app_paths_core/runtime_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tvl_testing/temp_dir.h"

namespace app_paths_core {
namespace {

class RuntimeDirTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  tvl_testing::TempDir dir_;
  std::optional<std::string> saved_;
};

TEST_F(RuntimeDirTest, CreatedPrivateUnderXdgRuntimeDir) {
  auto dir = ensure_user_runtime_dir("tavrel-test");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, dir_ / "tavrel-test");
  struct stat st{};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RuntimeDirTest, OpenFolderIsClosedAndSymlinkRefused) {
  std::filesystem::create_directory(dir_ / "open");
  ::chmod((dir_ / "open").c_str(), 0777);
  auto open = ensure_user_runtime_dir("open");
  ASSERT_TRUE(open.has_value());
  struct stat st{};
  ASSERT_EQ(::stat(open->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::filesystem::create_directory(dir_ / "target");
  std::filesystem::create_directory_symlink(dir_ / "target", dir_ / "link");
  auto link = ensure_user_runtime_dir("link");
  ASSERT_FALSE(link.has_value());
  EXPECT_NE(link.error().find("is not a directory"), std::string::npos);
}

TEST_F(RuntimeDirTest, RelativeXdgValueFallsBackToTmp) {
  ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  EXPECT_EQ(user_runtime_dir("tavrel"),
            std::filesystem::path("/tmp/tavrel-" + std::to_string(::getuid())));
}

}  // namespace
}  // namespace app_paths_core
