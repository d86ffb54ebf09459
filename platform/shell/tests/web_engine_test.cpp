#include "shell/web_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tvl_testing/temp_dir.h"

namespace shell {
namespace {

// The GPU question reads the names in the DRM folder: a render node makes
// the answer yes; a display card alone (a virtual machine's frame buffer)
// does not.
TEST(WebEngine, AGpuIsOneWithARenderNode) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    bool gpu;
  };
  const std::vector<Case> cases = {
      {"an empty folder", {}, false},
      {"a display card only", {"card0", "by-path"}, false},
      {"a card with its render node", {"card0", "renderD128"}, true},
      {"two GPUs", {"card0", "card1", "renderD128", "renderD129"}, true},
  };
  for (const auto& c : cases) {
    tvl_testing::TempDir dir;
    for (const auto& entry : c.entries) std::ofstream(dir.path() / entry).put('\n');
    EXPECT_EQ(has_gpu_render_node(dir.path()), c.gpu) << c.name;
  }
  tvl_testing::TempDir dir;
  EXPECT_FALSE(has_gpu_render_node(dir.path() / "missing")) << "no DRM folder at all";
}

}  // namespace
}  // namespace shell
