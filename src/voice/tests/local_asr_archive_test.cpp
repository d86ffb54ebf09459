// The engines' archives unpacked: zip and bzip2-compressed tar fixtures
// written here by libarchive, whole, and with the entries that would
// reach outside the folder (a step up, an absolute path, links); and the
// Qwen engine installed from a server on 127.0.0.1 serving such a zip and
// the model's files, with their digests pinned.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "archive_fixture.h"
#include "sha256_hex.h"
#include "tavrel_lib/voice/local_asr.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::voice::local_asr {
namespace {

namespace fs = std::filesystem;

using Entry = testing::ArchiveEntry;
using testing::write_archive;

constexpr ArchiveKind kKinds[] = {ArchiveKind::Zip, ArchiveKind::TarBz2};
const char* name_of(ArchiveKind kind) { return kind == ArchiveKind::Zip ? "zip" : "tar.bz2"; }

TEST(EngineArchives, AWholeArchiveReplacesWhatTheFolderHeld) {
  for (const auto kind : kKinds) {
    tvl_testing::TempDir dir;
    const fs::path archive = dir.path() / "runtime.archive";
    ASSERT_TRUE(write_archive(archive, kind,
                              {{Entry::Type::Folder, "bin", ""},
                               {Entry::Type::File, "bin/sherpa-onnx-offline", "\x7F" "ELF"},
                               {Entry::Type::File, "tokenizers/tokenizer-0.6B.json", "{}"}}))
        << name_of(kind);
    const fs::path out = dir.path() / "runtime-extract";
    fs::create_directories(out);
    std::ofstream(out / "left-over") << "old";
    const auto unpacked = extract_archive(archive, out, kind);
    ASSERT_TRUE(unpacked) << name_of(kind) << ": " << unpacked.error();
    EXPECT_EQ(tvl_testing::read_file(out / "bin" / "sherpa-onnx-offline"), "\x7F" "ELF") << name_of(kind);
    EXPECT_EQ(tvl_testing::read_file(out / "tokenizers" / "tokenizer-0.6B.json"), "{}") << name_of(kind);
    EXPECT_FALSE(fs::exists(out / "left-over")) << name_of(kind);
  }
}

TEST(EngineArchives, EntriesThatReachOutsideAreRefusedAndWriteNothingThere) {
  const struct {
    const char* name;
    Entry entry;
    const char* code;
    bool tar_only = false;  // zip has no hard links: it stores one as a file
  } cases[] = {
      {"a step up", {Entry::Type::File, "../x", "escaped"}, "path-traversal"},
      {"a step up inside", {Entry::Type::File, "a/../../x", "escaped"}, "path-traversal"},
      {"an absolute path", {Entry::Type::File, "/x", "escaped"}, "path-traversal"},
      {"a symbolic link", {Entry::Type::Symlink, "link", "/etc/passwd"}, "symlink-rejected"},
      {"a hard link", {Entry::Type::Hardlink, "hard", "ok.txt"}, "symlink-rejected", true},
  };
  for (const auto kind : kKinds) {
    for (const auto& c : cases) {
      if (c.tar_only && kind == ArchiveKind::Zip) continue;
      tvl_testing::TempDir dir;
      const fs::path archive = dir.path() / "bad.archive";
      const fs::path out = dir.path() / "deep" / "runtime-extract";
      if (!write_archive(archive, kind, {{Entry::Type::File, "ok.txt", "fine"}, c.entry})) {
        ADD_FAILURE() << name_of(kind) << " cannot hold " << c.name;
        continue;
      }
      const auto unpacked = extract_archive(archive, out, kind);
      ASSERT_FALSE(unpacked) << name_of(kind) << ", " << c.name;
      EXPECT_EQ(unpacked.error(), c.code) << name_of(kind) << ", " << c.name;
      EXPECT_FALSE(fs::exists(dir.path() / "deep" / "x")) << name_of(kind) << ", " << c.name;
      EXPECT_FALSE(fs::exists(out / "link")) << name_of(kind) << ", " << c.name;
    }
  }
}

TEST(EngineArchives, AnUnreadableArchiveSaysWhereItFailed) {
  tvl_testing::TempDir dir;
  std::ofstream(dir.path() / "junk") << "not an archive at all";
  EXPECT_EQ(extract_archive(dir.path() / "junk", dir.path() / "out", ArchiveKind::Zip).error(), "unzip-failed");
  const auto tar = extract_archive(dir.path() / "junk", dir.path() / "out", ArchiveKind::TarBz2);
  ASSERT_FALSE(tar);
  EXPECT_EQ(tar.error().rfind("open-archive: ", 0), 0U) << tar.error();
  const auto missing = extract_archive(dir.path() / "absent", dir.path() / "out", ArchiveKind::TarBz2);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("open-archive: ", 0), 0U) << missing.error();
}

