// Packing the log folder into a ZIP archive, and the pages' error reports
// in panic.log.
#include "tavrel_lib/logs/log_folder.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <locale.h>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>

#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/scoped_env.h"
#include "tvl_testing/small_file_system.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::logs {
namespace {

using testing::ElementsAre;
using testing::Pair;

// An entry of an archive as libarchive reads it back.
struct ZipEntry {
  std::string name;
  std::string content;
  std::time_t mtime = 0;
};

std::vector<ZipEntry> read_zip_entries(const std::filesystem::path& path) {
  // Names beyond ASCII are given in the reading thread's locale.
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  const locale_t previous = uselocale(utf8);
  std::vector<ZipEntry> entries;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 10240), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    std::string content;
    char buffer[64 * 1024];
    for (la_ssize_t n; (n = archive_read_data(a, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<std::size_t>(n));
    entries.push_back({archive_entry_pathname(entry), std::move(content), archive_entry_mtime(entry)});
  }
  archive_read_free(a);
  uselocale(previous);
  freelocale(utf8);
  return entries;
}

// The entries of a ZIP archive in their order, with their content.
std::vector<std::pair<std::string, std::string>> read_zip(const std::filesystem::path& path) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (auto& entry : read_zip_entries(path)) entries.emplace_back(std::move(entry.name), std::move(entry.content));
  return entries;
}

TEST(ExportLogs, PacksTheLogFilesOfTheFolderItself) {
  tvl_testing::TempDir dir;
  std::ofstream(dir / "tavrel.log") << "now";
  std::ofstream(dir / "tavrel_2026-01-01_00-00-00.log") << "before";
  std::ofstream(dir / "panic.log") << "crash";
  std::ofstream(dir / "notes.txt") << "not a log";
  std::ofstream(dir / "app.LOG") << "not a log either";
  std::ofstream(dir / "logs_20200101_000000.zip") << "an earlier archive";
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

TEST(ExportLogs, EmptyFolderGivesAnEmptyArchiveAndItsLine) {
  tvl_testing::TempDir dir;
  tvl_testing::LogCapture log;
  auto zip = export_logs(dir.path());
  ASSERT_TRUE(zip) << zip.error();
  EXPECT_THAT(read_zip(*zip), testing::IsEmpty());
  EXPECT_THAT(log.messages("orvane_utils::log::export"),
              ElementsAre("[LogExport] exported logs to \"" + zip->string() + "\""));
}

// Every entry carries the moment of the export, not its file's time, as
// archive tools show it: the DOS date and time fields hold the local
// calendar time (the format's convention) and the extended time field the
// instant itself, so no tool shows it shifted by the time zone.
TEST(ExportLogs, EntriesCarryTheExportTimeInLocalTime) {
  // A zone away from UTC, read again by the C library when it goes.
  struct Zone {
    explicit Zone(const char* tz) {
      env->set("TZ", tz);
      ::tzset();
    }
    ~Zone() {
      env.reset();
      ::tzset();
    }
    std::optional<tvl_testing::ScopedEnv> env{std::in_place};
  } const zone("Asia/Kolkata");
  tvl_testing::TempDir dir;
  std::ofstream(dir / "a.log") << "a";
  std::ofstream(dir / "b.log") << "b";
  std::filesystem::last_write_time(dir / "a.log",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  const std::time_t before = std::time(nullptr);
  const auto zip = export_logs(dir.path());
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(zip) << zip.error();
  const auto entries = read_zip_entries(*zip);
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    EXPECT_GE(entry.mtime, before) << entry.name;
    EXPECT_LE(entry.mtime, after) << entry.name;
  }
  // The first local header's DOS time (offset 10) and date (offset 12).
  const std::string bytes = tvl_testing::read_file(*zip);
  ASSERT_GT(bytes.size(), 14u);
  const auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  std::tm local{};
  ASSERT_NE(localtime_r(&entries[0].mtime, &local), nullptr);
  EXPECT_EQ(u16(12), static_cast<unsigned>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday));
  EXPECT_EQ(u16(10) >> 5, static_cast<unsigned>((local.tm_hour << 6) | local.tm_min));
}

// What the probe printed: "ok <archive> <peak growth KiB>" or "error <text>".
std::string run_export_probe(const std::filesystem::path& dir, bool as_other_user) {
  const auto out = dir.parent_path() / (dir.filename().string() + ".out");
  std::vector<std::string> argv;
  // The checks that refuse the reading of a file do not refuse root.
  if (as_other_user && ::geteuid() == 0) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  argv.insert(argv.end(), {LOGS_PROBE, "export", dir.string()});
  tvl_testing::ChildProcess probe(argv, {.output_file = out.string()});
  EXPECT_TRUE(probe.wait_for(std::chrono::seconds(120)).has_value());
  std::string text = tvl_testing::read_file(out);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::vector<std::filesystem::path> archives_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> zips;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".zip") zips.push_back(e.path());
  }
  return zips;
}

