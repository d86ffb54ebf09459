// The sherpa engine installed from a server on 127.0.0.1 at the real
// release paths: its server program, and the recogniser and model as
// bzip2-compressed tar archives written here by libarchive, each with its
// digest pinned. A full installation and a second run that downloads
// nothing; each failure's code and what it leaves; a local build used only
// when it is the pinned server; the file lookup, the folder checks and the
// model host the mirror setting chooses.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "archive_fixture.h"
#include "sha256_hex.h"
#include "tavrel_lib/voice/local_asr.h"
#include "tavrel_lib/voice/sherpa_asr.h"
#include "tvl_testing/files.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::voice::sherpa_asr {
namespace {

namespace fs = std::filesystem;
using local_asr::ArchiveKind;
using local_asr::LocalEngines;
using local_asr::Progress;
using testing::ArchiveEntry;
using Type = ArchiveEntry::Type;

constexpr std::string_view kTop = "sherpa-onnx-v1.13.7-win-x64-static-MT-Release-no-tts";
const std::string kLatest = "/k2-fsa/sherpa-onnx/releases/latest/runtime.tar.bz2";

class SherpaInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = archive_of({{Type::File, std::string(kTop) + "/bin/sherpa-onnx-offline", "\x7F" "ELF-offline"},
                           {Type::File, std::string(kTop) + "/lib/libonnx.so", "lib"}});
    model_ = archive_of({{Type::File, "sense-voice/tokens.txt", "a 1\nb 2\n"},
                         {Type::File, "sense-voice/model.int8.onnx", "onnx-weights"}});
    escaping_ = archive_of({{Type::File, "ok/tokens.txt", "t"}, {Type::File, "ok/../../x", "escaped"}});
    linked_ = archive_of({{Type::File, "m/tokens.txt", "t"}, {Type::Symlink, "m/model.onnx", "/etc/passwd"}});
    no_recogniser_ = archive_of({{Type::File, std::string(kTop) + "/bin/README", "nothing to run"}});
    files_.serve("/" + std::string(kServerAsset), server_);
    files_.serve(cli_url(""), runtime_);
    files_.serve(model_url(""), model_);
    files_.serve(kLatest, runtime_);
    files_.serve("/escaping.tar.bz2", escaping_);
    files_.serve("/linked.tar.bz2", linked_);
    files_.serve("/no-recogniser.tar.bz2", no_recogniser_);
    // A few bytes of the server, then nothing until the test ends.
    files_.server().Get("/stalled-server", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write(server_.data(), 4);
        while (!released_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sink.done();
        return true;
      });
    });
    ASSERT_TRUE(files_.start());
  }
  void TearDown() override { released_ = true; }

  std::string archive_of(const std::vector<ArchiveEntry>& entries) {
    const fs::path file = dir_.path() / ("fixture-" + std::to_string(++fixtures_) + ".tar.bz2");
    EXPECT_TRUE(testing::write_archive(file, ArchiveKind::TarBz2, entries));
    return tvl_testing::read_file(file);
  }

  Sources sources() const {
    return {.server_url = server_url(files_.url()),
            .server_sha256 = testing::sha256_hex(server_),
            .runtime_url = cli_url(files_.url()),
            .runtime_sha256 = testing::sha256_hex(runtime_),
            .model_url = model_url(files_.url()),
            .model_sha256 = testing::sha256_hex(model_),
            .local_builds = {dir_.path() / "build-a", dir_.path() / "build-b"}};
  }
  LocalEngines engines(Sources from, local_asr::DownloadLimits limits = {}) {
    return LocalEngines({.data_dir = dir_.path(),
                         .report = [this](const Progress& p) {
                           const std::lock_guard lock(mutex_);
                           phases_.push_back(p.phase);
                         },
                         .reaper_period = std::chrono::milliseconds(0),
                         .sherpa_sources = std::move(from),
                         .limits = limits});
  }
  std::vector<std::string> phases() {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> distinct;
    for (const auto& p : phases_) {
      if (distinct.empty() || distinct.back() != p) distinct.push_back(p);
    }
    phases_.clear();
    return distinct;
  }

  tvl_testing::TempDir dir_;
  const fs::path root_ = dir_.path() / "local-asr";
  const fs::path runtime_dir_ = root_ / "runtime";
  const fs::path model_dir_ = root_ / "models" / "sherpa-sensevoice";
  int fixtures_ = 0;
  const std::string server_ = "MZ the sherpa server";
  std::string runtime_;
  std::string model_;
  std::string escaping_;
  std::string linked_;
  std::string no_recogniser_;
  std::mutex mutex_;
  std::vector<std::string> phases_;
  std::atomic<bool> released_{false};
  testing::FileServer files_;
};

