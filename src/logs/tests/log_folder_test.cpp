// Packing the log folder into a ZIP archive, and the pages' error reports
// in panic.log.
#include "logs/log_folder.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace logs {
namespace {

using testing::ElementsAre;
using testing::Pair;

// The entries of a ZIP archive in their order, with their content.
std::vector<std::pair<std::string, std::string>> read_zip(const std::filesystem::path& path) {
  std::vector<std::pair<std::string, std::string>> entries;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 10240), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    std::string content(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
    if (!content.empty()) archive_read_data(a, content.data(), content.size());
    entries.emplace_back(archive_entry_pathname(entry), content);
  }
  archive_read_free(a);
  return entries;
}

TEST(ExportLogs, PacksTheLogFilesOfTheFolderItself) {
  tvl_testing::TempDir dir;
  std::ofstream(dir / "tavrel.log") << "now";
  std::ofstream(dir / "tavrel_2026-01-01_00-00-00.log") << "before";
  std::ofstream(dir / "panic.log") << "crash";
  std::ofstream(dir / "notes.txt") << "not a log";
  std::filesystem::create_directories(dir / "old");
  std::ofstream(dir / "old" / "x.log") << "in a sub-folder";
  std::ofstream(dir / "empty.log");

  auto zip = export_logs(dir.path());
  ASSERT_TRUE(zip) << zip.error();
  EXPECT_EQ(zip->parent_path(), dir.path());
  EXPECT_THAT(zip->filename().string(), testing::MatchesRegex("logs_[0-9]{8}_[0-9]{6}\\.zip"));
  EXPECT_THAT(read_zip(*zip), ElementsAre(Pair("empty.log", ""), Pair("panic.log", "crash"),
                                          Pair("tavrel.log", "now"),
                                          Pair("tavrel_2026-01-01_00-00-00.log", "before")));

  auto missing = export_logs(dir / "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "log dir does not exist: " + (dir / "nowhere").string());
}

TEST(FrontendError, AppendsOneBlockPerReport) {
  tvl_testing::TempDir dir;
  const auto logs = dir / "logs";
  ASSERT_TRUE(write_frontend_error(logs, "TypeError: x is undefined"));
  ASSERT_TRUE(write_frontend_error(logs, ""));
  const std::string text = tvl_testing::read_file(logs / "panic.log");
  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}";
  EXPECT_THAT(text, testing::MatchesRegex("\n=== FRONTEND ERROR at " + stamp +
                                          " ===\nTypeError: x is undefined\n" +
                                          "\n=== FRONTEND ERROR at " + stamp + " ===\n\n"));

  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(write_frontend_error(dir / "file", "y"));
}

}  // namespace
}  // namespace logs
