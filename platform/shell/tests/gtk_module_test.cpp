// The GTK back end's module as the shell finds and loads it: the files
// that are not this build's module are passed over, each named with why,
// and the module itself is found beside the shell's code.
#include "gtk_module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include "tvl_testing/temp_dir.h"

namespace shell {
namespace {

// The file that holds the shell's code: a library, but not the module.
std::filesystem::path shell_library() {
  Dl_info info{};
  EXPECT_NE(dladdr(reinterpret_cast<void*>(&gtk_module_candidates), &info), 0);
  return std::filesystem::canonical(info.dli_fname);
}

class GtkModuleFiles : public testing::Test {
 protected:
  GtkModuleFiles() { std::ofstream(not_a_library_) << "not a library\n"; }

  tvl_testing::TempDir dir_;
  const std::filesystem::path missing_ = dir_ / "missing" / kGtkModuleFile;
  const std::filesystem::path not_a_library_ = dir_ / kGtkModuleFile;
  const std::filesystem::path other_library_ = shell_library();
};

TEST_F(GtkModuleFiles, NoneLoadsAndEachIsNamedWithWhy) {
  const std::vector<std::filesystem::path> candidates = {missing_, not_a_library_, other_library_};
  const auto loaded = load_gtk_module(candidates);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, ShellError::Kind::Backend);
  const std::string text = loaded.error().text();
  EXPECT_TRUE(text.starts_with("cannot load the GTK shell module (")) << text;
  EXPECT_NE(text.find(missing_.string() + ": no such file"), std::string::npos) << text;
  // The loader's own words for a file that is no library.
  EXPECT_NE(text.find(not_a_library_.string() + ": " + not_a_library_.string() + ": "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(other_library_.string() + ": not the GTK shell module"), std::string::npos)
      << text;

  const auto nowhere = load_gtk_module({});
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().text(), "cannot load the GTK shell module (nowhere to look)");
}

TEST_F(GtkModuleFiles, TheFirstThatIsThisBuildsModuleLoads) {
  const std::vector<std::filesystem::path> candidates = {missing_, not_a_library_, other_library_,
                                                         TVL_SHELL_GTK_MODULE};
  const auto loaded = load_gtk_module(candidates);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ((*loaded)->version, kGtkModuleVersion);
  EXPECT_TRUE(std::regex_match((*loaded)->web_engine_version(), std::regex(R"(\d+\.\d+\.\d+)")))
      << (*loaded)->web_engine_version();
  // Loaded once for the process: the program's own lookup finds the same.
  const auto again = load_gtk_module(std::vector<std::filesystem::path>{TVL_SHELL_GTK_MODULE});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *loaded);
}

// Beside the shell's library in this build, as beside the program in one
// of static libraries: the lookup needs no search path.
TEST(GtkModule, IsFoundBesideTheShellsCode) {
  const auto candidates = gtk_module_candidates();
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front(), std::filesystem::canonical(TVL_SHELL_GTK_MODULE));
  const auto module = gtk_module();
  ASSERT_TRUE(module) << module.error().text();
  EXPECT_EQ((*module)->version, kGtkModuleVersion);
}

}  // namespace
}  // namespace shell