TEST(EngineArchives, ALinkFoundInTheUnpackedTreeIsRefused) {
  tvl_testing::TempDir dir;
  const fs::path root = dir.path() / "runtime";
  fs::create_directories(root / "bin");
  std::ofstream(root / "bin" / "server") << "x";
  EXPECT_TRUE(verify_tree(root, fs::canonical(root)));
  fs::create_symlink("/etc", root / "bin" / "etc");
  EXPECT_EQ(verify_tree(root, fs::canonical(root)).error(), "symlink-rejected");
}

// A server of the engine's files: the runtime zip, the configuration, the
// weights at the smallest size accepted and one byte under it, each model
// at the hub's path of the model below a host of its own.
class QwenInstall : public ::testing::Test {
 protected:
  static constexpr std::size_t kWeights = 83'886'080;
  static constexpr std::string_view kRepo = "/Qwen/Qwen3-ASR-0.6B/resolve/main";

  void SetUp() override {
    ASSERT_TRUE(write_archive(dir_.path() / "runtime.zip", ArchiveKind::Zip,
                              {{Entry::Type::File, "asr-macos-aarch64/asr-server", "#!server"},
                               {Entry::Type::File, "asr-macos-aarch64/tokenizers/tokenizer-0.6B.json", "{\"t\":1}"}}));
    zip_ = tvl_testing::read_file(dir_.path() / "runtime.zip");
    small_weights_ = weights_.substr(0, kWeights - 1);
    files_.serve("/runtime.zip", zip_);
    for (const std::string host : {"/model", "/mirror"}) {
      files_.serve(host + std::string(kRepo) + "/config.json", config_);
      files_.serve(host + std::string(kRepo) + "/model.safetensors", weights_);
    }
    files_.serve("/small" + std::string(kRepo) + "/config.json", config_);
    files_.serve("/small" + std::string(kRepo) + "/model.safetensors", small_weights_);
    ASSERT_TRUE(files_.start());
  }

  QwenSources sources(const std::string& hub = "/model") const {
    return {.runtime_url = files_.url("/runtime.zip"),
            .runtime_sha256 = testing::sha256_hex(zip_),
            .model_hosts = {.hub = files_.url(hub), .mirror = files_.url("/mirror")},
            .config_sha256 = testing::sha256_hex(config_),
            .weights_sha256 = weights_sha256_};
  }
  LocalEngines engines(QwenSources from) {
    return LocalEngines({.data_dir = dir_.path(),
                         .report = [this](const Progress& p) {
                           const std::lock_guard lock(mutex_);
                           phases_.push_back(p.phase);
                         },
                         .reaper_period = std::chrono::milliseconds(0),
                         .qwen_sources = std::move(from)});
  }
  std::size_t requests() { return files_.requests(); }

  tvl_testing::TempDir dir_;
  const fs::path root_ = dir_.path() / "local-asr";
  const fs::path model_ = root_ / "models" / "qwen3-asr-0.6b";
  std::string zip_;
  const std::string config_ = R"({"model_type":"qwen3_asr"})";
  const std::string weights_ = std::string(kWeights, 'w');
  std::string small_weights_;
  const std::string weights_sha256_ = testing::sha256_hex(weights_);
  std::mutex mutex_;
  std::vector<std::string> phases_;
  testing::FileServer files_;
};

