// The writer's decision once its wait is over, on a real folder: what it
// writes and what it announces for each state the page and the next
// capture can leave behind.
#include "tavrel_lib/capture/background_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::capture::window {
namespace {

struct Emitted {
  std::vector<nlohmann::json> payloads;
  Emit emit() {
    return [this](std::string_view event, const std::string& payload) {
      EXPECT_EQ(event, "capture-background-ready");
      payloads.push_back(nlohmann::json::parse(payload));
      return true;
    };
  }
  std::vector<std::string> formats() const {
    std::vector<std::string> out;
    for (const auto& p : payloads) out.push_back(p.at("format"));
    return out;
  }
};

TEST(BackgroundWriter, WritesOnlyWhatNobodyTookAndAnnouncesOnlyFallBacks) {
  enum class Setup { Served, Superseded, Plain, RawBlocked, RawBlockedPrimaryFailed, NothingWritable, Stale };
  struct Case {
    Setup setup;
    WriteOutcome outcome;
    bool raw_file, lz4_file;
    std::vector<std::string> formats;
  } const cases[] = {
      {Setup::Served, WriteOutcome::Served, false, false, {}},
      {Setup::Superseded, WriteOutcome::Superseded, false, false, {}},
      {Setup::Plain, WriteOutcome::RawWritten, true, false, {}},
      {Setup::RawBlocked, WriteOutcome::FellBack, false, true, {"memory"}},
      {Setup::RawBlockedPrimaryFailed, WriteOutcome::FellBack, false, true, {"lz4", "memory"}},
      {Setup::NothingWritable, WriteOutcome::FellBack, false, false, {"memory"}},
      {Setup::Stale, WriteOutcome::Stale, false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.setup));
    tvl_testing::TempDir dir;
    session::CaptureState state;
    state.set_bg_http_port(4242);
    const auto token = state.store_capture_background_memory(
        2, 1, session::share_pixels(std::vector<std::uint8_t>(8, 1)));
    ASSERT_TRUE(token);
    BackgroundWriteJob job{.raw_path = dir / "bg_5_3.raw",
                           .lz4_path = dir / "bg_5_3.lz4",
                           .monitor_id = 17,
                           .token = *token,
                           .logical_width = 2,
                           .logical_height = 1,
                           .primary_emit_ok = true};
    switch (c.setup) {
      case Setup::Served: state.mark_served(*token); break;
      case Setup::Superseded:
        ASSERT_TRUE(state.store_capture_background_memory(
            1, 1, session::share_pixels(std::vector<std::uint8_t>(4, 2))));
        break;
      case Setup::Plain: break;
      case Setup::RawBlockedPrimaryFailed: job.primary_emit_ok = false; [[fallthrough]];
      case Setup::RawBlocked: std::filesystem::create_directory(job.raw_path); break;
      case Setup::NothingWritable:
        job.raw_path = dir / "gone" / "bg.raw";
        job.lz4_path = dir / "gone" / "bg.lz4";
        job.primary_emit_ok = false;
        break;
      case Setup::Stale:
        std::filesystem::create_directory(job.raw_path);
        job.follow_generation = 1;
        state.next_follow_generation();
        state.next_follow_generation();
        break;
    }
    Emitted emitted;
    EXPECT_EQ(write_background_files(job, state, emitted.emit()), c.outcome);
    EXPECT_EQ(std::filesystem::is_regular_file(job.raw_path), c.raw_file);
    EXPECT_EQ(std::filesystem::is_regular_file(job.lz4_path), c.lz4_file);
    if (c.raw_file) {
      EXPECT_EQ(std::filesystem::file_size(job.raw_path), 16u);
    }
    EXPECT_EQ(emitted.formats(), c.formats);
    for (const auto& p : emitted.payloads) {
      EXPECT_EQ(p.at("monitorId"), 17);
      if (p.at("format") == "memory") {
        EXPECT_EQ(p.at("token"), *token);
        EXPECT_EQ(p.at("httpPort"), 4242);
        EXPECT_EQ(p.at("path"), job.raw_path.string());
      } else {
        EXPECT_EQ(p.at("path"), job.lz4_path.string());
        EXPECT_FALSE(p.contains("token"));
      }
    }
  }
}

TEST(BackgroundPayloads, RawAnnouncementAndSessionReset) {
  const auto raw = nlohmann::json::parse(raw_background_payload(
      {.raw_path = "/c/bg_9_4.raw",
       .token = 12,
       .width = 2880,
       .height = 1800,
       .logical_width = 1440,
       .logical_height = 900,
       .scale = std::numeric_limits<double>::infinity(),
       .dispatch_ms = 3,
       .sent_at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1000)),
       .http_port = 0,
       .follow_generation = 2}));
  EXPECT_EQ(raw.at("format"), "raw");
  EXPECT_EQ(raw.at("pathShort"), "bg_9_4.raw");
  EXPECT_TRUE(raw.at("scale").is_null());
  EXPECT_EQ(raw.at("sentAtMs"), 1000);
  EXPECT_EQ(raw.at("followGeneration"), 2);
  EXPECT_FALSE(raw.contains("monitorId"));

  EXPECT_EQ(nlohmann::json::parse(session_reset_payload("start_capture", std::nullopt)),
            nlohmann::json::parse(R"({"reason":"start_capture","followGeneration":null,"clearBackground":true})"));
  EXPECT_EQ(nlohmann::json::parse(session_reset_payload("follow_monitor", 3)).at("followGeneration"), 3);
}

}  // namespace
}  // namespace tavrel_lib::capture::window