// Entry names are UTF-8, each invalid sequence of a file's name replaced
// by U+FFFD. Two files whose names read alike cannot both go in: the
// second is refused at its header, and the archive keeps what came before.
TEST(ExportLogs, EntryNamesAreUtf8AndNeverTwice) {
  tvl_testing::TempDir dir;
  std::ofstream(dir / "a\xfe.log") << "first";
  std::ofstream(dir / "a\xff.log") << "second";
  std::ofstream(dir / "caf\xc3\xa9.log") << "valid";
  const auto twice = export_logs(dir.path());
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "zip start_file failed: an entry named a\xef\xbf\xbd.log is already in the archive");
  ASSERT_EQ(archives_in(dir.path()).size(), 1u);
  EXPECT_THAT(read_zip(archives_in(dir.path())[0]), ElementsAre(Pair("a\xef\xbf\xbd.log", "first")));

  std::filesystem::remove(archives_in(dir.path())[0]);
  std::filesystem::remove(dir / "a\xfe.log");
  const auto once = export_logs(dir.path());
  ASSERT_TRUE(once) << once.error();
  EXPECT_THAT(read_zip(*once), ElementsAre(Pair("a\xef\xbf\xbd.log", "second"), Pair("caf\xc3\xa9.log", "valid")));
}

// Each failure names its step, and an archive already made stays, holding
// the entries completed before the failure.
TEST(ExportLogs, FailuresNameTheirStepAndLeaveWhatWasPacked) {
  tvl_testing::TempDir root;
  std::filesystem::permissions(root.path(), std::filesystem::perms::all);

  const auto missing = export_logs(root / "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "log dir does not exist: " + (root / "nowhere").string());
  EXPECT_THAT(archives_in(root.path()), testing::IsEmpty());

  std::ofstream(root / "a-file") << "x";
  const auto not_a_folder = export_logs(root / "a-file");
  ASSERT_FALSE(not_a_folder);
  EXPECT_EQ(not_a_folder.error(), "failed to create zip: Not a directory");

  // A folder the exporting user may write into but not list.
  const auto unlistable = root / "unlistable";
  std::filesystem::create_directory(unlistable);
  std::ofstream(unlistable / "tavrel.log") << "hidden";
  std::filesystem::permissions(unlistable, std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec |
                                               std::filesystem::perms::group_write | std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_write | std::filesystem::perms::others_exec);
  EXPECT_EQ(run_export_probe(unlistable, true), "error failed to read log dir: Permission denied");
  ASSERT_EQ(archives_in(unlistable).size(), 1u);
  EXPECT_THAT(read_zip(archives_in(unlistable)[0]), testing::IsEmpty());

  // A log the exporting user may not read, between two it may.
  const auto unreadable = root / "unreadable";
  std::filesystem::create_directory(unreadable);
  std::filesystem::permissions(unreadable, std::filesystem::perms::all);
  std::ofstream(unreadable / "a.log") << "first";
  std::ofstream(unreadable / "b.log") << "secret";
  std::ofstream(unreadable / "c.log") << "last";
  for (const auto* name : {"a.log", "c.log"}) {
    std::filesystem::permissions(unreadable / name, std::filesystem::perms::all);
  }
  std::filesystem::permissions(unreadable / "b.log", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(run_export_probe(unreadable, true),
            "error failed to read " + (unreadable / "b.log").string() + ": Permission denied");
  ASSERT_EQ(archives_in(unreadable).size(), 1u);
  EXPECT_THAT(read_zip(archives_in(unreadable)[0]), ElementsAre(Pair("a.log", "first")));
}

// A disk that fills while the archive is written.
TEST(ExportLogs, FullDiskFailsTheStepAndKeepsTheArchive) {
  auto disk = tvl_testing::SmallFileSystem::mount(2 * 1024 * 1024);
  if (!disk) GTEST_SKIP() << disk.error();
  const auto dir = (*disk)->path();
  std::ofstream(dir / "a.log") << "small";
  {
    // Bytes deflate cannot shrink, more than the space left for the archive.
    std::mt19937 random(7);
    std::string noise(1'200'000, '\0');
    for (auto& c : noise) c = static_cast<char>(random());
    std::ofstream(dir / "b.log", std::ios::binary) << noise;
  }
  const auto exported = export_logs(dir);
  ASSERT_FALSE(exported);
  EXPECT_THAT(exported.error(), testing::StartsWith("zip write failed: "));
  EXPECT_THAT(exported.error(), testing::HasSubstr("No space left on device"));
  EXPECT_EQ(archives_in(dir).size(), 1u);

  // Logs small enough to wait in the writer's buffer until the end: the
  // failure comes as the archive is finished.
  std::filesystem::remove(dir / "b.log");
  std::filesystem::remove(archives_in(dir)[0]);
  (*disk)->fill();
  const auto finished = export_logs(dir);
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "zip finish failed: No space left on device");
  EXPECT_EQ(archives_in(dir).size(), 1u);
}

// The export streams: a 64 MB log costs the exporting process far less
// than its size.
TEST(ExportLogs, LargeLogIsPackedInLittleMemory) {
  tvl_testing::TempDir root;
  const auto dir = root / "logs";
  std::filesystem::create_directory(dir);
  {
    std::ofstream out(dir / "tavrel.log", std::ios::binary);
    std::mt19937 random(11);
    std::string line;
    for (std::size_t written = 0; written < 64u * 1024 * 1024; written += line.size()) {
      line = fmt::format("[2026-12-18 01:02:03.{:06}][INFO][tavrel_lib::keyboard] [Engine] expanded {:08x}\n",
                         random() % 1'000'000, random());
      out << line;
    }
  }
  const std::string answer = run_export_probe(dir, false);
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  const long grown_kib = std::stol(answer.substr(answer.rfind(' ') + 1));
  EXPECT_LT(grown_kib, 16 * 1024) << answer;
  const auto zip = answer.substr(3, answer.rfind(' ') - 3);
  const auto entries = read_zip(zip);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].second.size(), std::filesystem::file_size(dir / "tavrel.log"));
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
}  // namespace tavrel_lib::logs
