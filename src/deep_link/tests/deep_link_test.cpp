// The program's own links: the route grammar, the three routes' keys, the
// command line's links, the one-time completion of a pending sign-in, and
// that no log line ever holds a sign-in token.
#include "tavrel_lib/deep_link/deep_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "shell/app.h"
#include "shell/headless_window.h"
#include "tavrel_lib/windows/main_window.h"
#include "tavrel_lib/windows/settings_window.h"
#include "tvl_testing/log_capture.h"

namespace tavrel_lib {
namespace {

using namespace std::chrono_literals;
using windows::search::SearchInitialPayload;
using testing::ElementsAre;
using Files = std::vector<std::string>;

constexpr std::string_view kToken = "0123456789abcdef0123456789ABCDEF";

// The real settings and main windows of a headless desktop; the search
// window's opening and the sign-in are recorded.
class DeepLinkTest : public testing::Test {
 protected:
  DeepLinkTest() {
    actions_.show_settings_window = windows::settings::show_settings_window;
    actions_.show_main_window = windows::show_main_window;
    actions_.show_search_window = [this](shell::App&, const SearchInitialPayload& payload) {
      searches_.push_back(payload);
    };
    actions_.clipboard_files = [this] { return clipboard_; };
    actions_.login = login_;
    actions_.apply_device_login = [this](shell::App&, std::string token) {
      std::lock_guard lock(mutex_);
      tokens_.push_back(std::move(token));
    };
    app_.listen("share-pack:import", [this](const shell::Event& e) { imports_.push_back(e.payload); });
  }
  // A sign-in link opens the settings window on the runtime: the test ends
  // only once it has, so no step outlives the application.
  ~DeepLinkTest() override {
    if (signed_in_) {
      EXPECT_TRUE(eventually([this] { return settings_shown(); }));
    }
  }
  bool handle(std::string_view url) {
    const bool handled = deep_link::handle_deep_link(app_, url, actions_);
    signed_in_ = signed_in_ || (handled && url.find("cloud-auth") != std::string_view::npos);
    return handled;
  }
  bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  }
  std::vector<std::string> tokens() {
    std::lock_guard lock(mutex_);
    return tokens_;
  }
  bool settings_shown() {
    auto w = app_.window(windows::settings::kSettingsLabel);
    return w && (*w)->is_visible();
  }