TEST_F(SherpaInstall, AFullInstallationAndASecondRunThatDownloadsNothing) {
  tvl_testing::LogCapture log;
  auto installer = engines(sources());
  const auto installed = installer.download(std::nullopt);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(is_installed(root_));
  EXPECT_TRUE(assets_ready(root_));
  EXPECT_EQ(tvl_testing::read_file(runtime_dir_ / "sherpa-server"), server_);
  EXPECT_EQ(tvl_testing::read_file(runtime_dir_ / kTop / "bin" / "sherpa-onnx-offline"), "\x7F" "ELF-offline");
  EXPECT_EQ(tvl_testing::read_file(model_dir_ / "sense-voice" / "model.int8.onnx"), "onnx-weights");
  EXPECT_EQ(tvl_testing::read_file(runtime_dir_ / ".tvl-runtime-tbz-sha256"), testing::sha256_hex(runtime_));
  EXPECT_EQ(tvl_testing::read_file(model_dir_ / ".tvl-model-tbz-sha256"), testing::sha256_hex(model_));
  EXPECT_TRUE(fs::is_empty(root_ / "download"));
  EXPECT_EQ(files_.requests(), 3U);
  EXPECT_EQ(phases(), (std::vector<std::string>{"server-exe", "runtime-tbz", "model-tbz", "done"}));
  EXPECT_TRUE(log.contains("[sherpa-asr] downloading server v0.1.0 " + sources().server_url));

  ASSERT_TRUE(installer.download(std::nullopt));
  EXPECT_EQ(files_.requests(), 3U);
  EXPECT_EQ(phases(), std::vector<std::string>{"done"});
  EXPECT_FALSE(installer.downloads().downloading());
}

TEST_F(SherpaInstall, EachFailureAnswersItsCodeAndPutsNothingUncheckedInPlace) {
  const auto with = [this](auto change) {
    Sources s = sources();
    change(s);
    return s;
  };
  const std::string wrong(64, 'a');
  const std::string upper = [&] {
    std::string d = testing::sha256_hex(model_);
    for (auto& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return d;
  }();
  const struct {
    const char* name;
    Sources from;
    std::string answer;
    bool server;      // the server in "runtime" afterwards
    bool recogniser;  // the recogniser there
    std::vector<std::string> left;  // what "download" keeps
  } cases[] = {
      {"a server of another digest", with([&](Sources& s) { s.server_sha256 = wrong; }), "sha256-mismatch", false,
       false, {}},
      {"a recogniser of another digest", with([&](Sources& s) { s.runtime_sha256 = wrong; }), "sha256-mismatch", true,
       false, {}},
      {"a model of another digest", with([&](Sources& s) { s.model_sha256 = wrong; }), "sha256-mismatch", true, true,
       {}},
      {"a release that is the latest",
       with([&](Sources& s) { s.runtime_url = files_.url(kLatest); }),
       "unpinned-url", true, false, {}},
      {"a model archive reaching outside",
       with([&](Sources& s) {
         s.model_url = files_.url("/escaping.tar.bz2");
         s.model_sha256 = testing::sha256_hex(escaping_);
       }),
       "path-traversal", true, true, {"model-tbz-extract", std::string(kModelAsset)}},
      {"a model archive with a link",
       with([&](Sources& s) {
         s.model_url = files_.url("/linked.tar.bz2");
         s.model_sha256 = testing::sha256_hex(linked_);
       }),
       "symlink-rejected", true, true, {"model-tbz-extract", std::string(kModelAsset)}},
      {"a recogniser archive without the recogniser",
       with([&](Sources& s) {
         s.runtime_url = files_.url("/no-recogniser.tar.bz2");
         s.runtime_sha256 = testing::sha256_hex(no_recogniser_);
       }),
       "install-incomplete", true, false, {}},
      {"no model there", with([&](Sources& s) { s.model_url = files_.url("/none.tar.bz2"); }),
       "404 Not Found: " + files_.url("/none.tar.bz2"), true, true, {}},
      {"a digest in capitals", with([&](Sources& s) { s.model_sha256 = upper; }), "", true, true, {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_);
    auto installer = engines(c.from);
    const auto before = files_.requests(kLatest);
    const auto got = installer.download(std::nullopt);
    EXPECT_EQ(got ? std::string() : got.error(), c.answer) << c.name;
    EXPECT_EQ(fs::exists(runtime_dir_ / "sherpa-server"), c.server) << c.name;
    EXPECT_EQ(find_named(runtime_dir_, kRecogniserNames).has_value(), c.recogniser) << c.name;
    EXPECT_EQ(assets_ready(root_), c.answer.empty()) << c.name;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root_ / "download")) left.push_back(e.path().filename().string());
    std::ranges::sort(left);
    EXPECT_EQ(left, c.left) << c.name;
    // Nothing of a refused archive reached the model's folder, or beyond
    // the folder it was unpacked in.
    const bool model_stage_done = c.answer.empty() || c.answer == "install-incomplete";
    EXPECT_EQ(find_named(model_dir_, kTokenNames).has_value(), model_stage_done) << c.name;
    EXPECT_FALSE(fs::exists(root_ / "download" / "x")) << c.name;
    EXPECT_EQ(files_.requests(kLatest), before) << c.name;
    EXPECT_FALSE(installer.downloads().downloading()) << c.name;
  }
}

