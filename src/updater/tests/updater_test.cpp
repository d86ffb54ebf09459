// The updater against a feed on a loopback server: nothing newer (204), a
// signed release found, downloaded, kept and installed, badly signed
// packages, and feeds that give no usable release.
#include "tavrel_lib/updater/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

#include "release_feed.h"
#include "tvl_testing/files.h"

namespace tavrel_lib::updater {
namespace {

using testing::HasSubstr;
using testing_feed::KeyPair;

class UpdaterFeedTest : public testing_feed::ReleaseFeed {};

TEST_F(UpdaterFeedTest, NoContentMeansNothingToUpdate) {
  config_.endpoints = {server_.url("/none")};
  const auto found = Updater(config_).check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(*found);
}

TEST_F(UpdaterFeedTest, SignedReleaseIsFoundDownloadedKeptAndInstalled) {
  const Updater updater(config_);
  const auto found = updater.check();
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(asked_, "/feed/linux/" + config_.arch + "/7.1.0");
  EXPECT_EQ((*found)->version, "7.2.0");
  EXPECT_EQ((*found)->notes, "Faster start");

  std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
  bool finished = false;
  const auto bytes = updater.download(
      **found,
      [&](std::uint64_t received, std::uint64_t total) { steps.emplace_back(received, total); },
      [&] { finished = true; });
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, package_);
  EXPECT_TRUE(finished);
  // Every piece is reported against the announced whole, the last one at it.
  ASSERT_GE(steps.size(), 2u);
  EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
  for (const auto& [received, total] : steps) EXPECT_EQ(total, package_.size());
  EXPECT_EQ(steps.back().first, package_.size());

  const auto kept = updater.save(**found, *bytes);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->parent_path(), config_.download_dir);
  EXPECT_EQ(tvl_testing::read_file(*kept), package_);
  struct stat st {};
  ASSERT_EQ(::stat(kept->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(updater.install(*bytes));
  EXPECT_EQ(tvl_testing::read_file(config_.install_path), package_);
  ASSERT_EQ(::stat(config_.install_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(files_beside_program(), 1);
}

TEST_F(UpdaterFeedTest, KeptPackageNamesCarryOnlyPlainCharactersOfTheVersion) {
  const Updater updater(config_);
  const auto kept = updater.save(Release{.version = "../7.2.0+b/1 x"}, "bytes");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->parent_path(), config_.download_dir);
  EXPECT_EQ(kept->filename(), "tavrel_update_.._7.2.0+b_1_x.pkg");
}

TEST_F(UpdaterFeedTest, BadSignatureIsRefused) {
  KeyPair other;
  std::string tampered = package_;
  tampered[10] ^= 1;
  for (const auto& signature :
       {other.sign(package_), key_.sign(tampered), std::string("not base64!"), std::string()}) {
    release("7.2.0", signature, "/pkg");
    const Updater updater(config_);
    const auto found = updater.check();
    ASSERT_TRUE(found && *found);
    const auto bytes = updater.download(**found, {}, {});
    ASSERT_FALSE(bytes);
    EXPECT_THAT(bytes.error(), HasSubstr("signature is not valid"));
  }
}

TEST_F(UpdaterFeedTest, UnannouncedLengthReportsNoTotal) {
  release("7.2.0", key_.sign(package_), "/pkg-unannounced");
  const Updater updater(config_);
  const auto found = updater.check();
  ASSERT_TRUE(found && *found);
  std::vector<std::uint64_t> totals;
  const auto bytes = updater.download(
      **found, [&](std::uint64_t, std::uint64_t total) { totals.push_back(total); }, {});
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, package_);
  ASSERT_FALSE(totals.empty());
  EXPECT_THAT(totals, testing::Each(0u));
}

TEST_F(UpdaterFeedTest, FeedsWithoutAUsableReleaseAnswerErrors) {
  // The same or an older version is nothing to update.
  manifest_["version"] = "7.1.0";
  auto same = Updater(config_).check();
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
    bool on_download;  // the feed is fine; its package is not
  };
  const std::vector<Case> cases = {
      {"platform missing",
       [&] {
         release("7.2.0", key_.sign(package_), "/pkg");
         manifest_.erase("url");
         manifest_["platforms"] = {
             {"windows-x86_64", {{"url", server_.url("/pkg")}, {"signature", "x"}}}};
       },
       "no package for linux-", false},
      {"no version",
       [&] {
         manifest_ = {{"notes", "x"}};
       },
       "no valid release", false},
      {"package gone", [&] { release("7.2.0", key_.sign(package_), "/gone"); }, "status 404", true},
      {"insecure endpoint", [&] { config_.endpoints = {"http://example.com/feed.json"}; },
       "not secure", false},
      // Begins like the loopback address, but names another host.
      {"loopback look-alike", [&] { config_.endpoints = {"http://127.0.0.1:80@example.com/feed.json"}; },
       "not secure", false},
      {"loopback look-alike package",
       [&] { release("7.2.0", key_.sign(package_), "/pkg"); manifest_["url"] = "http://localhost:1@example.com/pkg"; },
       "not secure", true},
      {"no endpoint", [&] { config_.endpoints.clear(); }, "no update endpoint configured", false},
      {"no key", [&] { config_.public_key.clear(); }, "no update public key configured", true},
  };
  for (const auto& c : cases) {
    const auto saved = config_;
    c.arrange();
    const Updater updater(config_);
    auto found = updater.check();
    std::string error;
    if (!c.on_download) {
      ASSERT_FALSE(found) << c.name;
      error = found.error();
    } else {
      ASSERT_TRUE(found && *found) << c.name;
      const auto bytes = updater.download(**found, {}, {});
      ASSERT_FALSE(bytes) << c.name;
      error = bytes.error();
    }
    EXPECT_THAT(error, HasSubstr(c.error)) << c.name;
    config_ = saved;
    release("7.2.0", key_.sign(package_), "/pkg");
  }

  // A platforms map serves the running platform's entry.
  manifest_.erase("url");
  manifest_.erase("signature");
  manifest_["platforms"] = {{"linux-" + config_.arch,
                             {{"url", server_.url("/pkg")}, {"signature", key_.sign(package_)}}}};
  const Updater updater(config_);
  const auto found = updater.check();
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version, "7.2.0");
  EXPECT_TRUE(updater.download(**found, {}, {}));
}

