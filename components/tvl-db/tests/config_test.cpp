#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "library_fixture.h"
#include "tvl_testing/log_capture.h"

namespace tvl_db {
namespace {

using testing_support::LibraryTest;
using testing_support::ok;

class ConfigTest : public LibraryTest {
 protected:
  // A complete stored record with the given interval.
  std::string record_with_interval(std::int32_t seconds) {
    Config c = Config::defaults();
    c.auto_sync_second = seconds;
    return c.serialize();
  }
};

TEST_F(ConfigTest, FirstReadStoresADefaultRecordWithTheMachineId) {
  tvl_testing::TempDir dir;
  OpenOptions options;
  options.credentials.use_keyring = false;
  int asked = 0;
  options.machine_id = [&asked] {
    ++asked;
    return std::string("machine-1");
  };
  auto db = std::move(Database::open(dir.path().string(), options).value());
  EXPECT_FALSE(ok(db->get("config_id_shared")).has_value());
  const Config config = ok(db->get_config());
  EXPECT_EQ(config.machine_id, "machine-1");
  EXPECT_EQ(config.account_type, "local");
  EXPECT_EQ(ok(db->get("config_id_shared")), config.serialize());
  EXPECT_EQ(ok(db->get_config()), config);
  // Asked for the first record only, never for one the store holds.
  EXPECT_EQ(asked, 1);
}

TEST_F(ConfigTest, IntervalCorrectionRunsOncePerStore) {
  const struct {
    const char* key;
    std::int32_t stored;
    std::int32_t read;
    bool flag_written;
  } cases[] = {
      {"config_id_local", 15, 600, true},
      {"config_id_shared", 15, 600, true},
      {"config_id_shared", 30, 30, false},
  };
  for (const auto& c : cases) {
    tvl_testing::TempDir dir;
    auto db = std::move(Database::open(dir.path().string()).value());
    ok(db->put(c.key, record_with_interval(c.stored)));
    EXPECT_EQ(ok(db->get_config()).auto_sync_second, c.read) << c.key;
    EXPECT_EQ(ok(db->get("config_auto_sync_legacy_migrated")).has_value(), c.flag_written);
    auto shared = Config::from_json(ok(db->get("config_id_shared")).value_or(""));
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(shared->auto_sync_second, c.read);
    EXPECT_TRUE(ok(db->get(c.key)).has_value());  // the older key is left in place
    EXPECT_EQ(ok(db->get_config()).auto_sync_second, c.read);
  }
  // A user who sets 15 again keeps it.
  Config config = ok(db_->get_config());
  config.auto_sync_second = 15;
  ok(db_->set_config(config));
  ok(db_->put("config_auto_sync_legacy_migrated", "1"));
  EXPECT_EQ(ok(db_->get_config()).auto_sync_second, 15);
}

TEST_F(ConfigTest, SharedKeyWinsAndBadRecordsFail) {
  ok(db_->put("config_id_local", "garbage"));
  ok(db_->put("config_id_shared", record_with_interval(30)));
  EXPECT_EQ(ok(db_->get_config()).auto_sync_second, 30);

  ok(db_->put("config_id_shared", R"({"name":"x"})"));
  auto bad = db_->get_config();
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().text().starts_with("Serialization error: missing field")) << bad.error().text();
}

TEST_F(ConfigTest, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
  for (const char* key : {"config_id_shared", "config_id_local"}) {
    tvl_testing::TempDir dir;
    auto db = std::move(Database::open(dir.path().string()).value());
    Config stored = Config::defaults();
    stored.name = "Ada";
    std::string text = stored.serialize();
    const auto at = text.find(R"("name":"Ada")");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::strlen(R"("name":"Ada")"), "\"name\":\"A\xff" "da\xe2\x82\"");
    ok(db->put(key, text));
    EXPECT_EQ(ok(db->get_config()).name, "A\xef\xbf\xbd" "da\xef\xbf\xbd") << key;
  }
}

TEST_F(ConfigTest, TokenSettersAndCaptureSettings) {
  ok(db_->set_github_token("gh"));
  ok(db_->set_gitee_token("ge"));
  Config before = ok(db_->get_config());
  ok(db_->set_github_token(std::nullopt));
  Config after = ok(db_->get_config());
  EXPECT_EQ(after.github_token, std::nullopt);
  before.github_token.reset();
  EXPECT_EQ(after, before);

  EXPECT_EQ(ok(db_->get_capture_config()), CaptureConfig{});
  EXPECT_FALSE(present("capture_config"));
  CaptureConfig capture;
  capture.pin.always_on_top = false;
  ok(db_->set_capture_config(capture));
  EXPECT_EQ(ok(db_->get_capture_config()), capture);
  ok(db_->put("capture_config", "[1,"));
  EXPECT_TRUE(db_->get_capture_config().error().text().starts_with("Serialization error: "));
}

