// The local engines' processes, with a small stand-in server copied into
// the engines' runtime folder: records of an earlier run adopted when the
// server answers its health check and ended when it does not, records that
// name no engine of ours (pid 0, a dead pid, another program, a pid reused
// after the record was written) removed without a signal, release, and the
// idle stop on an injected clock.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tavrel_lib/voice/local_asr.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::voice::local_asr {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tvl_testing::eventually;

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

class Engines : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(runtime_ / "asr-macos-aarch64");
    fs::copy_file(TEST_ENGINE, qwen_);
    fs::copy_file(TEST_ENGINE, sherpa_);
  }

  LocalEngines& engines() {
    if (!engines_) {
      engines_ = std::make_unique<LocalEngines>(LocalEngines::Options{
          .data_dir = dir_.path(),
          .report = {},
          .healthy = {},
          .now = [this] { return start_ + std::chrono::milliseconds(clock_ms_.load()); },
          .kill_pause = 200ms,
          .idle_limit = 180s,
          .reaper_period = 0ms,
      });
    }
    return *engines_;
  }

  // The stand-in started from `binary` answering its health check with
  // `health`; its port once it serves.
  std::pair<std::unique_ptr<tvl_testing::ChildProcess>, std::uint16_t> serve(
      const fs::path& binary, int health, bool ignore_term = false) {
    const auto out = dir_.path() / ("engine-" + std::to_string(++started_) + ".out");
    std::vector<std::string> argv{binary.string(), std::to_string(health)};
    if (ignore_term) argv.emplace_back("ignore-term");
    auto child = std::make_unique<tvl_testing::ChildProcess>(argv, tvl_testing::ChildProcess::Options{.output_file = out.string()});
    std::uint16_t port = 0;
    eventually([&] {
      const std::string text = tvl_testing::read_file(out);
      if (text.find('\n') == std::string::npos) return false;
      port = static_cast<std::uint16_t>(std::stoi(text));
      return true;
    }, 10s);
    return {std::move(child), port};
  }

  void write(const std::string& name, const nlohmann::json& record) { std::ofstream(root_ / name) << record.dump(); }
  void write_text(const std::string& name, const std::string& text) { std::ofstream(root_ / name) << text; }
  bool has(const std::string& name) const { return fs::exists(root_ / name); }

  tvl_testing::TempDir dir_;
  const fs::path root_ = dir_.path() / "local-asr";
  const fs::path runtime_ = root_ / "runtime";
  const fs::path qwen_ = runtime_ / "asr-macos-aarch64" / "asr-server";
  const fs::path sherpa_ = runtime_ / "sherpa-server";
  const Clock::time_point start_ = Clock::now();
  std::atomic<std::int64_t> clock_ms_{0};
  int started_ = 0;
  std::unique_ptr<LocalEngines> engines_;
};

TEST_F(Engines, AHealthyServerOfAnEarlierRunIsAdoptedAndReleaseEndsIt) {
  auto [qwen, qwen_port] = serve(qwen_, 204);
  auto [sherpa, sherpa_port] = serve(sherpa_, 200);
  ASSERT_NE(qwen_port, 0);
  ASSERT_NE(sherpa_port, 0);
  write("engine.json", {{"pid", qwen->pid()}, {"port", qwen_port}, {"model", "qwen3-asr-0.6b"}, {"startedAt", now_ms()}});
  // The sherpa record in its array form, with the server's path.
  write("sherpa-engine.json", nlohmann::json::array({sherpa->pid(), sherpa_port, "sense-voice", now_ms(), sherpa_.string()}));

  engines().adopt_at_startup();
  EXPECT_TRUE(engines().running(Engine::Qwen));
  EXPECT_TRUE(engines().running(Engine::Sherpa));
  EXPECT_EQ(nlohmann::json::parse(engines().status_json(std::nullopt))["running"], true);
  EXPECT_TRUE(has("engine.json"));  // kept, for the next start if this run dies
  EXPECT_TRUE(qwen->running());

  engines().release();
  EXPECT_EQ(qwen->wait_for(2s), 128 + SIGTERM);
  EXPECT_EQ(sherpa->wait_for(2s), 128 + SIGTERM);
  EXPECT_FALSE(has("engine.json"));
  EXPECT_FALSE(has("sherpa-engine.json"));
  EXPECT_FALSE(engines().running(Engine::Qwen));
}