// A server download that breaks off leaves nothing where the next run
// would take the server as installed: that run downloads it again.
TEST_F(SherpaInstall, AServerDownloadCutShortIsNeverTakenAsInstalled) {
  Sources cut = sources();
  cut.server_url = files_.url("/stalled-server");
  const auto stalled = engines(cut, {.stall = std::chrono::milliseconds(300)}).download(std::nullopt);
  released_ = true;
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "stalled");
  EXPECT_FALSE(find_named(runtime_dir_, kServerNames)) << "a part of a server in place";

  ASSERT_TRUE(engines(sources()).download(std::nullopt));
  EXPECT_EQ(files_.requests("/" + std::string(kServerAsset)), 1);
  EXPECT_EQ(tvl_testing::read_file(runtime_dir_ / "sherpa-server"), server_);
}

TEST_F(SherpaInstall, ALocalBuildIsUsedOnlyWhenItIsThePinnedServer) {
  tvl_testing::LogCapture log;
  const Sources from = sources();
  fs::create_directories(from.local_builds[0]);
  fs::create_directories(from.local_builds[1]);
  // The first candidate is another program; the second is the server.
  std::ofstream(from.local_builds[0] / "sherpa-server.exe") << "something else";
  std::ofstream(from.local_builds[1] / "sherpa-server") << server_;
  fs::permissions(from.local_builds[1] / "sherpa-server", fs::perms::owner_all);
  auto installer = engines(from);
  ASSERT_TRUE(installer.download(std::nullopt));
  EXPECT_EQ(files_.requests("/" + std::string(kServerAsset)), 0);
  EXPECT_EQ(tvl_testing::read_file(runtime_dir_ / "sherpa-server"), server_);
  EXPECT_EQ(fs::status(runtime_dir_ / "sherpa-server").permissions(), fs::perms::owner_all);
  EXPECT_TRUE(log.contains("[sherpa-asr] server from local build: " + (from.local_builds[1] / "sherpa-server").string()));
  EXPECT_TRUE(log.contains("[sherpa-asr] local build not used, not the pinned server: " +
                           (from.local_builds[0] / "sherpa-server.exe").string()));

  // No candidate is the server: it is downloaded.
  fs::remove_all(root_);
  std::ofstream(from.local_builds[1] / "sherpa-server") << "tampered";
  ASSERT_TRUE(engines(from).download(std::nullopt));
  EXPECT_EQ(files_.requests("/" + std::string(kServerAsset)), 1);
  EXPECT_EQ(tvl_testing::read_file(runtime_dir_ / "sherpa-server"), server_);
}

