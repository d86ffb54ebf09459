#include "tavrel_lib/capture/gif_paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tvl_testing/scoped_env.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::capture {
namespace {

namespace fs = std::filesystem;
using tvl_models::ExportFormat;

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// A home folder with the captures folder inside the data folder, a sibling
// whose name starts like the home's, and a folder outside both.
class Places : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(captures());
    fs::create_directories(root_ / "home2");
    fs::create_directories(outside_.path());
    env_.set("HOME", home().c_str());
  }
  fs::path home() const { return root_ / "home"; }
  fs::path captures() const { return home() / ".local/share/app/captures"; }

  tvl_testing::TempDir dir_;
  const fs::path root_ = fs::canonical(dir_.path());
  tvl_testing::TempDir outside_;
  tvl_testing::ScopedEnv env_;
};

TEST_F(Places, OnlyTheCapturesAndTheHomeFolderAreAllowedWholeComponentsCompared) {
  touch(captures() / "recording_1.gif");
  touch(home() / "Pictures/a.gif");
  touch(root_ / "home2/b.gif");
  touch(outside_ / "c.gif");
  fs::create_symlink(home() / "Pictures/a.gif", outside_ / "into_home.gif");
  fs::create_symlink(outside_ / "c.gif", home() / "out_of_home.gif");
  struct Case {
    fs::path path;
    std::optional<fs::path> allowed_as;
  };
  const std::vector<Case> cases = {
      {captures() / "recording_1.gif", captures() / "recording_1.gif"},
      {home() / "Pictures/a.gif", home() / "Pictures/a.gif"},
      {home() / "Pictures/../Pictures/./a.gif", home() / "Pictures/a.gif"},
      {outside_ / "into_home.gif", home() / "Pictures/a.gif"},
      {home() / "out_of_home.gif", std::nullopt},
      {root_ / "home2/b.gif", std::nullopt},
      {outside_ / "c.gif", std::nullopt},
      {captures(), captures()},
      {home(), home()},
      {home() / "not/yet/made.gif", home() / "not/yet/made.gif"},
  };
  for (const auto& c : cases) {
    const auto allowed = gif::path_allowed_for_gif(c.path, captures());
    ASSERT_TRUE(allowed.has_value()) << c.path << ": " << allowed.error();
    EXPECT_EQ(*allowed, c.allowed_as) << c.path;
  }
}

TEST_F(Places, TheInputsPlaceIsJudgedBeforeItsExistence) {
  touch(captures() / "there.gif");
  EXPECT_EQ(gif::allowed_input((captures() / "there.gif").string(), captures(), "refused").value(),
            captures() / "there.gif");
  const auto missing = (home() / "missing.gif").string();
  EXPECT_EQ(gif::allowed_input(missing, captures(), "refused").error(), "File not found: " + missing);
  // Outside, a missing file and an existing one get the same answer.
  touch(outside_ / "there.gif");
  EXPECT_EQ(gif::allowed_input((outside_ / "missing.gif").string(), captures(), "refused").error(), "refused");
  EXPECT_EQ(gif::allowed_input((outside_ / "there.gif").string(), captures(), "refused").error(), "refused");
  EXPECT_TRUE(gif::path_allowed_for_gif(home() / "x.gif", root_ / "no-captures").error().starts_with("Base resolve: "));
}

TEST_F(Places, OutputPathsGetTheFormatsExtensionAndTheirFolders) {
  fs::create_directories(home() / "folder.gif");
  struct Case {
    std::string asked;
    ExportFormat format;
    std::expected<fs::path, std::string> want;
  };
  const std::vector<Case> cases = {
      {"  " + (home() / "new/clip.MOV").string() + " ", ExportFormat::kMp4, home() / "new/clip.mp4"},
      {(home() / "anim.APNG").string(), ExportFormat::kApng, home() / "anim.APNG"},
      {(home() / "anim.png").string(), ExportFormat::kApng, home() / "anim.png"},
      {(home() / "noext").string(), ExportFormat::kWebp, home() / "noext.webp"},
      {(captures() / "a.Gif").string(), ExportFormat::kGif, captures() / "a.Gif"},
      {"   ", ExportFormat::kGif, std::unexpected(std::string("Output path is empty"))},
      {"rel/a.gif", ExportFormat::kGif, std::unexpected(std::string("Output path must be absolute: rel/a.gif"))},
      {(home() / "folder.gif").string(), ExportFormat::kGif,
       std::unexpected("Output path is a directory: " + (home() / "folder.gif").string())},
      {(outside_ / "made/x.gif").string(), ExportFormat::kGif,
       std::unexpected(std::string("Output path not under captures or home"))},
      {(home() / "../home2/x.gif").string(), ExportFormat::kGif,
       std::unexpected(std::string("Output path not under captures or home"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gif_export::resolve_output_path(c.asked, c.format, captures()), c.want) << c.asked;
  }
  EXPECT_TRUE(fs::is_directory(home() / "new"));
  // A refused path made no folder for itself.
  EXPECT_FALSE(fs::exists(outside_ / "made"));
}

TEST_F(Places, NamesMadeInOneMillisecondStayApart) {
  const auto at = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600123)); };
  const auto first = gif::unique_output_path(captures(), "export_", ".gif", at);
  const auto second = gif::unique_output_path(captures(), "export_", ".gif", at);
  EXPECT_EQ(first.filename(), "export_1767225600123.gif");
  EXPECT_EQ(second.filename(), "export_1767225600123_1.gif");
  touch(captures() / "export_1767225600124.gif");
  const auto later = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600124)); };
  EXPECT_EQ(gif::unique_output_path(captures(), "export_", ".gif", later).filename(), "export_1767225600124_1.gif");
  const auto before_epoch = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(-5)); };
  EXPECT_EQ(gif::unique_output_path(captures(), "recording_", ".gif", before_epoch).filename(), "recording_0.gif");
}

}  // namespace
}  // namespace tavrel_lib::capture