TEST_F(Engines, AnUnhealthyServerIsEndedAfterTwoHundredMillisecondsEvenIgnoringTerm) {
  auto [qwen, port] = serve(qwen_, 503, true);
  write("engine.json", {{"pid", qwen->pid()}, {"port", port}, {"model", "m"}, {"startedAt", now_ms()}});
  const auto began = Clock::now();
  engines().adopt_at_startup();
  EXPECT_GE(Clock::now() - began, 200ms);
  EXPECT_EQ(qwen->wait_for(2s), 128 + SIGKILL);
  EXPECT_FALSE(has("engine.json"));
  EXPECT_FALSE(engines().running(Engine::Qwen));
}

TEST_F(Engines, ARecordThatNamesNoEngineOfOursSignalsNothing) {
  auto [engine, port] = serve(qwen_, 204);
  tvl_testing::ChildProcess other({"sleep", "30"});
  tvl_testing::ChildProcess ended({"true"});
  ASSERT_TRUE(ended.wait_for(5s));
  const auto then = now_ms();
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"pid 0", nlohmann::json{{"pid", 0}, {"port", port}, {"model", "m"}, {"startedAt", then}}.dump()},
      {"a dead pid", nlohmann::json{{"pid", ended.pid()}, {"port", port}, {"model", "m"}, {"startedAt", then}}.dump()},
      {"another program", nlohmann::json{{"pid", other.pid()}, {"port", port}, {"model", "m"}, {"startedAt", then}}.dump()},
      // The engine's pid, but a record written before that process began:
      // the number was taken again after the recorded server ended.
      {"a reused pid", nlohmann::json{{"pid", engine->pid()}, {"port", port}, {"model", "m"}, {"startedAt", then - 60'000}}.dump()},
      {"a missing key", nlohmann::json{{"pid", engine->pid()}, {"port", port}, {"startedAt", then}}.dump()},
      {"a negative time", nlohmann::json{{"pid", engine->pid()}, {"port", port}, {"model", "m"}, {"startedAt", -1}}.dump()},
      {"text after it", nlohmann::json{{"pid", engine->pid()}, {"port", port}, {"model", "m"}, {"startedAt", then}}.dump() + "x"},
      {"no JSON", "{pid: 1"},
  };
  for (const auto& c : cases) {
    write_text("engine.json", c.text);
    LocalEngines engines({.data_dir = dir_.path(), .kill_pause = 200ms, .reaper_period = 0ms});
    engines.adopt_at_startup();
    EXPECT_FALSE(has("engine.json")) << c.name;
    EXPECT_FALSE(engines.running(Engine::Qwen)) << c.name;
    EXPECT_TRUE(other.running()) << c.name;
    EXPECT_TRUE(engine->running()) << c.name;
  }
  // A sherpa record must name its server: without one it is removed.
  write("sherpa-engine.json", {{"pid", engine->pid()}, {"port", port}, {"model", "m"}, {"startedAt", then}});
  engines().adopt_at_startup();
  EXPECT_FALSE(has("sherpa-engine.json"));
  EXPECT_TRUE(engine->running());
  // Release with nothing adopted still removes both records.
  write("engine.json", nlohmann::json::object());
  write("sherpa-engine.json", nlohmann::json::object());
  engines().release();
  EXPECT_FALSE(has("engine.json"));
  EXPECT_FALSE(has("sherpa-engine.json"));
}

TEST_F(Engines, AnAdoptedServerUnusedForThreeMinutesIsStopped) {
  auto [qwen, port] = serve(qwen_, 204);
  write("engine.json", {{"pid", qwen->pid()}, {"port", port}, {"model", "m"}, {"startedAt", now_ms()}});
  engines().adopt_at_startup();
  ASSERT_TRUE(engines().running(Engine::Qwen));
  clock_ms_ = 170'000;
  engines().on_transcribe_finished(Engine::Qwen);  // used at 170 s
  clock_ms_ = 349'999;
  engines().reap_idle();
  EXPECT_TRUE(engines().running(Engine::Qwen));
  EXPECT_TRUE(qwen->running());
  clock_ms_ = 350'000;  // 180 s after the last use
  engines().reap_idle();
  EXPECT_FALSE(engines().running(Engine::Qwen));
  EXPECT_EQ(qwen->wait_for(2s), 128 + SIGTERM);
  EXPECT_FALSE(has("engine.json"));
}

}  // namespace
}  // namespace tavrel_lib::voice::local_asr