TEST_F(ConfigTest, CredentialsAreEncryptedAtRest) {
  Config config = ok(db_->get_config());
  config.github_token = "ghp_plain_secret";
  config.cloud_token = "cloud_plain_secret";
  config.ai_providers.push_back({.id = "p", .provider = "openai", .api_key = "sk_plain_secret"});
  config.voice_asr_providers.push_back({.id = "v", .api_key = "asr_plain_secret"});
  tvl_models::ImageHostConfig host;
  host.id = "h";
  host.name = "H";
  host.password = "host_plain_secret";
  config.image_hosts.push_back(host);
  ok(db_->set_config(config));

  const std::string stored = ok(db_->get("config_id_shared")).value();
  EXPECT_EQ(stored.find("plain_secret"), std::string::npos);
  EXPECT_NE(stored.find("tvlenc:v1:"), std::string::npos);
  EXPECT_EQ(ok(db_->get_config()), config);
  struct stat st{};
  ASSERT_EQ(::stat((dir_.path() / "credentials.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A record stored before encryption reads as it is; a credential sealed
  // with another key reads as unset.
  Config raw = config;
  raw.github_token = "tvlenc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  ok(db_->put("config_id_shared", raw.serialize()));
  const Config read = ok(db_->get_config());
  EXPECT_EQ(read.github_token, std::nullopt);
  EXPECT_EQ(read.cloud_token, "cloud_plain_secret");
}

TEST_F(ConfigTest, ConcurrentChangesAreNeverLost) {
  const Config start = ok(db_->get_config());
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Each writer changes its own field and a shared counter.
        EXPECT_TRUE(db_->update_config([&](Config& c) {
                         c.trigger_keys.push_back(std::to_string(t));
                         c.auto_sync_second += 1;
                       }).has_value());
      }
    });
  }
  for (auto& th : threads) th.join();
  const Config config = ok(db_->get_config());
  EXPECT_EQ(config.trigger_keys.size(), start.trigger_keys.size() + kThreads * kRounds);
  EXPECT_EQ(config.auto_sync_second, start.auto_sync_second + kThreads * kRounds);
}

// The handle keeps the record in memory; every way the record is written
// must be seen by the very next read, and a snapshot already handed out
// never changes under its holder.
TEST_F(ConfigTest, TheSnapshotFollowsEveryWriter) {
  const auto with_interval = [&](std::int32_t seconds) {
    Config c = ok(db_->get_config());
    c.auto_sync_second = seconds;
    return c;
  };
  const struct {
    const char* writer;
    std::function<void()> write;
    std::int32_t interval;
  } cases[] = {
      {"set_config", [&] { ok(db_->set_config(with_interval(31))); }, 31},
      {"update_config", [&] { ok(db_->update_config([](Config& c) { c.auto_sync_second = 32; })); }, 32},
      {"raw put", [&] { ok(db_->put("config_id_shared", with_interval(33).serialize())); }, 33},
      {"raw batch", [&] { ok(db_->apply({{"config_id_shared", with_interval(34).serialize()}})); }, 34},
      {"raw removal", [&] { ok(db_->remove_key("config_id_shared")); }, Config::defaults().auto_sync_second},
      {"token setter", [&] { ok(db_->set_github_token("gh")); }, Config::defaults().auto_sync_second},
  };
  for (const auto& c : cases) {
    const auto before = ok(db_->config_snapshot());
    ASSERT_NE(before, nullptr) << c.writer;
    const Config held = *before;
    c.write();
    const auto after = ok(db_->config_snapshot());
    ASSERT_NE(after, nullptr) << c.writer;
    EXPECT_EQ(after->auto_sync_second, c.interval) << c.writer;
    EXPECT_EQ(*before, held) << c.writer << ": a snapshot in hand changed";
    EXPECT_EQ(ok(db_->get_config()), *after) << c.writer;
    auto stored = Config::from_json(ok(db_->get("config_id_shared")).value_or(""));
    ASSERT_TRUE(stored.has_value()) << c.writer;
    EXPECT_EQ(stored->auto_sync_second, c.interval) << c.writer;
  }
  EXPECT_EQ(ok(db_->config_snapshot())->github_token, "gh");
}

// Every page sets its theme as it starts: a change that leaves the record
// as it was must not write, flush or count as a write (caches follow the
// write count), whether the record is in memory or read from the store for
// the change; one that changes a field writes as before.
TEST_F(ConfigTest, AChangeThatChangesNothingWritesNothing) {
  ok(db_->update_config([](Config& c) { c.theme = "dark"; }));
  const struct {
    const char* change;
    std::function<void(Config&)> apply;
    bool from_store;
    bool writes;
  } cases[] = {
      {"the same theme", [](Config& c) { c.theme = "dark"; }, false, false},
      {"the same theme, record read from the store", [](Config& c) { c.theme = "dark"; }, true, false},
      {"nothing at all", [](Config&) {}, false, false},
      {"a field set and set back", [](Config& c) { c.minimize = !c.minimize; c.minimize = !c.minimize; }, false, false},
      {"another theme", [](Config& c) { c.theme = "light"; }, false, true},
      {"the theme back", [](Config& c) { c.theme = "dark"; }, true, true},
  };
  for (const auto& c : cases) {
    if (c.from_store) ok(db_->put("config_id_shared", ok(db_->get_config()).serialize()));
    const auto writes = db_->write_count();
    const Config before = ok(db_->get_config());
    const Config written = ok(db_->update_config(c.apply));
    Config expected = before;
    c.apply(expected);
    EXPECT_EQ(written, expected) << c.change;
    EXPECT_EQ(ok(db_->get_config()), expected) << c.change;
    EXPECT_EQ(db_->write_count() != writes, c.writes) << c.change;
    auto stored = Config::from_json(ok(db_->get("config_id_shared")).value_or(""));
    ASSERT_TRUE(stored.has_value()) << c.change;
    EXPECT_EQ(stored->theme, expected.theme) << c.change;
  }
}

