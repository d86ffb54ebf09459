// The authorisation address, the code and error a redirect carries, and
// secrets as the log shows them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sample_provider.h"
#include "tavrel_lib/oauth/auth_text.h"

namespace tavrel_lib::oauth {
namespace {

// The sample without its redirect URI, so that only what a case adds is sent.
OAuthProviderConfig provider() {
  auto p = sample_provider();
  p.redirect_uri.reset();
  return p;
}

TEST(AuthUrl, ParametersComeInTheirOrderEncoded) {
  const struct {
    const char* name;
    void (*change)(OAuthProviderConfig&);
    std::string url;
  } cases[] = {
      {"client id only", [](OAuthProviderConfig&) {}, "https://auth.example/authorize?client_id=cid"},
      {"a query already", [](OAuthProviderConfig& p) { p.auth_url = " https://auth.example/a?x=1 "; },
       "https://auth.example/a?x=1&client_id=cid"},
      {"ends with ?", [](OAuthProviderConfig& p) { p.auth_url = "https://auth.example/a?"; },
       "https://auth.example/a?&client_id=cid"},
      {"all of them",
       [](OAuthProviderConfig& p) {
         p.client_id = " c i ";
         p.redirect_uri = " https://app.example/cb ";
         p.scopes = {"gist", "user"};
         p.auth_params = {{"state", "s/+"}, {"Z", "é"}, {" ", "blank key"}, {" k", "v"}};
       },
       "https://auth.example/authorize?client_id=c%20i&redirect_uri=https%3A%2F%2Fapp.example%2Fcb"
       "&scope=gist%20user&%20k=v&Z=%C3%A9&state=s%2F%2B"},
      {"comma separator, blank redirect",
       [](OAuthProviderConfig& p) {
         p.redirect_uri = "  ";
         p.scopes = {"a", "b"};
         p.scope_separator = ",";
       },
       "https://auth.example/authorize?client_id=cid&scope=a%2Cb"},
      {"one empty scope", [](OAuthProviderConfig& p) { p.scopes = {""}; },
       "https://auth.example/authorize?client_id=cid&scope="},
  };
  for (const auto& c : cases) {
    auto p = provider();
    c.change(p);
    const auto url = build_auth_url(p);
    ASSERT_TRUE(url.has_value()) << c.name << ": " << url.error();
    EXPECT_EQ(*url, c.url) << c.name;
  }
  auto blank = provider();
  blank.client_id = "  ";
  blank.auth_url = "";
  EXPECT_EQ(build_auth_url(blank).error(), "OAuth provider github is missing client_id");
  blank.client_id = "cid";
  EXPECT_EQ(build_auth_url(blank).error(), "OAuth provider github is missing auth_url");
}

TEST(AuthUrl, TheCodeAndTheErrorAreWholeQueryParameters) {
  const struct {
    const char* url;
    std::optional<std::string> code;
    bool error;
  } cases[] = {
      {"https://a/cb?code=abc&state=1", "abc", false},
      {"https://a/cb?state=1&code=abc", "abc", false},
      {"https://a/cb?error_code=E1&code=abc", "abc", false},
      {"https://a/cb?error_code=E1", std::nullopt, false},
      {"https://a/cb?xcode=1", std::nullopt, false},
      {"https://a/code=abc", std::nullopt, false},
      {"https://a/cb?code=&x=1", std::nullopt, false},
      {"https://a/cb?code=abc#frag", "abc", false},
      {"https://a/cb?code=a%2Fb", "a%2Fb", false},
      {"https://a/cb?CODE=abc", std::nullopt, false},
      {"https://a/cb?error=access_denied&error_description=no", std::nullopt, true},
      {"https://a/cb?code=abc&error=server_error", "abc", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_code_from_url(c.url), c.code) << c.url;
    EXPECT_EQ(query_parameter(c.url, "error").has_value(), c.error) << c.url;
  }
}

TEST(Masking, SecretsShowFourCharactersAndTheirLength) {
  EXPECT_EQ(mask_secret(""), "*** (len=0)");
  EXPECT_EQ(mask_secret("abc"), "abc*** (len=3)");
  EXPECT_EQ(mask_secret("gho_123456"), "gho_*** (len=10)");
  EXPECT_EQ(mask_secret("éééééé"), "éééé*** (len=6)");

  EXPECT_EQ(format_params_for_log({}), std::vector<std::string>{});
  EXPECT_EQ(format_params_for_log({{"code", "abcdef"}, {"client_secret", "s3cr3t!"}, {"Code", "abcdef"},
                                   {"client_id", "a=b&c"}}),
            (std::vector<std::string>{"code=abcd*** (len=6)", "client_secret=s3cr*** (len=7)", "Code=abcdef",
                                      "client_id=a=b&c"}));

  const nlohmann::json reply = {{"access_token", "gho_secret"}, {"token", 5},  {"refresh_token", "r123456"},
                                {"nested", {{"access_token", "x"}}},   {"scope", "gist"}, {"tok", "tok_abcdef"}};
  const nlohmann::json masked = sanitize_token_response(reply, "tok");
  EXPECT_EQ(masked["access_token"], "gho_*** (len=10)");
  EXPECT_EQ(masked["refresh_token"], "r123*** (len=7)");
  EXPECT_EQ(masked["tok"], "tok_*** (len=10)");
  EXPECT_EQ(masked["token"], 5);
  EXPECT_EQ(masked["nested"], reply["nested"]);
  EXPECT_EQ(masked["scope"], "gist");
  EXPECT_EQ(reply["access_token"], "gho_secret");
  EXPECT_EQ(sanitize_token_response(nlohmann::json::array({"gho_secret"}), "access_token"),
            nlohmann::json::array({"gho_secret"}));

  EXPECT_EQ(url_for_log("https://a/cb?error_code=E1&code=abcdef#x"),
            "https://a/cb?error_code=E1*** (len=2)&code=abcd*** (len=8)");
}

}  // namespace
}  // namespace tavrel_lib::oauth
