// The WebDAV back-up against Debian's Apache with mod_dav on 127.0.0.1.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync_fixture.h"
#include "tvl_db/database.h"
#include "tvl_sync/checksum.h"
#include "tvl_sync/debounce.h"
#include "tvl_sync/webdav_client.h"
#include "tvl_testing/apache_dav.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/small_file_system.h"

namespace tvl_sync {
namespace {

using testing_support::Device;
using tvl_models::SyncActionResult;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ApacheSyncTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(apache_.start(error)) << error;
    a_.use_webdav(apache_.url(), apache_.username(), apache_.password());
    b_.use_webdav(apache_.url(), apache_.username(), apache_.password());
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "Apache's error log:\n" << apache_.error_log();
  }

  std::filesystem::path remote(const std::string& name) const { return apache_.root() / "tavrel" / name; }
  std::string remote_document() const { return read_file(remote("tavrel.json")); }
  nlohmann::json remote_metadata() const { return nlohmann::json::parse(read_file(remote("tavrel.meta"))); }
  // Writes a remote file as another program would, through the server.
  void put_remote(const std::string& name, const std::string& content) {
    auto client = WebDavClient::create(apache_.url(), apache_.username(), apache_.password()).value();
    ASSERT_TRUE(client.upload_file("tavrel/" + name, content).has_value());
  }
  void delete_remote(const std::string& name) {
    auto client = WebDavClient::create(apache_.url(), apache_.username(), apache_.password()).value();
    ASSERT_TRUE(client.delete_file("tavrel/" + name).has_value());
  }

  static SyncActionResult ok(SyncResult<SyncActionResult> result) {
    EXPECT_TRUE(result.has_value()) << result.error().text();
    return result.value_or(SyncActionResult{});
  }

  void baseline(Device& device, std::optional<std::string> checksum, std::optional<std::int64_t> time) {
    ASSERT_TRUE(device.db()
                    .update_config([&](tvl_models::Config& c) {
                      c.webdav_last_sync_checksum = checksum;
                      c.webdav_last_sync_timestamp = time;
                    })
                    .has_value());
  }

  tvl_testing::ApacheDav apache_;
  Device a_{"machine-a"};
  Device b_{"machine-b"};
};

TEST_F(ApacheSyncTest, TheConnectionTestAsksWithTheCredentials) {
  const auto target = a_.service().get_client();
  ASSERT_TRUE(target.has_value());
  const auto tested = target->client.test_connection();
  ASSERT_TRUE(tested.has_value()) << tested.error().text();
  EXPECT_TRUE(*tested);
  const auto wrong = WebDavClient::create(apache_.url(), apache_.username(), "not the password").value();
  EXPECT_EQ(wrong.test_connection().error().text(), "Authentication failed");
  EXPECT_EQ(wrong.download_file("tavrel/tavrel.json").error().text(), "Authentication failed");
}