// The feed comes from the network: its nesting has the same bound, and
// the same error, as every other JSON read from outside.
TEST_F(UpdaterFeedTest, ManifestsNestedPastTheLimitAreRefused) {
  const auto arrays = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The release with one more member, `value`.
  const auto with_extra = [&](const std::string& value) {
    std::string text = manifest_.dump();
    text.insert(text.size() - 1, R"(,"extra":)" + value);
    return text;
  };
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: the release is found
  };
  const std::vector<Case> cases = {
      {"127 levels", with_extra(arrays(126)), ""},
      {"128 levels", with_extra(arrays(127)), "recursion limit exceeded"},
      {"30,000 levels", with_extra(arrays(30'000)), "recursion limit exceeded"},
      {"not JSON", R"({"version":)", "the update feed gave no valid release"},
  };
  for (const auto& c : cases) {
    manifest_text_ = c.text;
    const auto found = Updater(config_).check();
    if (c.error.empty()) {
      ASSERT_TRUE(found && *found) << c.name;
      EXPECT_EQ((*found)->version, "7.2.0") << c.name;
    } else {
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error(), c.error) << c.name;
    }
  }
}

TEST(UpdateSignature, VerifiesOnlyTheSignedBytesUnderTheKey) {
  ASSERT_GE(sodium_init(), 0);
  KeyPair key;
  EXPECT_TRUE(verify_signature("abc", key.sign("abc"), key.public_b64()));
  EXPECT_FALSE(verify_signature("abd", key.sign("abc"), key.public_b64()));
  EXPECT_FALSE(verify_signature("abc", key.sign("abc"), KeyPair().public_b64()));
  EXPECT_FALSE(verify_signature("abc", key.sign("abc"), "short"));
}

}  // namespace
}  // namespace tavrel_lib::updater
