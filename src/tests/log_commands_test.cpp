// Log export into a ZIP archive, the pages' error reports in panic.log,
// and the recording encoding states.
#include "tavrel_lib/commands/log_commands.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/app.h"
#include "tavrel_lib/commands/recording_status.h"
#include "tavrel_lib/log_forward.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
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
  EXPECT_THAT(text, testing::MatchesRegex("\n=== FRONTEND ERROR at " + stamp + " ===\nTypeError: x is undefined\n" +
                                          "\n=== FRONTEND ERROR at " + stamp + " ===\n\n"));

  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(write_frontend_error(dir / "file", "y"));
}

TEST(RecordingStatus, JsonCarriesTheNumbersOfItsState) {
  EXPECT_EQ(to_json_text(RecordingEncodingStatus::encoding(3, 40)),
            R"({"status":"encoding","currentFrame":3,"totalFrames":40})");
  EXPECT_EQ(to_json_text(RecordingEncodingStatus::ready(800, 600)), R"({"status":"ready","width":800,"height":600})");
  EXPECT_EQ(to_json_text(RecordingEncodingStatus{.state = RecordingEncodingStatus::State::Cancelled}),
            R"({"status":"cancelled"})");

  EXPECT_FALSE(recording_encoding_status("/tmp/rec.gif"));
  set_recording_encoding_status("/tmp/rec.gif", RecordingEncodingStatus::encoding(1, 2));
  set_recording_encoding_status("/tmp/rec.gif", RecordingEncodingStatus::ready(10, 20));
  auto status = recording_encoding_status("/tmp/rec.gif");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, RecordingEncodingStatus::State::Ready);
  EXPECT_FALSE(recording_encoding_status("/tmp/rec.GIF"));
  forget_recording_encoding_status("/tmp/rec.gif");
  EXPECT_FALSE(recording_encoding_status("/tmp/rec.gif"));
}

TEST(PageLogs, EachLineReachesThePagesWhileForwarding) {
  shell::App app(shell::create_backend(shell::BackendKind::Headless));
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> payloads;
  app.listen("log://log", [&](const shell::Event& e) {
    std::lock_guard lock(mutex);
    payloads.push_back(e.payload);
    arrived.notify_all();
  });
  orvane_utils::log::LogPluginOptions options;
  options.stdout_output = false;
  options.line_listener = log_forward::listener();
  ASSERT_FALSE(orvane_utils::log::install(std::move(options)).has_value());

  orvane_utils::log::info("tavrel_lib", "before any application");
  {
    log_forward::Forwarding forwarding(app);
    orvane_utils::log::warn("tavrel_lib::setup", "[Setup] watch this");
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !payloads.empty(); }));
  }
  orvane_utils::log::info("tavrel_lib", "after the application");
  orvane_utils::log::shutdown();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  std::lock_guard lock(mutex);
  ASSERT_EQ(payloads.size(), 1u);
  const auto payload = nlohmann::ordered_json::parse(payloads[0]);
  EXPECT_EQ(payload.begin().key(), "message");
  EXPECT_THAT(payload["message"].get<std::string>(),
              testing::MatchesRegex("\\[[-0-9: .]+\\]\\[WARN\\]\\[tavrel_lib::setup\\] \\[Setup\\] watch this"));
  EXPECT_EQ(payload["level"], 4);
}

}  // namespace
}  // namespace tavrel_lib::commands