// Restore and import never write the settings record, even from a document
// that carries one: the snapshot goes on showing the stored record.
TEST_F(ConfigTest, RestoreAndImportLeaveTheSnapshotAsStored) {
  ok(db_->update_config([](Config& c) { c.auto_sync_second = 41; }));
  add_snippet(root_, "kept", {"kp"});
  const std::string document = ok(db_->backup());
  ASSERT_EQ(nlohmann::json::parse(document).at("config").at("autoSyncSecond"), 41);
  const struct {
    const char* writer;
    std::function<void()> write;
  } cases[] = {
      {"restore", [&] { ok(db_->restore(document)); }},
      {"overwrite import", [&] { ok(db_->import_backup(document, true)); }},
      {"merge import", [&] { ok(db_->import_backup(document, false)); }},
  };
  std::int32_t interval = 41;
  for (const auto& c : cases) {
    ok(db_->update_config([&](Config& config) { config.auto_sync_second = ++interval; }));
    c.write();
    EXPECT_EQ(ok(db_->config_snapshot())->auto_sync_second, interval) << c.writer;
    auto stored = Config::from_json(ok(db_->get("config_id_shared")).value_or(""));
    ASSERT_TRUE(stored.has_value()) << c.writer;
    EXPECT_EQ(stored->auto_sync_second, interval) << c.writer;
  }
}

// A write that fails before the store holds the record (here: the
// credentials key cannot be kept anywhere) leaves every reader on the old
// record, and the change is not half made.
TEST(ConfigFailedWrite, LeavesTheSnapshotAsItWas) {
  tvl_testing::TempDir dir;
  const auto not_a_folder = dir.path() / "plain-file";
  std::ofstream(not_a_folder) << "x";
  OpenOptions options;
  options.credentials.use_keyring = false;
  options.credentials.key_file = not_a_folder / "credentials.key";
  auto db = std::move(Database::open((dir.path() / "db").string(), options).value());
  const auto before = ok(db->config_snapshot());
  const std::string stored = ok(db->get("config_id_shared")).value_or("");

  Config changed = *before;
  changed.auto_sync_second = 77;
  changed.github_token = "ghp_secret";
  const auto set = db->set_config(changed);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().kind, DbError::Kind::InvalidOperation) << set.error().text();
  const auto updated = db->update_config([](Config& c) {
    c.auto_sync_second = 78;
    c.gitee_token = "gitee_secret";
  });
  ASSERT_FALSE(updated.has_value());

  EXPECT_EQ(ok(db->config_snapshot()), before);
  EXPECT_EQ(ok(db->get_config()).auto_sync_second, before->auto_sync_second);
  EXPECT_EQ(ok(db->get("config_id_shared")).value_or(""), stored);
  // A write the store can hold goes through afterwards.
  ok(db->update_config([](Config& c) { c.auto_sync_second = 79; }));
  EXPECT_EQ(ok(db->config_snapshot())->auto_sync_second, 79);
}

// Reads after the first come from memory: a credential that cannot be
// opened is reported once, when the record is read from the store, not on
// every read (the key path reads the settings on every key release).
TEST_F(ConfigTest, ReadsDecryptOnlyWhenTheRecordIsReadFromTheStore) {
  tvl_testing::LogCapture log;
  Config config = ok(db_->get_config());
  config.github_token = "tvlenc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  config.cloud_token = "cloud_plain_secret";
  ok(db_->put("config_id_shared", config.serialize()));
  for (int read = 0; read < 3; ++read) {
    const Config got = ok(db_->get_config());
    EXPECT_EQ(got.github_token, std::nullopt);
    EXPECT_EQ(got.cloud_token, "cloud_plain_secret");
  }
  EXPECT_EQ(log.count("Stored credential githubToken cannot be opened"), 1u);
  // A raw write of the record is read from the store again.
  ok(db_->put("config_id_shared", config.serialize()));
  (void)ok(db_->get_config());
  (void)ok(db_->get_config());
  EXPECT_EQ(log.count("Stored credential githubToken cannot be opened"), 2u);
}

}  // namespace
}  // namespace tvl_db
