// The gist hosts' clients from the application's provider file: made empty
// when missing, secrets sealed in it, records built from it as it is now.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tavrel_lib/oauth/gist_providers.h"
#include "tavrel_lib/oauth/sign_in_window.h"
#include "tvl_db/database.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::oauth {
namespace {

class GistProviders : public testing::Test {
 protected:
  void SetUp() override {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = tvl_db::Database::open((dir_ / "db").string(), options);
    ASSERT_TRUE(opened.has_value());
    db_ = std::move(*opened);
  }
  std::string file_text() const {
    std::ifstream in(file_.path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write(const std::string& text) const {
    std::ofstream(file_.path) << text;
    ::chmod(file_.path.c_str(), 0644);
  }
  unsigned mode() const {
    struct stat st {};
    ::stat(file_.path.c_str(), &st);
    return st.st_mode & 0777;
  }

  tvl_testing::TempDir dir_;
  ProviderFile file_{dir_ / "oauth-providers.json"};
  std::unique_ptr<tvl_db::Database> db_;
};

TEST_F(GistProviders, AMissingFileIsMadeEmptySoSignInAsksForTheClient) {
  const auto github = gist_provider(GistHost::kGitHub, file_, *db_);
  ASSERT_TRUE(github.has_value()) << github.error();
  EXPECT_EQ(mode(), 0600u);
  EXPECT_NE(file_text().find(R"("github":{"webOrigin":"","clientId":"","clientSecret":"","redirectUri":""})"),
            std::string::npos)
      << file_text();
  EXPECT_EQ(github->id, "github");
  EXPECT_EQ(github->client_id, "");
  EXPECT_EQ(build_auth_url(*github).error(), "OAuth provider github is missing client_id");
}

TEST_F(GistProviders, RecordsComeFromTheFileWithTheirSecretSealedInIt) {
  write(R"({"github": {"webOrigin": "https://github.example/", "clientId": "Iv1.0123456789abcdef",
                       "clientSecret": "gh-secret-40", "redirectUri": "https://app.example/cb"},
            "gitee": {"webOrigin": "http://127.0.0.1:9", "clientId": "gitee-id", "clientSecret": "gitee-secret",
                      "redirectUri": "https://app.example/login"}})");
  const auto github = gist_provider(GistHost::kGitHub, file_, *db_);
  ASSERT_TRUE(github.has_value()) << github.error();
  EXPECT_EQ(github->name, "GitHub");
  EXPECT_EQ(github->auth_url, "https://github.example/login/oauth/authorize");
  EXPECT_EQ(github->token_url, "https://github.example/login/oauth/access_token");
  EXPECT_EQ(github->client_secret, "gh-secret-40");
  EXPECT_EQ(github->scopes, std::vector<std::string>{"gist"});
  EXPECT_TRUE(github->auth_params.empty() && github->token_params.empty());

  // Only the sealed form stays in the file, owner-only, and it opens again.
  const std::string sealed = file_text();
  EXPECT_EQ(sealed.find("gh-secret-40"), std::string::npos) << sealed;
  EXPECT_EQ(sealed.find("gitee-secret"), std::string::npos) << sealed;
  EXPECT_NE(sealed.find("tvlenc:v1:"), std::string::npos) << sealed;
  EXPECT_EQ(mode(), 0600u);
  const auto gitee = gist_provider(GistHost::kGitee, file_, *db_);
  ASSERT_TRUE(gitee.has_value()) << gitee.error();
  EXPECT_EQ(file_text(), sealed);
  EXPECT_EQ(gitee->client_secret, "gitee-secret");
  EXPECT_EQ(gitee->auth_url, "http://127.0.0.1:9/oauth/authorize");
  EXPECT_EQ(gitee->token_url, "http://127.0.0.1:9/oauth/token");
  EXPECT_EQ(gitee->redirect_uri, "https://app.example/login");
  EXPECT_TRUE(gitee->scopes.empty());
  EXPECT_EQ(gitee->auth_params, (std::map<std::string, std::string>{{"response_type", "code"}}));
  EXPECT_EQ(gitee->token_params, (std::map<std::string, std::string>{{"grant_type", "authorization_code"}}));
}

TEST_F(GistProviders, AFileThatCannotServeSaysWhy) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"github": {"webOrigin": "http://github.example", "clientId": "x"}})",
       "The GitHub sign-in address must be https: http://github.example"},
      {R"({"github": {"clientId": 5}})", "oauth-providers.json: invalid type: integer `5`, expected a string"},
      {"not json", "oauth-providers.json: "},
      {R"({"github": {"clientSecret": "tvlenc:v1:AAAA"}})", "oauth-providers.json: "},
  };
  for (const auto& c : cases) {
    write(c.text);
    const auto github = gist_provider(GistHost::kGitHub, file_, *db_);
    ASSERT_FALSE(github.has_value()) << c.text;
    EXPECT_TRUE(github.error().starts_with(c.error)) << github.error();
  }
}

}  // namespace
}  // namespace tavrel_lib::oauth