  tvl_testing::LogCapture log_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  std::shared_ptr<deep_link::DeviceLogin> login_ = std::make_shared<deep_link::DeviceLogin>();
  std::optional<Files> clipboard_;
  deep_link::DeepLinkActions actions_;
  std::vector<SearchInitialPayload> searches_;
  std::vector<std::string> imports_;
  std::mutex mutex_;
  std::vector<std::string> tokens_;
  bool signed_in_ = false;
};

TEST(DeepLinkGrammar, TheRouteIsTrimmedOfSlashesAndComparedExactly) {
  struct Case {
    std::string_view url;
    std::optional<std::string_view> route;
  };
  const Case cases[] = {
      {"tavrel://search?q=x", "search"},
      {"tavrel:///search/?q=x", "search"},
      {"tavrel://import", "import"},
      {"tavrel://Search?q=x", "Search"},
      {"tavrel://cloud-auth/?token=1", "cloud-auth"},
      {" tavrel://search", std::nullopt},
      {"tavrel:search", std::nullopt},
      {"https://search", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(deep_link::deep_link_route(c.url), c.route);
  }
}

TEST(DeepLinkGrammar, SearchLinksGiveTheirQueryAndFiles) {
  struct Case {
    std::string_view url;
    SearchInitialPayload payload;
  };
  const Case cases[] = {
      {"tavrel://search?q=hello%20world", {.q = "hello world"}},
      {"tavrel://search?q=a+b", {.q = "a+b"}},
      {"tavrel://search?Q=x&q=", {.q = "x"}},
      {"tavrel://search?files=/a,,/b%20,&q=", {.files = Files{"/a", "/b"}}},
      {"tavrel://search?files=%20,%20", {.files = Files{}}},
      {"tavrel://search?files=/a&files=&files=/c", {.files = Files{"/c"}}},
      {"tavrel://search", {}},
      {"tavrel://search?qq=x&q", {}},
      // A stray "%" stays; bytes that are not UTF-8 keep the text undecoded.
      {"tavrel://search?q=100%", {.q = "100%"}},
      {"tavrel://search?q=%FF%41", {.q = "%FF%41"}},
      {"tavrel://search?q=%C3%A9t%C3%A9", {.q = "\xC3\xA9t\xC3\xA9"}},
      {"  tavrel://search?q=%20%20x%20  ", {.q = "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(deep_link::parse_search_deep_link(c.url), c.payload);
  }
}

TEST(DeepLinkGrammar, SignInLinksNeedAWellFormedCodeAndToken) {
  const std::string token(kToken);
  struct Case {
    std::string url;
    std::optional<deep_link::CloudAuthLink> link;
  };
  const std::vector<Case> cases{
      {"tavrel://cloud-auth?user_code=abcd-1234&token=" + token, {{"ABCD1234", token}}},
      {" tavrel://cloud-auth/?TOKEN=" + token + "&User_Code=WXYZ%205678 ", {{"WXYZ5678", token}}},
      {"tavrel://cloud-auth?token=" + std::string(128, 'f') + "&user_code=ABCD1234",
       {{"ABCD1234", std::string(128, 'f')}}},
      // A later valid value replaces an earlier one.
      {"tavrel://cloud-auth?user_code=AAAA1111&token=" + token + "&user_code=BBBB2222",
       {{"BBBB2222", token}}},
      {"tavrel://cloud-auth?user_code=ABCD1234", std::nullopt},
      {"tavrel://cloud-auth?token=" + token, std::nullopt},
      {"tavrel://cloud-auth?user_code=ABCD1234&token=" + token.substr(1), std::nullopt},
      {"tavrel://cloud-auth?user_code=ABCD1234&token=" + std::string(129, 'a'), std::nullopt},
      {"tavrel://cloud-auth?user_code=ABCD1234&token=" + token.substr(1) + "g", std::nullopt},
      {"tavrel://cloud-auth?user_code=ABC-123&token=" + token, std::nullopt},
      {"tavrel://cloud-auth?user_code=ABCD12345&token=" + token, std::nullopt},
      {"tavrel://cloud-auth?user_code=" + std::string(25, '-') + "ABCD1234&token=" + token, std::nullopt},
      // A bad value ends the parse, whatever follows.
      {"tavrel://cloud-auth?token=xyz&user_code=ABCD1234&token=" + token, std::nullopt},
      {"tavrel://search?user_code=ABCD1234&token=" + token, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(deep_link::parse_cloud_auth_url(c.url), c.link);
  }
}

TEST(DeepLinkGrammar, ArgumentsAreUnwrappedAndSplitSignInLinksRejoined) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> urls;
  };
  const std::vector<Case> cases{
      {{"tavrel", "tavrel://cloud-auth?user_code=ABCD1234", "token=ff"},
       {"tavrel://cloud-auth?user_code=ABCD1234&token=ff"}},
      {{" \"tavrel://search?q=x\" "}, {"tavrel://search?q=x"}},
      // Quotes are removed after the white space, and only at the ends.
      {{"\" tavrel://search\""}, {}},
      {{"tavrel://search?q=x", "token=ff"}, {"tavrel://search?q=x"}},
      {{"user_code=1", "TAVREL://search"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deep_link::collect_deep_link_urls(c.args), c.urls);
  }
}

TEST_F(DeepLinkTest, OnlyTheThreeRoutesAreHandled) {
  const std::pair<std::string_view, bool> cases[] = {
      {"tavrel://search?q=x", true},
      {"tavrel:///search/?q=x", true},
      {"tavrel://import?d=", true},
      {"tavrel://cloud-auth", true},
      {"tavrel://Search?q=x", false},
      {" tavrel://search?q=x", false},
      {"tavrel://settings", false},
      {"https://example.com/search", false},
  };
  for (const auto& [url, handled] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(handle(url), handled);
  }
  EXPECT_EQ(searches_.size(), 2u);
}

TEST_F(DeepLinkTest, ASearchLinkOpensTheSearchWindowWithTheClipboardsFilesWhenItNamesNone) {
  clipboard_ = Files{"/home/u/a.txt", "/home/u/b.png"};
  EXPECT_TRUE(handle("tavrel://search?q=say%20%22hi%22"));
  EXPECT_TRUE(handle("tavrel://search?files=/x"));
  EXPECT_TRUE(handle("tavrel://search"));
  clipboard_.reset();
  EXPECT_TRUE(handle("tavrel://search?files=,"));
  ASSERT_EQ(searches_.size(), 4u);
  EXPECT_EQ(searches_[0], (SearchInitialPayload{.q = "say \"hi\"", .files = Files{"/home/u/a.txt", "/home/u/b.png"}}));
  EXPECT_EQ(searches_[1].files, Files{"/x"});
  EXPECT_EQ(searches_[2], (SearchInitialPayload{.files = Files{"/home/u/a.txt", "/home/u/b.png"}}));
  EXPECT_EQ(searches_[3].files, Files{}) << "an empty list stays empty without clipboard files";
  EXPECT_THAT(log_.messages("tavrel_lib::window"),
              testing::IsSupersetOf({R"([Setup] Deep link search: q=Some("say \"hi\""))",
                                     "[Setup] Deep link search: q=None"}));
}

TEST_F(DeepLinkTest, AnImportLinkShowsTheMainWindowAndHandsThePackOn) {
  // The program runs: its main page listens.
  app_.page_listens(windows::kMainLabel, "share-pack:import");
  EXPECT_TRUE(handle("tavrel://import?x=1&d=abc"));
  EXPECT_THAT(imports_, ElementsAre("\"abc\""));
  EXPECT_TRUE(log_.contains("[Share] Deep link import: encoded_len=3"));

  const std::string long_pack(65537, 'a');
  EXPECT_TRUE(handle("tavrel://import?d=" + long_pack + "&d=%20second%20&d=third"));
  EXPECT_THAT(imports_, ElementsAre("\"abc\"", "\"second\""));
  EXPECT_TRUE(handle("tavrel://import?d=" + std::string(65536, 'b') + " \t"));
  EXPECT_EQ(imports_.size(), 3u);
  EXPECT_TRUE(log_.contains("[Share] Deep link import: encoded_len=65536"));

  EXPECT_TRUE(handle("tavrel://import?d="));
  EXPECT_TRUE(handle("tavrel://import?d=" + long_pack));
  EXPECT_EQ(imports_.size(), 3u);
  EXPECT_EQ(log_.count("[Setup] Deep link import: invalid url"), 2u);
}

// A link that starts the program comes before the main page can hear it:
// the pack waits for the page, reaches it once, and a page loaded again
// later is not handed it a second time.
TEST_F(DeepLinkTest, AnImportBeforeTheMainPageListensWaitsForItAndGoesOnce) {
  auto main = app_.create_window({.label = std::string(windows::kMainLabel)});
  ASSERT_TRUE(main.has_value());
  EXPECT_TRUE(handle("tavrel://import?d=first"));
  EXPECT_TRUE(handle("tavrel://import?d=second"));
  EXPECT_TRUE(imports_.empty());
  EXPECT_TRUE((*main)->is_visible()) << "the window is shown at once; only the pack waits";

  app_.page_listens("search", "share-pack:import");
  app_.page_listens(windows::kMainLabel, "config:changed");
  EXPECT_TRUE(imports_.empty()) << "another page, or another event, is not the one waiting";

  app_.page_listens(windows::kMainLabel, "share-pack:import");
  EXPECT_THAT(imports_, ElementsAre("\"first\"", "\"second\""));
  const auto page = std::static_pointer_cast<shell::HeadlessWindow>(*main)->events();
  EXPECT_EQ(std::ranges::count(page, std::string("share-pack:import"), &shell::DeliveredEvent::event), 2);
  app_.page_loaded(windows::kMainLabel);
  app_.page_listens(windows::kMainLabel, "share-pack:import");
  EXPECT_EQ(imports_.size(), 2u);

  // Reloaded and not yet listening: the next link waits again.
  app_.page_loaded(windows::kMainLabel);
  EXPECT_TRUE(handle("tavrel://import?d=third"));
  EXPECT_EQ(imports_.size(), 2u);
  app_.page_listens(windows::kMainLabel, "share-pack:import");
  EXPECT_THAT(imports_, ElementsAre("\"first\"", "\"second\"", "\"third\""));
}

TEST_F(DeepLinkTest, APendingCodeCompletesOneSignInAndTheTokenIsNeverLogged) {
  login_->set_pending_user_code("abcd-1234");
  const std::uint64_t before = login_->generation();
  const std::string link = "tavrel://cloud-auth?user_code=abcd-1234&token=" + std::string(kToken);

  EXPECT_TRUE(handle("tavrel://cloud-auth?user_code=WXYZ9999&token=" + std::string(kToken)));
  EXPECT_TRUE(login_->has_pending_user_code()) << "another code leaves the pending one";
  EXPECT_TRUE(handle(link));
  ASSERT_TRUE(eventually([&] { return tokens().size() == 1; }));
  EXPECT_EQ(tokens().front(), kToken);
  EXPECT_EQ(login_->generation(), before + 1);
  EXPECT_FALSE(login_->has_pending_user_code());

  EXPECT_TRUE(handle(link));
  EXPECT_TRUE(handle("tavrel://cloud-auth?user_code=ABCD1234&token=12"));
  EXPECT_TRUE(eventually([&] { return settings_shown(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(tokens().size(), 1u) << "the code was taken by the first link";
  EXPECT_EQ(log_.count("[TVLCloud] Deep link cloud-auth ignored: user_code not pending"), 2u);
  EXPECT_EQ(log_.count("[TVLCloud] Deep link cloud-auth rejected: malformed"), 1u);
  for (const auto& line : log_.lines()) {
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    EXPECT_EQ(line.find("cloud-auth?"), std::string::npos) << line;
  }
}

TEST_F(DeepLinkTest, WithoutASignInInProgressEveryCodeIsNotPending) {
  actions_.login = nullptr;
  actions_.apply_device_login = nullptr;
  EXPECT_TRUE(handle("tavrel://cloud-auth?user_code=ABCD1234&token=" + std::string(kToken)));
  EXPECT_TRUE(log_.contains("[TVLCloud] Deep link cloud-auth ignored: user_code not pending"));
  EXPECT_TRUE(eventually([&] { return settings_shown(); }));
}

}  // namespace
}  // namespace tavrel_lib
