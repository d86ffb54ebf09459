// The local engines' download routine against a server on 127.0.0.1 (its
// digest, error answers, unknown lengths, cancels, stalls and the pace of
// its progress), and the engines' folder, status and refusals on this
// desktop.
#include "sha256_hex.h"
#include "tavrel_lib/voice/local_asr.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "tvl_testing/files.h"
#include "tvl_testing/loopback_server.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::voice::local_asr {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>((i * 131) % 251);
    auto& s = server_.server();
    s.Get("/file", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body_, "application/octet-stream");
    });
    // No length announced: the body in pieces, every `gap_`.
    s.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body_.size() || released_.load()) {
          sink.done();
          return true;
        }
        const std::size_t n = std::min<std::size_t>(4096, body_.size() - offset);
        sink.write(body_.data() + offset, n);
        std::this_thread::sleep_for(gap_.load());
        return true;
      });
    });
    // Some bytes, then nothing until the test ends.
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write(body_.data(), 1000);
        while (!released_.load()) std::this_thread::sleep_for(10ms);
        sink.done();
        return true;
      });
    });
    ASSERT_TRUE(server_.start());
  }
  void TearDown() override { released_ = true; }

  std::expected<std::string, std::string> get(const std::string& path, const DownloadLimits& limits = {}) {
    return download_file(client_, downloads_, server_.url(path), dest_, "weights", "model.safetensors", limits);
  }
  std::vector<Progress> reports() {
    const std::lock_guard lock(mutex_);
    return reports_;
  }

  std::string body_ = std::string(1 << 20, '\0');
  std::atomic<std::chrono::milliseconds> gap_{0ms};
  std::atomic<bool> released_{false};
  tvl_testing::TempDir dir_;
  const fs::path dest_ = dir_.path() / "download" / "model.safetensors";
  std::mutex mutex_;
  std::vector<Progress> reports_;
  Downloads downloads_{[this](const Progress& p) {
    const std::lock_guard lock(mutex_);
    reports_.push_back(p);
  }};
  tvl_http::Client client_ = make_download_client();
  tvl_testing::LoopbackServer server_{8};
};

TEST_F(Download, TheDigestIsOfTheBytesWrittenAndTheLengthIsReported) {
  const auto digest = get("/file");
  ASSERT_TRUE(digest) << digest.error();
  EXPECT_EQ(*digest, testing::sha256_hex(body_));
  EXPECT_EQ(tvl_testing::read_file(dest_), body_);
  const auto seen = reports();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), (Progress{"weights", 0, body_.size(), "model.safetensors"}));
  EXPECT_EQ(downloads_.last(), seen.back());

  // An unknown length is null in every report, and the file still arrives.
  reports_.clear();
  gap_ = 2ms;
  const auto chunked = get("/chunked");
  ASSERT_TRUE(chunked) << chunked.error();
  EXPECT_EQ(*chunked, testing::sha256_hex(body_));
  for (const auto& p : reports()) EXPECT_EQ(p.total, std::nullopt);
}

TEST_F(Download, AnErrorAnswerNamesItsStatusAndLeavesNoFile) {
  fs::create_directories(dest_.parent_path());
  std::ofstream(dest_) << "from an earlier try";
  const auto missing = get("/nothing-here");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "404 Not Found: " + server_.url("/nothing-here"));
  EXPECT_FALSE(fs::exists(dest_));
  EXPECT_TRUE(reports().empty());

  const auto refused = download_file(client_, downloads_, "http://127.0.0.1:1/file", dest_, "config", "config.json");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
}

TEST_F(Download, ACancelEndsTheTransferAndTheNextInstallationStartsAfresh) {
  gap_ = 20ms;  // about five seconds for the whole body
  auto hold = downloads_.begin();
  ASSERT_TRUE(hold);
  EXPECT_TRUE(downloads_.downloading());
  EXPECT_FALSE(downloads_.begin()) << "a second installation at the same time";
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    downloads_.cancel();
  });
  const auto started = Clock::now();
  const auto cancelled = get("/chunked");
  canceller.join();
  EXPECT_LT(Clock::now() - started, 1500ms);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cancelled");
  EXPECT_FALSE(fs::exists(dest_));
  hold.reset();
  EXPECT_FALSE(downloads_.downloading());

  // The cancel is lowered by the next installation, not left to fail it.
  gap_ = 0ms;
  auto next = downloads_.begin();
  ASSERT_TRUE(next);
  const auto again = get("/chunked");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, testing::sha256_hex(body_));
}

