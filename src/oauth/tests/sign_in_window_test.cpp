// The sign-in window on the headless shell: where it opens, which pages it
// lets load, and who hears how a sign-in ends.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>

#include "sample_provider.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "tavrel_lib/oauth/plugin.h"
#include "tavrel_lib/oauth/sign_in_window.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::oauth {
namespace {

using Kind = NavigationVerdict::Kind;

TEST(CallbackRule, OnlyTheRedirectUrisSchemeHostPortAndPathAreTheCallback) {
  const struct {
    const char* redirect;
    const char* url;
    Kind kind;
    const char* code = "";
  } cases[] = {
      {"http://127.0.0.1:7/cb", "http://127.0.0.1:7/cb?code=abc&state=1", Kind::kCode, "abc"},
      {" http://127.0.0.1:7/cb ", "http://127.0.0.1:7/cb?error_code=1&code=abc", Kind::kCode, "abc"},
      {"http://127.0.0.1:7/cb", "http://127.0.0.1:7/cbx?code=abc", Kind::kOther},
      {"http://127.0.0.1:7/cb", "http://127.0.0.1:7/cb/more?code=abc", Kind::kOther},
      {"http://127.0.0.1:7/cb", "http://127.0.0.1:8/cb?code=abc", Kind::kOther},
      {"http://127.0.0.1:7/cb", "https://127.0.0.1:7/cb?code=abc", Kind::kOther},
      {"http://127.0.0.1:7/cb", "http://evil.example/cb?code=abc", Kind::kOther},
      {"https://App.Example/login", "https://app.example:443/login?code=abc", Kind::kCode, "abc"},
      {"https://app.example/login", "https://app.example/login?error=access_denied", Kind::kError},
      {"https://app.example/login", "https://app.example/login?code=abc&error=server_error", Kind::kError},
      {"https://app.example/login", "https://app.example/login?error_code=1", Kind::kCallback},
      {"https://app.example/login", "https://app.example/login", Kind::kCallback},
      {"https://app.example/login", "about:blank", Kind::kOther},
  };
  for (const auto& c : cases) {
    const auto verdict = judge_navigation(c.redirect, c.url);
    EXPECT_EQ(verdict.kind, c.kind) << c.url;
    EXPECT_EQ(verdict.code, c.code) << c.url;
  }
}

class SignInWindow : public testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [label, url] : {std::pair{"settings", "index.html#/settings"}, std::pair{"main", "index.html"},
                                     std::pair{"plugin", "tavrel-plugin://p/k/page.html"}}) {
      ASSERT_TRUE(app_.create_window({.label = label, .url = url}).has_value());
    }
    install_oauth_plugin(app_, dir_.path());
  }

  static OAuthProviderConfig provider() { return sample_provider(); }
  std::shared_ptr<shell::HeadlessWindow> headless(const std::string& label) {
    return std::dynamic_pointer_cast<shell::HeadlessWindow>(*app_.window(label));
  }
  // The events each window's page heard, as "name payload".
  std::vector<std::string> heard(const std::string& label) {
    std::vector<std::string> out;
    for (const auto& e : headless(label)->events()) out.push_back(e.event + " " + e.payload);
    return out;
  }

  tvl_testing::TempDir dir_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
};

TEST_F(SignInWindow, ACodeOnTheCallbackGoesToTheApplicationsOwnPagesAndEndsTheSignIn) {
  ASSERT_TRUE(open_oauth_window(app_, provider()).has_value());
  const auto window = headless("oauth-github");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->is_visible());
  EXPECT_EQ(window->title(), "GitHub Authorization");
  EXPECT_EQ(window->config().width, 1060);
  EXPECT_EQ(window->config().height, 780);
  EXPECT_EQ(window->parent(), "settings");
  EXPECT_EQ(window->url(), "https://auth.example/authorize?client_id=cid&redirect_uri=http%3A%2F%2F127.0.0.1%3A7%2Fcb");

  // The provider's own steps, and look-alikes of the callback, load.
  for (const char* step : {"https://auth.example/login?return_to=x&code=not-yet", "https://evil.example/cb?code=x",
                           "http://127.0.0.1:8/cb?code=x", "http://127.0.0.1:7/cbx?code=x"}) {
    window->navigate(step);
    EXPECT_EQ(window->url(), step);
  }
  EXPECT_TRUE(heard("settings").empty());

  window->navigate("http://127.0.0.1:7/cb?code=abc");
  EXPECT_EQ(window->stopped_navigations(), std::vector<std::string>{"http://127.0.0.1:7/cb?code=abc"});
  EXPECT_FALSE(window->is_visible());
  const std::vector<std::string> ended{"oauth-github-code \"abc\"", "oauth-github-closed null"};
  EXPECT_EQ(heard("settings"), ended);
  EXPECT_EQ(heard("main"), ended);
  EXPECT_TRUE(heard("plugin").empty());
  EXPECT_TRUE(heard("oauth-github").empty());

  // The sign-in is over: its callback is just a page now.
  window->navigate("http://127.0.0.1:7/cb?code=late");
  EXPECT_EQ(window->url(), "http://127.0.0.1:7/cb?code=late");
  EXPECT_EQ(heard("settings"), ended);
}