TEST_F(ApacheSyncTest, AnUploadIsDownloadedAsTheSameLibraryElsewhere) {
  a_.add_snippet("Greeting", "Dear team, thanks for the update.");
  a_.add_snippet("Café order", "Un café, s'il vous plaît");
  ASSERT_TRUE(a_.db().update_config([](tvl_models::Config& c) { c.github_token = "ghp_secret_token"; }).has_value());
  b_.add_snippet("Only on b", "soon gone");
  a_.now = 1'767'225'700;

  const auto up = ok(a_.service().upload_to_webdav());
  EXPECT_EQ(up, (SyncActionResult{.success = true, .action = "upload", .message = "Backup uploaded successfully",
                                  .timestamp = 1'767'225'700, .local_time = 1'767'225'700,
                                  .remote_time = 1'767'225'700, .conflict = std::nullopt}));
  const std::string document = remote_document();
  EXPECT_EQ(document.find("ghp_secret_token"), std::string::npos) << "credentials left the machine";
  EXPECT_EQ(document.find(apache_.password()), std::string::npos);
  const std::string checksum = calculate_checksum(document);
  const std::string expected_meta = "{\n  \"version\": \"" + a_.config().version +
                                    "\",\n  \"machine_id\": \"machine-a\",\n  \"timestamp\": 1767225700,\n"
                                    "  \"checksum\": \"" + checksum + "\"\n}";
  EXPECT_EQ(read_file(remote("tavrel.meta")), expected_meta);
  EXPECT_EQ(a_.config().webdav_last_sync_checksum, checksum);
  EXPECT_EQ(a_.config().webdav_last_sync_timestamp, 1'767'225'700);

  b_.now = 1'767'226'000;
  const auto down = ok(b_.service().download_from_webdav());
  EXPECT_EQ(down, (SyncActionResult{.success = true, .action = "download", .message = "Backup restored successfully",
                                    .timestamp = 1'767'226'000, .local_time = 1'767'226'000,
                                    .remote_time = 1'767'225'700, .conflict = std::nullopt}));
  EXPECT_EQ(b_.descriptions(), a_.descriptions());
  EXPECT_EQ(b_.config().webdav_last_sync_checksum, checksum);
  EXPECT_EQ(b_.config().webdav_last_sync_timestamp, 1'767'225'700);
  // b's own settings stay b's.
  EXPECT_EQ(b_.config().machine_id, "machine-b");
  EXPECT_FALSE(b_.config().github_token.has_value());
}

// The root's "timestamp" member, when the document was made, with its
// value left out: two documents of one library differ only there.
std::string without_made_time(std::string document) {
  const std::string member = "\n  \"timestamp\": \"";
  const auto at = document.rfind(member);
  if (at == std::string::npos) return document;
  const auto end = document.find('"', at + member.size());
  return document.erase(at + member.size(), end - (at + member.size()));
}

// A document of several megabytes goes to the server in parts as the
// library is written: what the server stores is byte for byte the document
// the library writes whole, and the metadata names its checksum; so too
// for one large enough that the upload lets go of its parts as they are
// sent and reuses their room.
TEST_F(ApacheSyncTest, TheServerStoresTheDocumentTheLibraryWrites) {
  std::string text;
  for (int i = 0; text.size() < 900'000; ++i) text += "Ligne " + std::to_string(i) + " \"é€\" \\ tab\t\n";
  struct Case {
    int long_snippets;
    std::size_t at_least;
  };
  const Case cases[] = {{4, std::size_t{3} << 20}, {20, std::size_t{17} << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.long_snippets);
    Device device("machine-" + std::to_string(c.long_snippets));
    device.use_webdav(apache_.url(), apache_.username(), apache_.password());
    for (int i = 0; i < c.long_snippets; ++i) device.add_snippet("Long " + std::to_string(i), text + std::to_string(i));
    for (int i = 0; i < 50; ++i) device.add_snippet("Short " + std::to_string(i), "s" + std::to_string(i));
    const auto written = device.db().backup_with_options({.for_remote = true});
    ASSERT_TRUE(written.has_value());
    ASSERT_GT(written->size(), c.at_least);

    const tvl_testing::LogCapture log;
    ok(device.service().upload_to_webdav());
    EXPECT_FALSE(log.contains("sending the document whole")) << "Apache took the chunked document badly";
    const std::string stored = remote_document();
    // The time it was made is written with as many digits as it needs.
    EXPECT_EQ(without_made_time(stored).size(), without_made_time(*written).size());
    EXPECT_TRUE(without_made_time(stored) == without_made_time(*written)) << "the stored document differs";
    EXPECT_EQ(remote_metadata()["checksum"], calculate_checksum(stored));
    EXPECT_EQ(device.config().webdav_last_sync_checksum, calculate_checksum(*written));
  }
}

// The checksum an upload names is made while the document is written, from
// its pieces: whatever the library holds, it is the checksum of the text
// the server stores, and never the fallback made from the whole text.
TEST_F(ApacheSyncTest, TheChecksumMadeAsTheDocumentIsWrittenIsTheStoredDocuments) {
  const std::string awkward = "\"quoted\" back\\slash tab\t line\n bell\x07 nul-free \x1f é€😀 </script> \u2028";
  struct Case {
    std::string name;
    std::function<void(Device&)> fill;
  };
  const std::vector<Case> cases = {
      {"an empty library", [](Device&) {}},
      {"many small records, the lists in several pieces",
       [&](Device& d) {
         // Each snippet added rebuilds the library's triggers: a few hundred
         // of them fill several of the document's 32 KiB pieces.
         for (int i = 0; i < 400; ++i) d.add_snippet(awkward + std::to_string(i), awkward + std::string(i % 97, 'x'));
         const auto written = d.db().backup_with_options({.for_remote = true});
         ASSERT_TRUE(written.has_value());
         ASSERT_GT(written->size(), std::size_t{4} << 15);
       }},
      {"a record larger than a piece, between small ones",
       [&](Device& d) {
         d.add_snippet("small before", "a");
         d.add_snippet("large", std::string(700'000, 'L') + awkward);
         d.add_snippet("small after", "b");
       }},
      {"the clipboard history and its settings beside the library",
       [&](Device& d) {
         ASSERT_TRUE(d.db().update_config([](tvl_models::Config& c) { c.webdav_include_clipboard = true; }).has_value());
         d.add_snippet("one", awkward);
         for (int i = 0; i < 200; ++i) {
           auto item = tvl_models::ClipboardItem::make("clip" + std::to_string(i), tvl_models::ClipboardItemType::kText,
                                                       awkward + std::string(2000, static_cast<char>('a' + i % 26)));
           item.favorite = i % 3 == 0;
           ASSERT_TRUE(d.db().insert_clipboard_item(item).has_value());
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device device("machine-" + c.name.substr(0, 8));
    device.use_webdav(apache_.url(), apache_.username(), apache_.password());
    c.fill(device);
    const tvl_testing::LogCapture log;
    ok(device.service().upload_to_webdav());
    EXPECT_FALSE(log.contains("made from its whole text"));
    const std::string stored = remote_document();
    EXPECT_EQ(remote_metadata()["checksum"], calculate_checksum(stored));
    EXPECT_EQ(device.config().webdav_last_sync_checksum, calculate_checksum(stored));
  }
}

// A server that refuses the document halfway through its body (Apache's
// limit on a request body, past its first megabyte): the upload fails
// and reports no success, whatever the writer still had to write, and the
// server keeps the document and metadata it had, which another device
// still downloads whole.
TEST_F(ApacheSyncTest, ADocumentRefusedHalfwayLeavesTheServersOwnInPlace) {
  a_.use_webdav(apache_.url(), apache_.username(), apache_.password(), "limited");
  b_.use_webdav(apache_.url(), apache_.username(), apache_.password(), "limited");
  a_.add_snippet("Before", "small enough");
  ok(a_.service().upload_to_webdav());
  const auto stored = [&](const char* name) { return read_file(apache_.root() / "limited" / name); };
  const std::string document = stored("tavrel.json");
  const std::string meta = stored("tavrel.meta");
  const auto baseline = a_.config().webdav_last_sync_checksum;
  ASSERT_TRUE(baseline.has_value());
  for (int i = 0; i < 40; ++i) a_.add_snippet("Large " + std::to_string(i), std::string(300'000, 'x'));

  const auto up = a_.service().upload_to_webdav();
  ASSERT_FALSE(up.has_value()) << "an upload the server refused reported success";
  EXPECT_EQ(stored("tavrel.json"), document);
  EXPECT_EQ(stored("tavrel.meta"), meta);
  EXPECT_EQ(a_.config().webdav_last_sync_checksum, baseline);
  ok(b_.service().download_from_webdav());
  EXPECT_EQ(b_.descriptions(), std::vector<std::string>{"Before"});
}

TEST_F(ApacheSyncTest, TwoDevicesWithSettingsOfTheirOwnAgreeAfterADownload) {
  a_.add_snippet("Shared", "one");
  ASSERT_TRUE(b_.db().update_config([](tvl_models::Config& c) { c.language = "ja"; }).has_value());
  ok(a_.service().upload_to_webdav());
  ok(b_.service().download_from_webdav());
  const std::string document = remote_document();
  EXPECT_EQ(ok(b_.service().smart_sync()).action, "none");
  EXPECT_EQ(ok(a_.service().smart_sync()).action, "none");
  EXPECT_EQ(remote_document(), document) << "a device uploaded what the other already had";
}

// What the sync writes for itself is no change to sync: with a clock fed by
// the store's flushes as the program feeds it, a download (its restore and
// baseline) and an upload (its baseline) stamp nothing; an edit does.
TEST_F(ApacheSyncTest, TheSyncsOwnWritesStampNoDataChangeClock) {
  debounce::DataChangeClock clock([this] { return b_.now.load(); });
  const tvl_db::Subscription fed = b_.db().on_flush([&] { clock.notify_data_change(); });
  a_.add_snippet("Shared", "one");
  ok(a_.service().upload_to_webdav());
  ok(b_.service().download_from_webdav());
  ASSERT_EQ(b_.descriptions(), a_.descriptions());
  ok(b_.service().upload_to_webdav());
  EXPECT_EQ(clock.last_change(), 0u) << "the sync's own writes stamped the clock";
  b_.add_snippet("Mine", "two");
  EXPECT_EQ(clock.last_change(), static_cast<std::uint64_t>(b_.now.load()));
}

TEST_F(ApacheSyncTest, AModernChecksumThatDiffersFailsAndLeavesTheLibraryAsItWas) {
  a_.add_snippet("Original", "first");
  ok(a_.service().upload_to_webdav());
  const std::string expected = remote_metadata()["checksum"];
  std::string tampered = remote_document();
  tampered.replace(tampered.find("Original"), 8, "Tampered");
  put_remote("tavrel.json", tampered);
  b_.add_snippet("Mine", "kept");

  const auto down = b_.service().download_from_webdav();
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().text(), "Sync error: Backup checksum mismatch: expected " + expected + ", got " +
                                     calculate_checksum(tampered));
  EXPECT_EQ(b_.descriptions(), std::vector<std::string>{"Mine"});
  EXPECT_FALSE(b_.config().webdav_last_sync_checksum.has_value());
  EXPECT_TRUE(b_.safety_backups().empty());
}

// The checksum is read beside the restore: a document that differs from
// the one the metadata vouches for is refused for that, and changes
// nothing, whatever else the document would have been refused for or
// asked about.
TEST_F(ApacheSyncTest, AChecksumThatDiffersIsTheErrorWhateverElseTheDocumentWouldFailOn) {
  const struct {
    const char* name;
    std::string document;
  } cases[] = {
      {"a document that would empty the library",
       R"({"files": [], "groups": [], "root_group": null, "snippets": [], "version": "3.0"})"},
      {"a document that is no library", "[1, 2, 3]"},
      {"another account's library",
       R"({"account_type": "local", "files": [], "groups": [], "snippets": [], "version": "3.0"})"},
  };
  ASSERT_TRUE(b_.db().update_config([](tvl_models::Config& c) { c.account_type = "webdav"; }).has_value());
  b_.add_snippet("Mine", "kept");
  const std::string vouched = calculate_checksum(R"({"snippets": [{"description": "another"}]})");
  for (const auto& c : cases) {
    put_remote("tavrel.json", c.document);
    put_remote("tavrel.meta", R"({"version":"2.0.0","machine_id":"x","timestamp":5,"checksum":")" + vouched + R"("})");
    const auto down = b_.service().download_from_webdav();
    ASSERT_FALSE(down.has_value()) << c.name << ": answered " << down->action;
    EXPECT_EQ(down.error().text(), "Sync error: Backup checksum mismatch: expected " + vouched + ", got " +
                                       calculate_checksum(c.document))
        << c.name;
    EXPECT_EQ(b_.descriptions(), std::vector<std::string>{"Mine"}) << c.name;
    EXPECT_FALSE(b_.config().webdav_last_sync_checksum.has_value()) << c.name;
    EXPECT_TRUE(b_.safety_backups().empty()) << c.name;
  }
}

TEST_F(ApacheSyncTest, ALegacyChecksumIsOnlyLoggedAndTheComputedOneBecomesTheBaseline) {
  a_.add_snippet("Old device's", "content");
  ok(a_.service().upload_to_webdav());
  auto meta = remote_metadata();
  meta["checksum"] = "5d41402abc4b2a76b9719d911017c592";  // an older device's digest
  put_remote("tavrel.meta", meta.dump(2));
  const tvl_testing::LogCapture log;

  ok(b_.service().download_from_webdav());
  EXPECT_EQ(b_.descriptions(), a_.descriptions());
  const std::string actual = calculate_checksum(remote_document());
  EXPECT_EQ(log.count("[Sync] Legacy checksum mismatch: expected 5d41402abc4b2a76b9719d911017c592, got " + actual +
                      ". Continuing restore."),
            1u);
  EXPECT_EQ(b_.config().webdav_last_sync_checksum, actual);
}

// A download that cannot restore, whether the store refuses the document or
// it never arrives, leaves the library as it was and no safety back-up.
TEST_F(ApacheSyncTest, ADownloadThatCannotRestoreChangesNothing) {
  const struct {
    const char* name;
    std::function<void()> remote;
    SyncError::Kind kind;
  } cases[] = {
      {"a metadata document that vouches for a document that is no library",
       [this] {
         put_remote("tavrel.json", "[1, 2, 3]");
         put_remote("tavrel.meta", R"({"version":"2.0.0","machine_id":"x","timestamp":5,"checksum":")" +
                                       calculate_checksum("[1, 2, 3]") + R"("})");
       },
       SyncError::Kind::Database},
      {"a document gone from the server",
       [this] {
         a_.add_snippet("Original", "first");
         ok(a_.service().upload_to_webdav());
         std::filesystem::remove(remote("tavrel.json"));
       },
       SyncError::Kind::RemoteNotFound},
  };
  b_.add_snippet("Mine", "kept");
  for (const auto& c : cases) {
    c.remote();
    const auto down = b_.service().download_from_webdav();
    ASSERT_FALSE(down.has_value()) << c.name;
    EXPECT_EQ(down.error().kind, c.kind) << c.name << ": " << down.error().text();
    EXPECT_EQ(b_.descriptions(), std::vector<std::string>{"Mine"}) << c.name;
    EXPECT_TRUE(b_.safety_backups().empty()) << c.name;
  }
}

// A safety back-up the disk cannot take stops the download before the
// library is replaced; the older copies stay whole and no part of the new
// one is left.
TEST_F(ApacheSyncTest, ASafetyCopyThatDoesNotFitStopsTheDownloadAndKeepsTheOlderCopies) {
  auto mounted = tvl_testing::SmallFileSystem::mount(std::size_t{1} << 20);
  if (!mounted) GTEST_SKIP() << "no small file system to fill here: " << mounted.error();
  const auto& fs = **mounted;
  a_.add_snippet("Remote", "from a");
  ok(a_.service().upload_to_webdav());
  b_.add_snippet("Mine", "kept");
  // A library larger than the whole file system.
  for (int i = 0; i < 300; ++i) {
    auto item = tvl_models::ClipboardItem::make("c" + std::to_string(i), tvl_models::ClipboardItemType::kText,
                                                std::string(8000, static_cast<char>('a' + i % 26)));
    ASSERT_TRUE(b_.db().insert_clipboard_item(item).has_value());
  }
  const auto older = fs.path() / "tavrel-safety-20251231-000000.json";
  {
    std::ofstream out(older);
    out << R"({"version": "3.0"})";
  }
  (*mounted)->fill(16 * 1024);

  const WebDavSync service(b_.handle(), {.safety_backup_dir = fs.path(), .now = [this] { return b_.now.load(); }});
  const auto down = service.download_from_webdav();
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().kind, SyncError::Kind::Io) << down.error().text();
  EXPECT_NE(down.error().text().find("No space left on device"), std::string::npos) << down.error().text();
  EXPECT_EQ(b_.descriptions(), std::vector<std::string>{"Mine"});
  EXPECT_FALSE(b_.config().webdav_last_sync_checksum.has_value());
  EXPECT_EQ(read_file(older), R"({"version": "3.0"})");
  for (const auto& entry : std::filesystem::directory_iterator(fs.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("tavrel-safety-2026")) << entry.path();
    EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
  }
}

TEST_F(ApacheSyncTest, EachDownloadKeepsTheLibraryItReplacedTheNewestThreeKept) {
  std::vector<std::string> before;
  for (int i = 0; i < 4; ++i) {
    a_.add_snippet("Round " + std::to_string(i), "text");
    a_.now += 10;
    ok(a_.service().upload_to_webdav());
    before.push_back(nlohmann::json(b_.descriptions()).dump());
    b_.now = a_.now.load() + 1;
    ok(b_.service().download_from_webdav());
    ASSERT_EQ(b_.safety_backups().size(), std::min<std::size_t>(i + 1, 3));
  }
  const auto kept = b_.safety_backups();
  ASSERT_EQ(kept.size(), 3u);
  // The oldest went; each left holds the library of its download's moment.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    struct stat info {};
    ASSERT_EQ(::stat(kept[i].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << kept[i];
    const auto doc = nlohmann::json::parse(read_file(kept[i]));
    std::vector<std::string> descriptions;
    for (const auto& s : doc["snippets"]) descriptions.push_back(s["description"]);
    std::ranges::sort(descriptions);
    EXPECT_EQ(nlohmann::json(descriptions).dump(), before[i + 1]) << kept[i];
    EXPECT_TRUE(doc.contains("clipboardItems"));
  }
}

// Smart sync, one case per row of its decision, in order.

TEST_F(ApacheSyncTest, Row1NoRemoteBackupUploads) {
  a_.add_snippet("First", "one");
  const auto result = ok(a_.service().smart_sync());
  EXPECT_EQ(result.action, "upload");
  EXPECT_EQ(calculate_checksum(remote_document()), remote_metadata()["checksum"]);
}

TEST_F(ApacheSyncTest, Row1ADocumentWithoutItsMetadataIsAConflictNotOverwritten) {
  b_.add_snippet("Theirs", "two");
  ok(b_.service().upload_to_webdav());
  delete_remote("tavrel.meta");
  const std::string theirs = remote_document();
  a_.add_snippet("Mine", "one");

  const auto result = ok(a_.service().smart_sync());
  EXPECT_EQ(result.action, "conflict");
  EXPECT_FALSE(result.success);
  ASSERT_TRUE(result.conflict.has_value());
  EXPECT_EQ(result.conflict->remote_checksum, calculate_checksum(theirs));
  EXPECT_EQ(remote_document(), theirs);
  EXPECT_FALSE(std::filesystem::exists(remote("tavrel.meta")));
  EXPECT_EQ(a_.descriptions(), std::vector<std::string>{"Mine"});
}

TEST_F(ApacheSyncTest, Row1ADocumentWithoutItsMetadataThatMatchesGetsItsMetadata) {
  a_.add_snippet("Same", "one");
  ok(a_.service().upload_to_webdav());
  delete_remote("tavrel.meta");
  baseline(a_, std::nullopt, std::nullopt);
  a_.now += 60;
  const auto result = ok(a_.service().smart_sync());
  EXPECT_EQ(result.action, "none");
  EXPECT_EQ(remote_metadata()["checksum"], calculate_checksum(remote_document()));
  EXPECT_EQ(remote_metadata()["timestamp"], a_.now.load());
  EXPECT_EQ(a_.config().webdav_last_sync_checksum, remote_metadata()["checksum"]);
}

TEST_F(ApacheSyncTest, Row2TheMetadataAgreesNothingIsFetched) {
  a_.add_snippet("Same", "one");
  ok(a_.service().upload_to_webdav());
  // The document no longer matches its metadata: smart sync never looks.
  put_remote("tavrel.json", "damaged");
  baseline(a_, std::nullopt, std::nullopt);
  const auto result = ok(a_.service().smart_sync());
  EXPECT_EQ(result, (SyncActionResult{.success = true, .action = "none", .message = "Already in sync",
                                      .timestamp = a_.now.load(), .local_time = std::nullopt,
                                      .remote_time = a_.now.load(), .conflict = std::nullopt}));
  EXPECT_EQ(a_.config().webdav_last_sync_checksum, remote_metadata()["checksum"]);
}

TEST_F(ApacheSyncTest, Row3TheContentsAgreeUnderAnotherChecksumWhichIsRewritten) {
  a_.add_snippet("Same", "one");
  ok(a_.service().upload_to_webdav());
  auto meta = remote_metadata();
  meta["checksum"] = "legacy";
  put_remote("tavrel.meta", meta.dump(2));
  const auto result = ok(a_.service().smart_sync());
  EXPECT_EQ(result.action, "none");
  auto rewritten = remote_metadata();
  EXPECT_EQ(rewritten["checksum"], calculate_checksum(remote_document()));
  EXPECT_EQ(rewritten["timestamp"], meta["timestamp"]);
  EXPECT_EQ(rewritten["machine_id"], meta["machine_id"]);
  EXPECT_EQ(rewritten["version"], meta["version"]);
  // The next run agrees at once.
  EXPECT_EQ(ok(a_.service().smart_sync()).action, "none");
}

TEST_F(ApacheSyncTest, Row4OnlyTheLocalSideChangedUploads) {
  a_.add_snippet("First", "one");
  ok(a_.service().upload_to_webdav());
  a_.add_snippet("Second", "two");
  const auto result = ok(a_.service().smart_sync());
  EXPECT_EQ(result.action, "upload");
  ok(b_.service().download_from_webdav());
  EXPECT_EQ(b_.descriptions(), (std::vector<std::string>{"First", "Second"}));
}

TEST_F(ApacheSyncTest, Row5OnlyTheRemoteSideChangedDownloads) {
  a_.add_snippet("First", "one");
  ok(a_.service().upload_to_webdav());
  ok(b_.service().download_from_webdav());
  a_.add_snippet("Second", "two");
  ok(a_.service().upload_to_webdav());
  const auto result = ok(b_.service().smart_sync());
  EXPECT_EQ(result.action, "download");
  EXPECT_EQ(b_.descriptions(), (std::vector<std::string>{"First", "Second"}));
}

TEST_F(ApacheSyncTest, Row6NeverSyncedAndDifferentIsAConflict) {
  b_.add_snippet("Theirs", "two");
  b_.now = 1'767'225'000;
  ok(b_.service().upload_to_webdav());
  a_.add_snippet("Mine", "one");
  a_.now = 1'767'229'999;
  const auto result = ok(a_.service().smart_sync());
  const std::string theirs = calculate_checksum(remote_document());
  EXPECT_EQ(result, (SyncActionResult{
                        .success = false, .action = "conflict",
                        .message = "Sync conflict detected - please choose resolution",
                        .timestamp = 1'767'229'999, .local_time = 1'767'229'999, .remote_time = 1'767'225'000,
                        .conflict = tvl_models::BackupConflictInfo{
                            1'767'229'999, 1'767'225'000, "machine-a", "machine-b",
                            calculate_checksum(a_.db().backup_with_options({.for_remote = true}).value()), theirs,
                            {0, 1, a_.db().get_snippets().value().at(0).updated_at},
                            {0, 1, b_.db().get_snippets().value().at(0).updated_at},
                            std::nullopt}}));
  EXPECT_EQ(a_.descriptions(), std::vector<std::string>{"Mine"});
}

// A new device: nothing here can be lost, so the back-up simply arrives.
TEST_F(ApacheSyncTest, Row6NeverSyncedAndEmptyDownloads) {
  b_.add_snippet("Theirs", "two");
  ok(b_.service().upload_to_webdav());
  const auto result = ok(a_.service().smart_sync());
  EXPECT_EQ(result.action, "download");
  EXPECT_TRUE(result.success);
  EXPECT_EQ(a_.descriptions(), std::vector<std::string>{"Theirs"});
  EXPECT_EQ(a_.config().webdav_last_sync_checksum, remote_metadata()["checksum"]);
}

// A device keeping its library in the WebDAV account meets the back-up of
// another device's "this machine only" library: restored, it would hang
// beside the library this account shows (which would stay empty) and
// replace this machine's own. It is refused, and both stay.
TEST_F(ApacheSyncTest, ADownloadOfAnotherAccountsLibraryIsRefused) {
  b_.add_snippet("Theirs", "two");
  ok(b_.service().upload_to_webdav());
  a_.add_snippet("Local one", "kept");
  const std::string mine = a_.db().get_user_id();
  ASSERT_TRUE(a_.db().update_config([](tvl_models::Config& c) { c.account_type = "webdav"; }).has_value());
  a_.db().set_user_id("webdav");
  ASSERT_TRUE(a_.db().create_root_group().has_value());

  const auto refused = a_.service().download_from_webdav();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "Database error: Invalid operation: Backup account type '" + mine + "' does not match current 'webdav'");
  EXPECT_TRUE(a_.db().get_snippets().value().empty());
  a_.db().set_user_id(mine);
  EXPECT_EQ(a_.descriptions(), std::vector<std::string>{"Local one"});
}

// Rows 7 to 9: a baseline time without its checksum, as an older build or a
// hand-edited settings file leaves it. Nothing then tells whether the
// library changed since that time: edits made before a restart leave no
// mark in a fresh process, where the remote library used to be taken.
TEST_F(ApacheSyncTest, Rows7To9ATimeOnlyBaselineNeverReplacesTheLibrary) {
  struct Case {
    std::int64_t remote_time, baseline_time;
    const char* action;
  };
  const std::vector<Case> cases = {
      {2000, 1000, "conflict"},  // row 7, in a process that has seen no change
      {2000, 1999, "conflict"},  // row 8: the remote is newer than the baseline
      {2000, 2000, "upload"},    // row 9: it is not
      {2000, 2500, "upload"},
  };
  for (const auto& c : cases) {
    Device theirs("machine-b");
    Device mine("machine-a");
    theirs.use_webdav(apache_.url(), apache_.username(), apache_.password());
    mine.use_webdav(apache_.url(), apache_.username(), apache_.password());
    theirs.add_snippet("Theirs", "two");
    theirs.now = c.remote_time;
    ok(theirs.service().upload_to_webdav());
    mine.add_snippet("Edited before the restart", "one");
    baseline(mine, std::nullopt, c.baseline_time);
    EXPECT_EQ(ok(mine.service().smart_sync()).action, c.action) << c.baseline_time;
    EXPECT_EQ(mine.descriptions(), std::vector<std::string>{"Edited before the restart"});
    ok(theirs.service().download_from_webdav());
    const auto expected = std::string(c.action) == "upload" ? "Edited before the restart" : "Theirs";
    EXPECT_EQ(theirs.descriptions(), std::vector<std::string>{expected}) << c.baseline_time;
  }
}

TEST_F(ApacheSyncTest, Row10BothSidesChangedIsTheSameConflictUntilResolved) {
  a_.add_snippet("Shared", "one");
  ok(a_.service().upload_to_webdav());
  ok(b_.service().download_from_webdav());
  b_.add_snippet("Theirs", "two");
  ok(b_.service().upload_to_webdav());
  a_.add_snippet("Mine", "three");
  const std::string document = remote_document();
  const std::string meta = read_file(remote("tavrel.meta"));
  const auto baseline_before = a_.config().webdav_last_sync_checksum;

  const auto first = ok(a_.service().smart_sync());
  EXPECT_EQ(first.action, "conflict");
  a_.now += 30;
  const auto second = ok(a_.service().smart_sync());
  EXPECT_EQ(second.action, "conflict");
  EXPECT_EQ(second.conflict->local_checksum, first.conflict->local_checksum);
  EXPECT_EQ(second.conflict->remote_checksum, first.conflict->remote_checksum);
  EXPECT_EQ(remote_document(), document);
  EXPECT_EQ(read_file(remote("tavrel.meta")), meta);
  EXPECT_EQ(a_.config().webdav_last_sync_checksum, baseline_before);
  EXPECT_EQ(a_.descriptions(), (std::vector<std::string>{"Mine", "Shared"}));
}

TEST_F(ApacheSyncTest, AMissingBackUpBesideItsMetadataIsRemoteNotFound) {
  a_.add_snippet("First", "one");
  ok(a_.service().upload_to_webdav());
  delete_remote("tavrel.json");
  a_.add_snippet("Second", "two");
  EXPECT_EQ(a_.service().smart_sync().error().text(), "Remote file not found");
  EXPECT_EQ(a_.service().download_from_webdav().error().text(), "Remote file not found");
  delete_remote("tavrel.meta");
  EXPECT_EQ(a_.service().get_remote_metadata().value(), std::nullopt);
  EXPECT_EQ(a_.service().download_from_webdav().error().text(), "Remote file not found");
}

}  // namespace
}  // namespace tvl_sync