TEST_F(QwenInstall, AFullInstallationAndASecondRunThatDownloadsNothing) {
  auto installer = engines(sources());
  const auto installed = installer.download(std::nullopt);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(installer.is_installed());
  EXPECT_EQ(tvl_testing::read_file(root_ / "runtime" / "asr-macos-aarch64" / "asr-server"), "#!server");
  EXPECT_EQ(tvl_testing::read_file(model_ / "tokenizer.json"), "{\"t\":1}");
  EXPECT_EQ(fs::file_size(model_ / "model.safetensors"), kWeights);
  EXPECT_EQ(tvl_testing::read_file(root_ / "runtime" / ".tvl-zip-sha256"), testing::sha256_hex(zip_));
  EXPECT_TRUE(fs::is_empty(root_ / "download"));
  EXPECT_EQ(requests(), 3U);
  {
    const std::lock_guard lock(mutex_);
    EXPECT_EQ(phases_.front(), "runtime-zip");
    EXPECT_EQ(phases_.back(), "done");
    phases_.clear();
  }
  ASSERT_TRUE(installer.download(std::nullopt));
  EXPECT_EQ(requests(), 3U);
  const std::lock_guard lock(mutex_);
  EXPECT_EQ(phases_, std::vector<std::string>{"done"});
}

TEST_F(QwenInstall, EachFailureAnswersItsCodeAndKeepsNothingOfThatFile) {
  auto wrong_runtime = sources();
  wrong_runtime.runtime_sha256 = std::string(64, 'a');
  auto wrong_weights = sources();
  wrong_weights.weights_sha256 = std::string(64, 'b');
  auto upper = sources();
  for (auto& c : upper.runtime_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    const char* name;
    QwenSources from;
    std::string answer;
    bool installed;
  } cases[] = {
      {"a runtime of another digest", wrong_runtime, "sha256-mismatch", false},
      {"weights of another digest", wrong_weights, "sha256-mismatch", false},
      {"weights a byte short", sources("/small"), "weights-too-small", false},
      {"no model there", sources("/none"), "404 Not Found: " + files_.url("/none" + std::string(kRepo) + "/config.json"),
       false},
      {"a digest in capitals", upper, "", true},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_);
    auto installer = engines(c.from);
    const auto got = installer.download(std::nullopt);
    EXPECT_EQ(got ? std::string() : got.error(), c.answer) << c.name;
    EXPECT_EQ(installer.is_installed(), c.installed) << c.name;
    EXPECT_FALSE(fs::exists(root_ / "download" / "asr-macos-aarch64.zip")) << c.name;
    EXPECT_FALSE(fs::exists(root_ / "download" / "model.safetensors")) << c.name;
    EXPECT_EQ(fs::exists(model_ / "model.safetensors"), c.installed) << c.name;
    EXPECT_FALSE(installer.downloads().downloading()) << c.name;
  }
}

// "hf-mirror" takes the model from the mirror, any other setting from the
// hub; the runtime comes from its own host either way.
TEST_F(QwenInstall, TheMirrorSettingChoosesWhereTheModelComesFrom) {
  const std::string mirrored = "/mirror" + std::string(kRepo) + "/model.safetensors";
  auto from_mirror = engines(sources("/none"));
  const auto installed = from_mirror.download(std::string("hf-mirror"));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(files_.requests(mirrored), 1);
  EXPECT_EQ(files_.requests("/runtime.zip"), 1);

  fs::remove_all(root_);
  for (const std::optional<std::string>& other : {std::optional<std::string>(), std::optional<std::string>("HF-MIRROR")}) {
    const auto refused = engines(sources("/none")).download(other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "404 Not Found: " + files_.url("/none" + std::string(kRepo) + "/config.json"));
  }
  EXPECT_EQ(files_.requests(mirrored), 1);
}

}  // namespace
}  // namespace tavrel_lib::voice::local_asr
