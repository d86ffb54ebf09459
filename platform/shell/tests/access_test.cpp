#include "shell/access.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(Glob, StarMatchesAnyRunAndTheRestIsLiteral) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"pin_*", "pin_1", true},       {"pin_*", "pin_", true},
      {"pin_*", "pinx", false},       {"main", "main", true},
      {"main", "main2", false},       {"*", "", true},
      {"a*b*c", "axxbyyc", true},     {"a*b*c", "axxbyy", false},
      {"tavrel-plugin://*", "tavrel-plugin://p/k/index.html", true},
      {"tavrel-plugin://*", "app://localhost/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

TEST(PathPattern, VariablesStarsAndDoubleStars) {
  const std::map<std::string, std::filesystem::path> vars = {{"APPDATA", "/home/u/.local/share/app"},
                                                             {"TEMP", "/run/user/1/tavrel"}};
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"$APPDATA/**", "/home/u/.local/share/app/captures/a.png", true},
      {"$APPDATA/**", "/home/u/.local/share/app", true},
      {"$APPDATA/**", "/home/u/.local/share/other/a.png", false},
      // Going up out of the folder is seen through.
      {"$APPDATA/**", "/home/u/.local/share/app/../../../../etc/passwd", false},
      {"$APPDATA/*", "/home/u/.local/share/app/a.png", true},
      {"$APPDATA/*", "/home/u/.local/share/app/captures/a.png", false},
      {"$UNKNOWN/**", "/anything", false},
      {"**", "/etc/passwd", true},
      {"$TEMP/**", "relative/path", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_matches(c.pattern, c.path, vars), c.matches) << c.pattern << " ~ " << c.path;
  }
  const Scope scope{{"$APPDATA/**"}, {"$APPDATA/secret/**"}};
  EXPECT_TRUE(path_in_scope(scope, "/home/u/.local/share/app/x", vars));
  EXPECT_FALSE(path_in_scope(scope, "/home/u/.local/share/app/secret/x", vars));
}

// A small vocabulary: one plug-in with a default set that names another
// plug-in's set, a scoped permission and a scope-only permission.
std::map<std::string, Manifest> manifests() {
  std::map<std::string, Manifest> m;
  m["core:window"].permissions = {{"allow-show", {"show"}, {}, {}}, {"allow-set-size", {"set_size"}, {}, {}}};
  m["core:window"].sets = {{"default", {"allow-show"}}};
  m["core"].sets = {{"default", {"core:window:default"}}};
  m["opener"].permissions = {{"allow-open-url", {"open_url"}, {}, {}},
                             {"allow-default-urls", {}, {}, Scope{{"https://*"}, {}}}};
  m["opener"].sets = {{"default", {"allow-open-url", "allow-default-urls"}}};
  m["fs"].permissions = {{"allow-read-file", {"read_file"}, {}, {}}, {"deny-read-file", {}, {"read_file"}, {}}};
  m[std::string(kAppCommandsPlugin)].permissions = {{"allow-all", {"*"}, {}, {}}};
  return m;
}

TEST(AccessTable, UnknownPermissionsAreRefusedWholeAtBuildAndAtRunTime) {
  auto bad = AccessTable::build(manifests(), {{"c", {"main"}, {}, true, {}, {{"fs:allow-nothing", {}}}}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "unknown permission fs:allow-nothing");

  auto table = AccessTable::build(manifests(), {});
  ASSERT_TRUE(table.has_value());
  const Capability half{"late", {"main"}, {}, true, {}, {{"fs:allow-read-file", {}}, {"nope:x", {}}}};
  EXPECT_FALSE(table->add_capability(half).has_value());
  EXPECT_TRUE(table->allowed_keys().empty());  // nothing of it was added
}

TEST(AccessTable, OriginsWindowsWebViewsScopesAndDenials) {
  const std::vector<Capability> caps = {
      {"app", {"main", "pin_*"}, {}, true, {}, {{"core:default", {}}, {"opener:default", {}},
                                             {"fs:allow-read-file", Scope{{"$HOME/**"}, {}}},
                                             {"commands:allow-all", {}}}},
      {"pins", {"pin_*"}, {}, true, {}, {{"core:window:allow-set-size", {}}}},
      {"plugin", {"plugin_content"}, {"search_plugin_content"}, false, {"tavrel-plugin://*"},
       {{"core:default", {}}}},
      {"no-read", {"locked"}, {}, true, {}, {{"fs:allow-read-file", {}}, {"fs:deny-read-file", {}}}},
  };
  auto table = AccessTable::build(manifests(), caps);
  ASSERT_TRUE(table.has_value()) << table.error().text();

  const CallOrigin main{"main", "main", true, "app://localhost/"};
  const CallOrigin pin{"pin_7", "pin_7", true, "app://localhost/"};
  const CallOrigin plugin_page{"plugin_content", "plugin_content", false, "tavrel-plugin://p/k/index.html"};
  const CallOrigin plugin_in_search{"search", "search_plugin_content", false, "tavrel-plugin://p/k/"};
  const CallOrigin remote_in_main{"main", "main", false, "https://example.org/"};

  struct Case {
    const char* key;
    const CallOrigin* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:window|show", &main, true},
      {"plugin:window|set_size", &main, false},
      {"plugin:window|set_size", &pin, true},
      {"plugin:window|show", &plugin_page, true},
      {"plugin:window|show", &plugin_in_search, true},   // by its web view's label
      {"plugin:window|show", &remote_in_main, false},    // a remote page in an app window
      {"get_config", &main, true},                       // application command, own page
      {"get_config", &plugin_page, false},               // plug-in pages never reach them
      {"get_config", &remote_in_main, false},
      {"plugin:opener|open_url", &plugin_page, false},
      {"plugin:fs|read_file", &main, true},
      {"plugin:unknown|x", &main, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table->decide(c.key, *c.origin).has_value(), c.allowed)
        << c.key << " from " << c.origin->window << " " << c.origin->url;
  }
  // A denial wins over a grant.
  EXPECT_FALSE(table->decide("plugin:fs|read_file", {"locked", "locked", true, ""}).has_value());

  // The call's scope joins the grant's own scope and the plug-in's global one.
  auto read = table->decide("plugin:fs|read_file", main);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->allow, std::vector<std::string>{"$HOME/**"});
  auto open = table->decide("plugin:opener|open_url", main);
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->allow, std::vector<std::string>{"https://*"});

  const auto refused = table->decide("plugin:window|set_size", main);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ShellError::Kind::AccessDenied);
  EXPECT_EQ(refused.error().text(),
            "plugin:window|set_size not allowed on window \"main\", web view \"main\" for local page");
}

TEST(AccessTable, RunTimeCapabilityOnlyAdds) {
  auto table = AccessTable::build(manifests(), {});
  ASSERT_TRUE(table.has_value());
  const CallOrigin page{"plugin_content", "plugin_content", false, "tavrel-plugin://p/k/"};
  EXPECT_FALSE(table->decide("plugin:window|set_size", page).has_value());
  ASSERT_TRUE(table->add_capability({"plugin-window-permissions", {"plugin_content"}, {}, false,
                                     {"tavrel-plugin://*"}, {{"core:window:allow-set-size", {}}}}));
  EXPECT_TRUE(table->decide("plugin:window|set_size", page).has_value());
}

}  // namespace
}  // namespace shell