TEST(SherpaFiles, TheLookupTriesEachNameInBothPlacesOneFolderDeep) {
  tvl_testing::TempDir dir;
  const fs::path f = dir.path();
  const std::array<std::string_view, 2> names{"a.exe", "a"};
  const auto put = [&](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  };
  const auto found = [&]() -> std::string {
    const auto hit = find_named(f, names);
    return hit ? fs::relative(*hit, f).string() : "";
  };
  EXPECT_EQ(found(), "");
  put(f / "x" / "y" / "a");
  EXPECT_EQ(found(), "") << "two folders down";
  fs::create_directories(f / "a");
  EXPECT_EQ(found(), "") << "a folder of the name";
  put(f / "x" / "bin" / "a");
  EXPECT_EQ(found(), "x/bin/a");
  put(f / "bin" / "a.exe");
  EXPECT_EQ(found(), "bin/a.exe");
  fs::remove_all(f / "a");
  put(f / "a");
  EXPECT_EQ(found(), "bin/a.exe") << "each name in both places before the next";

  // The model needs its tokens and one of its weights files.
  const fs::path root = dir.path() / "root";
  put(root / "runtime" / "sherpa-onnx-offline");
  put(root / "models" / "sherpa-sensevoice" / "tokens.txt");
  EXPECT_FALSE(assets_ready(root));
  put(root / "models" / "sherpa-sensevoice" / "top" / "model.onnx");
  EXPECT_TRUE(assets_ready(root));
  EXPECT_FALSE(is_installed(root));
}

TEST(SherpaFiles, AddressesAndLocalBuildFolders) {
  EXPECT_EQ(server_url("https://dl.example"), "https://dl.example/sherpa-server-v0.1.0-win-x64.exe");
  EXPECT_EQ(cli_url("https://code.example"),
            "https://code.example/k2-fsa/sherpa-onnx/releases/download/v1.13.7/"
            "sherpa-onnx-v1.13.7-win-x64-static-MT-Release-no-tts.tar.bz2");
  EXPECT_EQ(model_url("https://code.example"),
            "https://code.example/k2-fsa/sherpa-onnx/releases/download/asr-models/"
            "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17.tar.bz2");
  const auto folders = local_build_folders();
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders.front(), fs::read_symlink("/proc/self/exe").parent_path());
#ifdef NDEBUG
  EXPECT_EQ(folders.size(), 1U) << "a release build looks beside itself only";
#endif
}

TEST(EngineFolders, AssertUnderResolvesInsideTheRootOrRefuses) {
  tvl_testing::TempDir dir;
  const fs::path root = dir.path() / "b";
  fs::create_directories(root / "x");
  fs::create_directories(dir.path() / "bc");
  fs::create_symlink(dir.path(), root / "out");
  const fs::path real = fs::canonical(root);
  const struct {
    fs::path path;
    std::string answer;  // the resolved path, relative to the root, or the refusal
  } cases[] = {
      {"x", "x"},
      {"x/./y", "x/y"},
      {"new/../z", "z"},
      {"x/../../y", "path-traversal"},
      {root / "x", "x"},
      {dir.path() / "bc", "path-traversal"},
      {"out", "path-traversal"},
      {"/etc", "path-traversal"},
  };
  for (const auto& c : cases) {
    const auto got = local_asr::assert_under(root, c.path);
    EXPECT_EQ(got ? fs::relative(*got, real).string() : got.error(), c.answer) << c.path;
  }
  EXPECT_EQ(local_asr::assert_under(dir.path() / "absent", "x").error(), "root-missing");
}

TEST(EngineFolders, TheMirrorSettingChoosesTheModelHost) {
  const local_asr::ModelHosts hosts{.hub = "https://hub.example", .mirror = "https://mirror.example"};
  const struct {
    std::string_view mirror;
    const char* host;
  } cases[] = {{"hf-mirror", "https://mirror.example"},
               {"HF-MIRROR", "https://hub.example"},
               {"", "https://hub.example"},
               {"huggingface", "https://hub.example"}};
  for (const auto& c : cases) {
    EXPECT_EQ(local_asr::hf_base(hosts, c.mirror), std::string(c.host) + "/Qwen/Qwen3-ASR-0.6B/resolve/main")
        << c.mirror;
  }
}

}  // namespace
}  // namespace tavrel_lib::voice::sherpa_asr
