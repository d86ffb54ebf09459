// The credential-free copy for back-ups that leave the machine, and the rules
// the sync subsystems ask of the settings.

#include <gtest/gtest.h>

#include <string>

#include "settings_samples.h"
#include "tvl_models/config.h"

namespace tvl_models {
namespace {

TEST(RemoteBackupCopy, RemovesEveryCredentialAndChangesNothingElse) {
  const Config source = testing_samples::every_field_set();
  const Config before = source;
  const Config copy = source.sanitized_for_remote_backup();
  EXPECT_EQ(source, before);

  // The expected copy, built field by field from the source.
  Config expected = source;
  expected.github_token.reset();
  expected.gitee_token.reset();
  expected.gitlab_token.reset();
  expected.webdav_password.reset();
  expected.webdav_last_sync_checksum.reset();
  expected.webdav_last_sync_timestamp.reset();
  expected.cloud_token.reset();
  expected.cloud_personal_gist_cursor.reset();
  expected.cloud_personal_group_cursor.reset();
  expected.cloud_personal_order_cursor.reset();
  expected.cloud_personal_sync_enabled = false;
  for (auto& provider : expected.ai_providers) provider.api_key.reset();
  for (auto& service : expected.voice_asr_providers) service.api_key = "";
  for (auto& host : expected.image_hosts) {
    host.token.reset();
    host.access_key.reset();
    host.secret_key.reset();
    host.access_key_id.reset();
    host.secret_access_key.reset();
    host.access_key_secret.reset();
    host.secret_id.reset();
    host.password.reset();
    host.client_id.reset();
  }
  EXPECT_EQ(copy, expected);

  // No secret of the sample survives anywhere in the written copy.
  const std::string text = copy.serialize();
  EXPECT_EQ(text.find("_secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("sk-"), std::string::npos);
  EXPECT_NE(text.find(R"("apiKey":"","model":"whisper-large-v3-turbo")"), std::string::npos);
  EXPECT_NE(text.find(R"("webdavUsername":"ada","webdavPassword":null,)"), std::string::npos);
  ASSERT_EQ(copy.image_hosts.size(), 3U);
  EXPECT_EQ(copy.image_hosts[0].endpoint, "https://s3.example");
  EXPECT_EQ(copy.image_hosts[0].bucket, "pictures");
  EXPECT_EQ(copy.image_hosts[1].port, 2222);
  EXPECT_EQ(copy.image_hosts[1].username, "ada");
  EXPECT_EQ(copy.cloud_last_sync_at, source.cloud_last_sync_at);
  EXPECT_TRUE(copy.cloud_personal_sync_confirmed);
}

TEST(CloudRules, TokenPresence) {
  Config c = Config::defaults();
  EXPECT_FALSE(c.cloud_token_present());
  c.cloud_token = "";
  EXPECT_FALSE(c.cloud_token_present());
  c.cloud_token = " ";
  EXPECT_TRUE(c.cloud_token_present());
}

TEST(CloudRules, PersonalSyncNeedsSwitchConfirmationAndToken) {
  for (int mask = 0; mask < 8; ++mask) {
    Config c = Config::defaults();
    c.cloud_personal_sync_enabled = (mask & 1) != 0;
    c.cloud_personal_sync_confirmed = (mask & 2) != 0;
    if ((mask & 4) != 0) c.cloud_token = "t";
    EXPECT_EQ(c.cloud_personal_sync_active(), mask == 7) << mask;
  }
}

TEST(CloudRules, PersonalSyncConflictsWithOwnBackends) {
  struct Case {
    const char* account_type;
    bool webdav;
    bool conflicts;
  };
  for (const Case c : {Case{"local", false, false}, Case{"Local", false, true}, Case{"github", false, true},
                       Case{"gitee", false, true}, Case{"", false, true}, Case{"local", true, true}}) {
    Config config = Config::defaults();
    config.account_type = c.account_type;
    config.webdav_enabled = c.webdav;
    EXPECT_EQ(config.personal_sync_conflicts_with_byo(), c.conflicts) << c.account_type << c.webdav;
  }
}

}  // namespace
}  // namespace tvl_models
