#include "tvl_db/credential_vault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tvl_testing/temp_dir.h"

namespace tvl_db {
namespace {

CredentialVault::Options file_only(const std::filesystem::path& key) {
  return {.key_file = key, .use_keyring = false};
}

TEST(CredentialVault, SealsAndOpensWithAKeyFileMadeOnce) {
  tvl_testing::TempDir dir;
  const auto key = dir / "credentials.key";
  auto vault = CredentialVault::open(file_only(key));
  ASSERT_TRUE(vault.has_value()) << vault.error().text();
  EXPECT_STREQ((*vault)->key_source(), "file");
  struct stat st{};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const struct {
    const char* plain;
  } cases[] = {{"ghp_secret"}, {""}, {"ünïcödé \"quoted\" \n"}};
  for (const auto& c : cases) {
    const std::string sealed = (*vault)->encrypt(c.plain);
    EXPECT_TRUE(CredentialVault::is_encrypted(sealed));
    EXPECT_EQ(sealed.find(c.plain[0] ? c.plain : "\x01"), std::string::npos);
    EXPECT_NE(sealed, (*vault)->encrypt(c.plain));  // a fresh nonce each time
    EXPECT_EQ((*vault)->decrypt(sealed).value(), c.plain);
  }

  // The same key file opens what the first vault sealed.
  const std::string sealed = (*vault)->encrypt("token");
  auto again = CredentialVault::open(file_only(key));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)->decrypt(sealed).value(), "token");
}

TEST(CredentialVault, PlainValuesPassAndForeignOrDamagedOnesFail) {
  tvl_testing::TempDir dir;
  auto vault = CredentialVault::open(file_only(dir / "a.key"));
  auto other = CredentialVault::open(file_only(dir / "b.key"));
  ASSERT_TRUE(vault.has_value() && other.has_value());

  EXPECT_EQ((*vault)->decrypt("stored before encryption").value(), "stored before encryption");
  auto foreign = (*vault)->decrypt((*other)->encrypt("x"));
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().text(), "Invalid operation: a stored credential cannot be opened with this key");
  EXPECT_FALSE((*vault)->decrypt("tvlenc:v1:!!!").has_value());
  EXPECT_FALSE((*vault)->decrypt("tvlenc:v1:AAAA").has_value());
}

TEST(CredentialVault, DamagedOrForeignKeyFileIsRefused) {
  tvl_testing::TempDir dir;
  std::ofstream(dir / "bad.key") << "not base64 at all";
  auto bad = CredentialVault::open(file_only(dir / "bad.key"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "Invalid operation: the credentials key is damaged");

  std::filesystem::create_directory(dir / "dir.key");
  EXPECT_FALSE(CredentialVault::open(file_only(dir / "dir.key")).has_value());
}

}  // namespace
}  // namespace tvl_db
