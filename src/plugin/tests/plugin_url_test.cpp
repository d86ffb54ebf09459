// The addresses of plug-in pages, byte for byte: the protocol URL of a
// plug-in with a main file, the runner route of one without, and the origin
// that route is loaded from, over a headless shell and a real store.
#include "tavrel_lib/plugin/plugin_url.h"

#include <gtest/gtest.h>

#include <memory>

#include "shell/app.h"
#include "tvl_db/database.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::plugin {
namespace {

using nlohmann::json;

struct ProtocolCase {
  const char* name;
  std::string key;
  std::string path;
  std::optional<std::string> payload;
  std::optional<std::string> lang;
  std::optional<std::string> theme;
  std::string want;
};

TEST(PluginUrl, ProtocolUrls) {
  const ProtocolCase cases[] = {
      {"main file in a sub-folder is one segment", "abc", "dist/index.html", std::nullopt, "en",
       "system", "tavrel-plugin://p/abc/dist%2Findex.html?lang=en&theme=system"},
      {"spaces and accents by UTF-8 byte, upper-case hex", "my key é", "é x.html", std::nullopt,
       "en", "system", "tavrel-plugin://p/my%20key%20%C3%A9/%C3%A9%20x.html?lang=en&theme=system"},
      {"unreserved characters stay", "a-b.c_d~e", "A9.z", std::nullopt, std::nullopt, std::nullopt,
       "tavrel-plugin://p/a-b.c_d~e/A9.z"},
      {"payload first and as it is", "k", "index.html", "eyJ4IjoxfQ", "en", "system",
       "tavrel-plugin://p/k/index.html?payload=eyJ4IjoxfQ&lang=en&theme=system"},
      {"empty payload adds nothing", "k", "index.html", "", "en", "system",
       "tavrel-plugin://p/k/index.html?lang=en&theme=system"},
      {"an empty language leaves theme to open the query", "k", "i.html", std::nullopt, "", "dark",
       "tavrel-plugin://p/k/i.html?theme=dark"},
      {"unknown theme passed on, encoded", "k", "i.html", std::nullopt, "zh-CN", "neon blue&x",
       "tavrel-plugin://p/k/i.html?lang=zh-CN&theme=neon%20blue%26x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_protocol_url(c.key, c.path, c.payload, c.lang, c.theme), c.want) << c.name;
  }
}

TEST(PluginUrl, RunnerRoutes) {
  struct Case {
    const char* name;
    std::optional<std::string> payload;
    std::string mode;
    std::optional<std::string> lang;
    std::optional<std::string> theme;
    std::string want;
  };
  const Case cases[] = {
      {"no payload", std::nullopt, "window", "en", "system",
       "/#/plugin-runner?snippetKey=key%20%C3%A9&mode=window&lang=en&theme=system"},
      {"empty payload adds no p", "", "search", "en", "system",
       "/#/plugin-runner?snippetKey=key%20%C3%A9&mode=search&lang=en&theme=system"},
      {"payload as it is", "In5-fj8i", "window", "pt BR", "dark",
       "/#/plugin-runner?snippetKey=key%20%C3%A9&p=In5-fj8i&mode=window&lang=pt%20BR&theme=dark"},
      {"empty parts are left out", std::nullopt, "", "", std::nullopt,
       "/#/plugin-runner?snippetKey=key%20%C3%A9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_plugin_runner_url("key é", c.payload, c.mode, c.lang, c.theme), c.want)
        << c.name;
  }
}

TEST(PluginUrl, PayloadIsCompactJsonInUnpaddedBase64Url) {
  EXPECT_EQ(payload_to_base64(std::nullopt), std::nullopt);
  EXPECT_EQ(payload_to_base64(json{{"x", 1}}), "eyJ4IjoxfQ");
  EXPECT_EQ(payload_to_base64(json("???")), "Ij8_PyI");
  EXPECT_EQ(payload_to_base64(json("~~~?")), "In5-fj8i");
  EXPECT_EQ(payload_to_base64(json("é")), "IsOpIg");
  EXPECT_EQ(payload_to_base64(json::parse("[1,2.5,null]")), "WzEsMi41LG51bGxd");
  // Text that is not UTF-8 cannot be written: the page starts without it.
  EXPECT_EQ(payload_to_base64(json(std::string("\xff\xfe"))), std::nullopt);
}

class ResolvePluginUrl : public testing::Test {
 protected:
  void window(const std::string& label, const std::string& url) {
    ASSERT_TRUE(app_.create_window({.label = label, .url = url}).has_value()) << label;
  }
  void settings(const std::string& language, const std::string& theme) {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = tvl_db::Database::open(dir_.path().string(), options);
    ASSERT_TRUE(opened.has_value());
    std::shared_ptr<tvl_db::Database> db(std::move(*opened));
    auto config = db->get_config();
    ASSERT_TRUE(config.has_value());
    config->language = language;
    config->theme = theme;
    ASSERT_TRUE(db->set_config(*config).has_value());
    ASSERT_TRUE(app_.manage(db));
  }
  std::string resolve(std::string_view host, const std::optional<std::string>& main_file,
                      BuildKind build = BuildKind::Development,
                      const std::optional<std::string>& payload = std::nullopt) {
    auto url = resolve_plugin_url(app_, host, "k", main_file, payload, build);
    EXPECT_TRUE(url.has_value()) << url.error();
    return url.value_or("");
  }

  tvl_testing::TempDir dir_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
};

TEST_F(ResolvePluginUrl, WithoutSettingsTheLanguageIsEnglishAndTheThemeTheSystems) {
  EXPECT_EQ(resolve("main", "dist/index.html"),
            "tavrel-plugin://p/k/dist%2Findex.html?lang=en&theme=system");
  EXPECT_EQ(resolve("main", "index.html", BuildKind::Development, "eyJ4IjoxfQ"),
            "tavrel-plugin://p/k/index.html?payload=eyJ4IjoxfQ&lang=en&theme=system");
}

TEST_F(ResolvePluginUrl, StoredLanguageAndThemeAreCarried) {
  settings("fr", "dark");
  EXPECT_EQ(resolve("main", "index.html"), "tavrel-plugin://p/k/index.html?lang=fr&theme=dark");
  window("main", "index.html");
  EXPECT_EQ(resolve("main", std::nullopt),
            "app://localhost/#/plugin-runner?snippetKey=k&mode=window&lang=fr&theme=dark");
}

TEST_F(ResolvePluginUrl, RunnerOriginAndMode) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> windows;  // label, page
    std::string host;
    BuildKind build;
    std::string want;
  };
  const std::string route = "/#/plugin-runner?snippetKey=k&mode=";
  const Case cases[] = {
      {"the search window's page runs it in search mode",
       {{"search_main", "index.html#/search"}},
       "search_main",
       BuildKind::Release,
       "app://localhost" + route + "search&lang=en&theme=system"},
      {"a missing host falls to main, window mode",
       {{"main", "/index.html"}},
       "plugin_content_only",
       BuildKind::Release,
       "app://localhost" + route + "window&lang=en&theme=system"},
      {"the plug-in web view itself is window mode",
       {{"search_plugin_content", "tavrel-plugin://p/x/i.html"}, {"main", "index.html"}},
       "search_plugin_content",
       BuildKind::Release,
       "app://localhost" + route + "window&lang=en&theme=system"},
      {"a development build runs it from the development server the pages come from",
       {{"main", "http://localhost:1440/index.html"}},
       "main",
       BuildKind::Development,
       "http://localhost:1440" + route + "window&lang=en&theme=system"},
      {"a release build never runs it from a local port",
       {{"main", "http://localhost:1440/index.html"}},
       "main",
       BuildKind::Release,
       "app://localhost" + route + "window&lang=en&theme=system"},
      {"no page of the application, development: the development server",
       {{"search_plugin_content", "tavrel-plugin://p/x/i.html"}, {"main", "file:///tmp/page.html"}},
       "search_plugin_content",
       BuildKind::Development,
       "http://localhost:1440" + route + "window&lang=en&theme=system"},
      {"no page of the application, release: the application's origin",
       {{"search_plugin_content", "tavrel-plugin://p/x/i.html"}, {"main", "file:///tmp/page.html"}},
       "search_plugin_content",
       BuildKind::Release,
       "app://localhost" + route + "window&lang=en&theme=system"},
  };
  for (const auto& c : cases) {
    shell::App app(shell::make_headless_backend(), tvl_runtime::global());
    for (const auto& [label, url] : c.windows) {
      ASSERT_TRUE(app.create_window({.label = label, .url = url}).has_value()) << c.name;
    }
    const auto url = resolve_plugin_url(app, c.host, "k", std::nullopt, std::nullopt, c.build);
    ASSERT_TRUE(url.has_value()) << c.name << ": " << url.error();
    EXPECT_EQ(*url, c.want) << c.name;
  }
}

// The origin is that of the page a web view shows now: sent to a blank
// page (a plug-in left), the search window's web view lends none, and the
// main window's page takes its place. A web view that is not there cannot
// be blanked.
TEST_F(ResolvePluginUrl, TheCurrentPageGivesTheOriginAndABlankPageNone) {
  window("search_main", "http://localhost:1440/index.html#/search");
  window("main", "index.html");
  const std::string route = "/#/plugin-runner?snippetKey=k&mode=search&lang=en&theme=system";
  EXPECT_EQ(resolve("search_main", std::nullopt), "http://localhost:1440" + route);
  ASSERT_TRUE(blank_webview(app_, "search_main").has_value());
  EXPECT_EQ((*app_.window("search_main"))->url(), "about:blank");
  EXPECT_EQ(resolve("search_main", std::nullopt), "app://localhost" + route);

  const auto missing = blank_webview(app_, "search_plugin_content");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "webview search_plugin_content not found");
  EXPECT_EQ((*app_.window("main"))->url(), "app://localhost/index.html");
}

TEST(PluginUrl, FallbackOriginByBuild) {
  EXPECT_EQ(fallback_origin(BuildKind::Development), "http://localhost:1440");
  EXPECT_EQ(fallback_origin(BuildKind::Release), "app://localhost");
}

}  // namespace
}  // namespace tavrel_lib::plugin
