#include "orvane_utils/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace orvane_utils::private_files {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs `step` in a forked child under `umask`: the umask is process-wide,
// and the test runner's own must stay as it is. True when the step succeeded.
bool succeeds_under_umask(mode_t umask, const std::function<bool()>& step) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::umask(umask);
    ::_exit(step() ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

class PrivateFiles : public testing::Test {
 protected:
  tvl_testing::TempDir dir_;
};

TEST_F(PrivateFiles, NewFoldersAndFilesGetTheirModeWhateverTheUmask) {
  // 0277 would leave a folder its owner cannot write.
  for (const mode_t umask : {mode_t{0000}, mode_t{0022}, mode_t{0277}}) {
    SCOPED_TRACE(umask);
    const auto root = dir_ / ("umask-" + std::to_string(umask));
    ASSERT_TRUE(succeeds_under_umask(umask, [&] {
      return create_private_dirs(root / "a" / "b/").has_value() &&
             ensure_private_file(root / "logs" / "app.log").has_value() &&
             ensure_file_mode(root / "a" / "entry.desktop", 0644).has_value();
    }));
    const struct {
      fs::path path;
      mode_t mode;
    } cases[] = {{root, 0700},
                 {root / "a", 0700},
                 {root / "a/b", 0700},
                 {root / "logs", 0700},
                 {root / "logs/app.log", 0600},
                 {root / "a/entry.desktop", 0644}};
    for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.mode) << c.path;
  }
}

TEST_F(PrivateFiles, ExistingFoldersAreNarrowedOnlyWhenAskedAndNeverWidened) {
  const struct {
    mode_t before;
    bool ensure;  // ensure_private_dir rather than create_private_dirs
    mode_t after;
  } cases[] = {
      {0755, false, 0755}, {0777, false, 0777}, {0755, true, 0700},
      {0777, true, 0700},  {0555, true, 0500},  {0700, true, 0700},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto folder = dir_ / std::to_string(n++);
    fs::create_directories(folder / "kept");
    fs::permissions(folder, fs::perms(c.before));
    const auto done = c.ensure ? ensure_private_dir(folder) : create_private_dirs(folder / "new");
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(mode_of(folder), c.after) << std::oct << c.before << " ensure " << c.ensure;
    EXPECT_TRUE(fs::exists(folder / "kept"));
    fs::permissions(folder, fs::perms::owner_all);
  }
}

TEST_F(PrivateFiles, AnExistingFileKeepsItsTextAndTakesTheMode) {
  const auto file = dir_ / "app.log";
  std::ofstream(file) << "earlier lines\n";
  fs::permissions(file, fs::perms(0666));
  ASSERT_TRUE(ensure_private_file(file).has_value());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(tvl_testing::read_file(file), "earlier lines\n");
}

TEST_F(PrivateFiles, AFileInTheWayOfAFolderIsAnError) {
  std::ofstream(dir_ / "plain") << "x";
  const auto made = create_private_dirs(dir_ / "plain" / "logs");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), (dir_ / "plain").string() + " is not a folder");
  EXPECT_FALSE(ensure_private_file(dir_ / "plain" / "app.log").has_value());
}

}  // namespace
}  // namespace orvane_utils::private_files
