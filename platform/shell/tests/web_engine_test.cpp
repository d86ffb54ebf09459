#include "shell/web_engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tvl_testing/temp_dir.h"

namespace shell {
namespace {

// What a machine's /dev/dri may hold, and whether the web views may draw on
// the GPU there: a render node or a card does, other entries do not.
TEST(GpuDevice, OnlyARenderNodeOrACardCounts) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    bool gpu;
  };
  const std::vector<Case> cases = {
      {"no graphics devices at all", {}, false},
      {"only the folders of device links", {"by-path/"}, false},
      {"a render node", {"by-path/", "renderD128"}, true},
      {"a card without a render node", {"card0"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tvl_testing::TempDir dir;
    const auto dri = dir / "dri";
    std::filesystem::create_directories(dri);
    for (const auto& entry : c.entries) {
      if (entry.ends_with('/')) {
        std::filesystem::create_directories(dri / entry);
      } else {
        std::ofstream(dri / entry).put('\0');
      }
    }
    EXPECT_EQ(has_gpu_device(dri), c.gpu);
  }
  tvl_testing::TempDir none;
  EXPECT_FALSE(has_gpu_device(none / "missing"));
}

// A device the user may not open is no device to draw with (root may open
// anything, so the case holds for other users only).
TEST(GpuDevice, ADeviceTheUserMayNotOpenDoesNotCount) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens every device";
  tvl_testing::TempDir dir;
  std::ofstream(dir / "renderD128").put('\0');
  std::filesystem::permissions(dir / "renderD128", std::filesystem::perms::owner_read);
  EXPECT_FALSE(has_gpu_device(dir.path()));
}

}  // namespace
}  // namespace shell
