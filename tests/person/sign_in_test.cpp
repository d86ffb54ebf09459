// Signing in to a code host as a person does it on the settings' Account
// page: "Sign in with GitHub" opens the host's own page in a window of the
// program; the person goes through the host's steps (one of which carries a
// "code=" of its own) and approves; the host sends them back to the
// callback, which never loads: the window closes and the page says the
// token is kept. The host is a stand-in on 127.0.0.1, named in the
// program's provider file as a person fills it in.
#include "support/person.h"

#include <fstream>
#include <sstream>

#include "tvl_testing/scripted_http_server.h"

namespace tvl_person {
namespace {

constexpr char kSecret[] = "client-secret-of-the-person-0123456789abc";

tvl_testing::ScriptedAnswer html(const std::string& body) {
  return {200, {{"Content-Type", "text/html; charset=utf-8"}}, "<!doctype html><html><body>" + body + "</body></html>"};
}

class SignIn : public PersonTest {};

TEST_F(SignIn, SignInWithACodeHost) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  // The application's own site, where the host sends the person back.
  tvl_testing::ScriptedHttpServer site([](const tvl_testing::ScriptedRequest&) { return html("<p>Callback page</p>"); });
  const std::string callback = site.url("/oauth/callback");
  tvl_testing::ScriptedHttpServer host([&](const tvl_testing::ScriptedRequest& request) -> tvl_testing::ScriptedAnswer {
    const std::string& target = request.target;
    if (target.starts_with("/login/oauth/authorize")) {
      return html("<h1>Sign in to the code host</h1><a href=\"/session?return_to=%2Fapprove&code=not-the-code\">"
                  "Sign in as octo</a>");
    }
    if (target.starts_with("/session")) {
      return html("<h1>Authorize Tavrel?</h1><a href=\"/approve\">Authorize</a>");
    }
    if (target.starts_with("/approve")) return {302, {{"Location", callback + "?code=abc&state=none"}}, ""};
    if (target.starts_with("/login/oauth/access_token")) {
      return {200, {{"Content-Type", "application/json"}}, R"({"access_token":"gho_person_token_1","scope":"gist"})"};
    }
    return {404, {}, ""};
  });

  const auto file = store_dir().parent_path() / "oauth-providers.json";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << nlohmann::json{{"github",
                                         {{"webOrigin", host.url()},
                                          {"clientId", "Iv1.person0123456789"},
                                          {"clientSecret", kSecret},
                                          {"redirectUri", callback}}}}
                             .dump();

  start();
  const ::Window settings = account_page("[data-part=code-host-check]");
  ASSERT_NE(settings, 0u);
  // What the page hears of the sign-in, in order, and the settings before.
  ASSERT_TRUE(page_holds("settings",
                         "(window.__heard = [], ['oauth-github-code', 'oauth-github-closed'].forEach((name) => "
                         "window.__TAVREL__.listen(name, (e) => window.__heard.push(name + ' ' + "
                         "JSON.stringify(e.payload)))), window.__TAVREL__.invoke('get_config').then((c) => "
                         "window.__before = c), true)"));
  ASSERT_TRUE(page_holds("settings", "!!window.__before"));

  ASSERT_TRUE(click_text("settings", settings, "Sign in with GitHub"));
  const ::Window signin = window("GitHub Authorization");
  ASSERT_NE(signin, 0u) << output();
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(display(), signin, &attributes));
  EXPECT_EQ(attributes.width, 1060);
  EXPECT_EQ(attributes.height, 780);
  ASSERT_TRUE(page_holds("oauth-github", "document.body.innerText.includes('Sign in to the code host')"))
      << page_text("oauth-github");
  screenshot(signin, "sign-in-host-page");

  // A step of the host's own carrying "code=" is only a page.
  ASSERT_TRUE(click_text("oauth-github", signin, "Sign in as octo"));
  ASSERT_TRUE(page_holds("oauth-github", "document.body.innerText.includes('Authorize Tavrel?')"))
      << page_text("oauth-github");
  EXPECT_EQ(page("settings", "window.__heard.length"), nlohmann::json(0));
  ASSERT_TRUE(click_text("oauth-github", signin, "Authorize"));

  ASSERT_TRUE(page_holds("settings", "window.__heard.length === 2")) << page("settings", "window.__heard")->dump();
  EXPECT_EQ(page("settings", "window.__heard"),
            nlohmann::json::array({"oauth-github-code \"abc\"", "oauth-github-closed null"}));
  EXPECT_TRUE(page_holds("settings", "document.body.innerText.includes('Signed in with GitHub')"))
      << page_text("settings") << output();
  EXPECT_FALSE(viewable(signin));
  screenshot(settings, "sign-in-signed-in");
  EXPECT_TRUE(site.requests().empty()) << site.requests()[0].target;

  // The host got the code and the client's own secret, once.
  std::vector<tvl_testing::ScriptedRequest> exchanges;
  for (const auto& request : host.requests()) {
    if (request.target.starts_with("/login/oauth/access_token")) exchanges.push_back(request);
  }
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].method, "POST");
  std::string encoded_callback;
  for (const char c : callback) encoded_callback += c == ':' ? "%3A" : c == '/' ? "%2F" : std::string(1, c);
  EXPECT_EQ(exchanges[0].body, "client_id=Iv1.person0123456789&client_secret=" + std::string(kSecret) +
                                   "&code=abc&redirect_uri=" + encoded_callback);
  EXPECT_EQ(exchanges[0].header("Accept"), "application/json");

  // Only the token changed, and the secret is no longer in the file in clear.
  ASSERT_TRUE(page_holds("settings", "(window.__after = undefined, window.__TAVREL__.invoke('get_config').then((c) => "
                                     "window.__after = c), true)"));
  ASSERT_TRUE(page_holds("settings", "!!window.__after"));
  auto before = *page("settings", "window.__before");
  auto after = *page("settings", "window.__after");
  EXPECT_EQ(after["githubToken"], "gho_person_token_1");
  before.erase("githubToken");
  after.erase("githubToken");
  EXPECT_EQ(after, before);
  std::stringstream sealed;
  sealed << std::ifstream(file).rdbuf();
  EXPECT_EQ(sealed.str().find(kSecret), std::string::npos);
  stop();
  EXPECT_EQ(output().find("gho_person_token_1"), std::string::npos);
}

}  // namespace
}  // namespace tvl_person