TEST_F(SignInWindow, EveryOtherEndSendsOnlyTheClosedEvent) {
  const auto window = [&] { return headless("oauth-github"); };
  const auto closed_count = [&] {
    std::size_t n = 0;
    for (const auto& e : heard("main")) n += e == "oauth-github-closed null";
    return n;
  };
  // An error on the callback.
  ASSERT_TRUE(open_oauth_window(app_, provider()).has_value());
  window()->navigate("http://127.0.0.1:7/cb?error=access_denied&code=abc");
  EXPECT_FALSE(window()->is_visible());
  EXPECT_EQ(closed_count(), 1u);
  // The person closing the window.
  ASSERT_TRUE(open_oauth_window(app_, provider()).has_value());
  EXPECT_TRUE(window()->is_visible());
  app_.window_event("oauth-github", shell::WindowEvent::CloseRequested);
  EXPECT_EQ(closed_count(), 2u);
  // A second sign-in of the same provider ends the first, in the one window.
  ASSERT_TRUE(open_oauth_window(app_, provider()).has_value());
  ASSERT_TRUE(open_oauth_window(app_, provider()).has_value());
  EXPECT_EQ(closed_count(), 3u);
  EXPECT_TRUE(window()->is_visible());
  // The program ending.
  close_sign_in_windows(app_);
  EXPECT_EQ(closed_count(), 4u);
  EXPECT_FALSE(window()->is_visible());
  for (const auto& e : heard("main")) EXPECT_EQ(e.find("oauth-github-code"), std::string::npos) << e;
}

TEST_F(SignInWindow, AWindowThatCannotOpenSaysWhy) {
  const struct {
    void (*change)(OAuthProviderConfig&);
    const char* error;
  } cases[] = {
      {[](OAuthProviderConfig& p) { p.client_id = " "; }, "OAuth provider github is missing client_id"},
      {[](OAuthProviderConfig& p) { p.redirect_uri.reset(); }, "OAuth provider github is missing redirect_uri"},
      {[](OAuthProviderConfig& p) { p.redirect_uri = "  "; }, "OAuth provider github is missing redirect_uri"},
      {[](OAuthProviderConfig& p) { p.id = "git hub"; }, "Invalid OAuth provider id: git hub"},
      {[](OAuthProviderConfig& p) { p.redirect_uri = "no scheme"; }, "Invalid redirect URI: "},
      {[](OAuthProviderConfig& p) { p.auth_url = "authorize"; }, "Invalid URL: "},
  };
  for (const auto& c : cases) {
    auto p = provider();
    c.change(p);
    const auto opened = open_oauth_window(app_, p);
    ASSERT_FALSE(opened.has_value()) << c.error;
    EXPECT_TRUE(opened.error().starts_with(c.error)) << opened.error();
  }
  EXPECT_FALSE(app_.window("oauth-github").has_value());

  // Without a settings window the main one is the parent; without either, none.
  shell::App alone(shell::make_headless_backend(), tvl_runtime::global());
  ASSERT_TRUE(open_oauth_window(alone, provider()).has_value());
  EXPECT_EQ(std::dynamic_pointer_cast<shell::HeadlessWindow>(*alone.window("oauth-github"))->parent(), "");
  ASSERT_TRUE(alone.create_window({.label = "main", .url = "index.html"}).has_value());
  ASSERT_TRUE(open_oauth_window(alone, provider()).has_value());
  EXPECT_EQ(std::dynamic_pointer_cast<shell::HeadlessWindow>(*alone.window("oauth-github"))->parent(), "main");
}


// The plug-in's page commands, as the settings page calls them.
TEST_F(SignInWindow, ThePageCommandsReadTheirArgumentsAndAnswer) {
  std::map<std::string, shell::Manifest> manifests;
  manifests["oauth"].permissions = {{"allow-calls", {"open_oauth", "exchange_oauth_code"}, {}, {}}};
  auto access = shell::AccessTable::build(manifests, {{"app", {"settings"}, {}, true, {}, {{"oauth:allow-calls", {}}}}});
  ASSERT_TRUE(access.has_value());
  shell::Context context;
  context.access = std::move(*access);
  app_.configure(std::move(context));
  const auto call = [&](const std::string& command, const nlohmann::json& args) {
    const auto answer = app_.call_from_page({"settings", "settings", true, "app://localhost/index.html#/settings"},
                                            "plugin:oauth|" + command, args.dump());
    return answer ? *answer : "refused: " + answer.error();
  };
  auto record = nlohmann::json{{"id", "github"},          {"name", "GitHub"},     {"authUrl", "https://auth.example/a"},
                               {"tokenUrl", "https://auth.example/t"}, {"clientId", "cid"},
                               {"clientSecret", "s"},     {"redirectUri", "http://127.0.0.1:7/cb"}};
  EXPECT_EQ(call("open_oauth", {{"provider", record}}), "null");
  EXPECT_TRUE(headless("oauth-github")->is_visible());
  EXPECT_EQ(call("open_oauth", {{"provider", {"github", "GitHub", "a", "t", "c"}}}),
            "refused: invalid args `provider` for command `open_oauth`: invalid length 5, expected struct "
            "OAuthProviderConfig with 12 elements");
  EXPECT_EQ(call("exchange_oauth_code", {{"provider", record}}),
            "refused: invalid args `code` for command `exchange_oauth_code`: command exchange_oauth_code missing "
            "required key code");
  EXPECT_EQ(call("exchange_oauth_code", {{"provider", record}, {"code", 5}}),
            "refused: invalid args `code` for command `exchange_oauth_code`: invalid type: number, expected a string");
  record["clientId"] = " ";
  EXPECT_EQ(call("exchange_oauth_code", {{"provider", record}, {"code", "abc"}}),
            "refused: OAuth provider github is missing client_id");
}

}  // namespace
}  // namespace tavrel_lib::oauth