TEST_F(Download, ASilentBodyEndsAfterTheStallLimit) {
  const auto started = Clock::now();
  const auto stalled = get("/stall", {.stall = 400ms});
  const auto took = Clock::now() - started;
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "stalled");
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 1500ms);
}

TEST_F(Download, ProgressComesAtMostTenTimesASecond) {
  gap_ = 8ms;  // 256 pieces over about two seconds
  const auto started = Clock::now();
  ASSERT_TRUE(get("/chunked"));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const auto seen = reports();
  EXPECT_GE(seen.size(), 5U);
  EXPECT_LE(static_cast<double>(seen.size()), seconds * 10 + 1) << seconds;
}

TEST(LocalEngines, StatusMakesNoFolderAndThisDesktopInstallsNothing) {
  tvl_testing::TempDir dir;
  int reported = 0;
  LocalEngines engines(dir.path(), [&](const Progress&) { ++reported; });
  const fs::path root = dir.path() / "local-asr";

  auto status = nlohmann::json::parse(engines.status_json(std::nullopt));
  EXPECT_EQ(status, nlohmann::json::parse(R"({"supported":false,"installed":false,"enabled":false,"running":false,
      "downloading":false,"loading":false,"progress":null,"model":"qwen3-asr-0.6b","root":")" +
                                          root.string() + R"(","keepAliveSecs":180,"mirror":"huggingface",
      "error":null,"engine":"qwen","serverReady":false})"));
  EXPECT_FALSE(fs::exists(root));

  for (const std::optional<std::string>& mirror : {std::optional<std::string>(), std::optional<std::string>("hf-mirror")}) {
    EXPECT_EQ(engines.download(mirror).error(), "unsupported-platform");
  }
  EXPECT_EQ(engines.start_engine().error(), "unsupported-platform");
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(reported, 0);
  EXPECT_FALSE(engines.downloads().downloading());

  tvl_models::Config config;
  config.voice_local_asr_enabled = true;
  config.voice_local_asr_keep_alive_secs = 7200;
  config.voice_local_asr_mirror = "hf-mirror";
  status = nlohmann::json::parse(engines.status_json(config));
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["keepAliveSecs"], 3600);
  EXPECT_EQ(status["mirror"], "hf-mirror");

  const auto made = engines.root_dir();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, root);
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_EQ(LocalEngines(std::nullopt, {}).root_dir().error(), "no-app-data-dir");
}

TEST(LocalEngines, InstalledWithTheServerAndAModelOfAtLeastEightyMebibytes) {
  tvl_testing::TempDir dir;
  LocalEngines engines(dir.path(), {});
  const fs::path root = dir.path() / "local-asr";
  const fs::path model = root / "models" / "qwen3-asr-0.6b";
  fs::create_directories(model);
  fs::create_directories(root / "runtime" / "asr-macos-aarch64");
  std::ofstream(root / "runtime" / "asr-macos-aarch64" / "asr-server") << "#!";
  std::ofstream(model / "config.json") << "{}";
  std::ofstream(model / "tokenizer.json") << "{}";
  std::ofstream(model / "model.safetensors").close();
  const struct {
    std::uintmax_t size;
    bool installed;
  } cases[] = {{83'886'079, false}, {83'886'080, true}};
  for (const auto& c : cases) {
    fs::resize_file(model / "model.safetensors", c.size);  // sparse
    EXPECT_EQ(engines.is_installed(), c.installed) << c.size;
  }
  fs::remove(model / "tokenizer.json");
  EXPECT_FALSE(engines.is_installed());
}

}  // namespace
}  // namespace tavrel_lib::voice::local_asr
