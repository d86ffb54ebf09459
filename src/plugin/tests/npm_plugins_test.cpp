// The npm plug-in folder against a real store on a temp dir, a fake npm
// that records what it is asked, and small servers on 127.0.0.1 in place
// of the registry, the CDN and the download-count service.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake_npm.h"
#include "plugin_store.h"
#include "tavrel_lib/plugin/npm_folder.h"
#include "tavrel_lib/plugin/npm_publish.h"
#include "tavrel_lib/plugin/npm_registry_client.h"
#include "tavrel_lib/plugin/npm_registry_setting.h"
#include "tavrel_lib/plugin/npm_snippet.h"
#include "tavrel_lib/plugin/plugin_source.h"
#include "tvl_testing/files.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/loopback_server.h"

namespace tavrel_lib::plugin::npm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tvl_testing::read_file;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class NpmFolder : public PluginStore {
 protected:
  fs::path folder_ = dir_ / "plugins-npm";
  testing::FakeNpm fake_{dir_ / "fake"};
};

TEST_F(NpmFolder, TheSnippetMapIsWrittenWholeAndADamagedOneIsLeftAlone) {
  // No file: an empty map, and nothing is made.
  ASSERT_TRUE(read_snippet_map(folder_).has_value());
  EXPECT_TRUE(read_snippet_map(folder_)->empty());
  EXPECT_EQ(find_package_by_snippet_key(folder_, "k").value(), std::nullopt);
  EXPECT_FALSE(fs::exists(folder_));

  EXPECT_EQ(write_snippet_map_text({}), "{}");
  EXPECT_EQ(write_snippet_map_text({{"@acme/tool", "snippet_id_1"}}),
            "{\n  \"@acme/tool\": \"snippet_id_1\"\n}");
  ASSERT_TRUE(change_snippet_map(folder_, [](SnippetMap& m) { m["@acme/tool"] = "snippet_id_1"; }));
  EXPECT_EQ(read_file(folder_ / ".snippet-map.json"), "{\n  \"@acme/tool\": \"snippet_id_1\"\n}");
  EXPECT_EQ(json::parse(read_file(folder_ / "package.json")),
            json::parse(R"({"dependencies":{},"description":"Tavrel npm plugins"})"));
  EXPECT_EQ(find_package_by_snippet_key(folder_, "snippet_id_1").value(), "@acme/tool");

  struct DamagedMap {
    const char* text;
  };
  for (const DamagedMap d :
       {DamagedMap{"[]"}, DamagedMap{R"({"a": 1})"}, DamagedMap{R"({"a": "k")"}, DamagedMap{""}}) {
    write(folder_ / ".snippet-map.json", d.text);
    const auto read = read_snippet_map(folder_);
    ASSERT_FALSE(read.has_value()) << d.text;
    EXPECT_TRUE(read.error().starts_with(".snippet-map.json cannot be read: ")) << read.error();
    // A change refuses to run over it, and the file stays as it was.
    EXPECT_FALSE(change_snippet_map(folder_, [](SnippetMap& m) { m["x"] = "y"; }).has_value());
    EXPECT_EQ(read_file(folder_ / ".snippet-map.json"), d.text);
  }
}

TEST_F(NpmFolder, OverlappingMapChangesLoseNothing) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const auto name = "p" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(change_snippet_map(folder_, [&](SnippetMap& m) { m[name] = "k"; }));
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(read_snippet_map(folder_)->size(), 80u);
}

TEST_F(NpmFolder, AFilledPackageJsonIsLeftAsItIsAndListedInByteOrder) {
  const std::string filled =
      R"({"dependencies": {"zeta": "^1", "alpha": "2", "@scope/x": "file:../x"}})";
  write(folder_ / "package.json", filled);
  ASSERT_TRUE(ensure_folder(folder_));
  EXPECT_EQ(read_file(folder_ / "package.json"), filled);
  EXPECT_EQ(list_packages(folder_).value(),
            (std::vector<std::string>{"@scope/x", "alpha", "zeta"}));
  for (const char* other : {R"({"dependencies": []})", R"({"dependencies": null})", "[]"}) {
    write(folder_ / "package.json", other);
    EXPECT_TRUE(list_packages(folder_).value().empty()) << other;
  }
  write(folder_ / "package.json", "{");
  EXPECT_FALSE(list_packages(folder_).has_value());
  EXPECT_TRUE(list_packages(dir_ / "none").value().empty());
}

TEST(NpmNames, TheRulesOfAPackageName) {
  struct NameCase {
    std::string name;
    const char* error;  // none: accepted
  };
  const NameCase cases[] = {
      {std::string(214, 'a'), nullptr},
      {std::string(215, 'a'), "Package name too long"},
      {"@acme/tool", nullptr},
      {"  demo  ", nullptr},
      {"Upper Case é", nullptr},
      {"", "Package name cannot be empty"},
      {" \t ", "Package name cannot be empty"},
      {"a\tb", "Invalid package name: control characters not allowed"},
      {"a\\b", "Invalid package name: backslash not allowed"},
      {"@s/", "Invalid package name: invalid segment"},
      {"/x", "Invalid package name: invalid segment"},
      {"a..b", "Invalid package name: invalid segment"},
      {"a/b/c", "Invalid package name: at most one slash allowed for scoped packages"},
      {"-g", "Invalid package name: must not start with -"},
      {"--registry=http://evil", "Invalid package name: must not start with -"},
      {"file:x", "Invalid package name: colon not allowed"},
      {"github:u/r", "Invalid package name: colon not allowed"},
      {"alias@npm:other", "Invalid package name: colon not allowed"},
  };
  for (const auto& c : cases) {
    const auto valid = validate_package_name(c.name);
    if (c.error == nullptr) {
      EXPECT_TRUE(valid.has_value()) << c.name << ": " << valid.error();
    } else {
      ASSERT_FALSE(valid.has_value()) << c.name;
      EXPECT_EQ(valid.error(), c.error) << c.name;
    }
  }
  EXPECT_EQ(encode_package_path_segment("@acme/tool"), "%40acme%2Ftool");
  EXPECT_EQ(encode_package_path_segment("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(encode_package_path_segment("é"), "%C3%A9");
  EXPECT_EQ(encode_package_path_segment("Az09-._~"), "Az09-._~");
}

TEST_F(NpmFolder, TheRegistrySettingAndTheRegistriesTried) {
  struct RegistryCase {
    const char* address;
    const char* error;
  };
  const RegistryCase cases[] = {
      {"HTTPS://Registry.Example.com/", nullptr},
      {"http://127.0.0.1:4873", nullptr},
      {"http://localhost:4873/", nullptr},
      {"   ", "Registry URL cannot be empty"},
      {"registry", "Invalid registry URL"},
      {"ftp://registry.example.com", "Registry URL must be http or https"},
      {"http://registry.example.com", "Registry URL must use https (http only to this machine)"},
  };
  for (const auto& c : cases) {
    const auto valid = validate_registry_url(c.address);
    if (c.error == nullptr) {
      EXPECT_TRUE(valid.has_value()) << c.address;
    } else {
      ASSERT_FALSE(valid.has_value()) << c.address;
      EXPECT_EQ(valid.error(), c.error) << c.address;
    }
  }
  EXPECT_EQ(normalize_registry_base(" https://r.example.com/// "), "https://r.example.com");
  EXPECT_EQ(normalize_registry_base("/"), "");

  const Endpoints endpoints{.public_registry = "https://public.example",
                            .mirror_registry = "https://mirror.example/"};
  EXPECT_EQ(read_registry_simple(folder_, endpoints), "https://public.example");
  EXPECT_EQ(registry_candidates(folder_, endpoints),
            (std::vector<std::string>{"https://public.example", "https://mirror.example"}));
  // The capitals stay; the address the user set is the only one tried.
  ASSERT_TRUE(set_registry(folder_, " HTTPS://Registry.Example.com/// \n"));
  EXPECT_EQ(read_file(folder_ / ".registry"), "HTTPS://Registry.Example.com///");
  EXPECT_EQ(read_registry_simple(folder_, endpoints), "HTTPS://Registry.Example.com///");
  EXPECT_EQ(registry_candidates(folder_, endpoints),
            (std::vector<std::string>{"HTTPS://Registry.Example.com"}));
  EXPECT_FALSE(set_registry(folder_, "  ").has_value());
  EXPECT_EQ(read_file(folder_ / ".registry"), "HTTPS://Registry.Example.com///");
  // A file edited by hand into something else falls back, with a warning.
  tvl_testing::LogCapture log;
  write(folder_ / ".registry", "ftp://x.example");
  EXPECT_EQ(read_registry_simple(folder_, endpoints), "https://public.example");
  EXPECT_TRUE(log.contains(
      "[plugin_npm] .registry content invalid, falling back to default registry: ftp://x.example"));
  const Endpoints same{.public_registry = "https://one.example",
                       .mirror_registry = "https://one.example/"};
  EXPECT_EQ(registry_candidates(dir_ / "none", same),
            (std::vector<std::string>{"https://one.example"}));
}

TEST(NpmVersions, BumpVersion) {
  struct BumpCase {
    const char* version;
    const char* bump;
    const char* next;  // none: refused
  };
  const BumpCase cases[] = {
      {"1.2.3", "major", "2.0.0"},
      {"1.2.3", "minor", "1.3.0"},
      {"1.2.3", "patch", "1.2.4"},
      {"1.2.3-beta.1", "patch", "1.2.1"},
      {"1.2", "patch", "1.2.1"},
      {"", "patch", "0.0.1"},
      {" 01.2.3 ", "patch", "1.2.4"},
      {"1.2.3.9", "patch", "1.2.4"},
      {"+1.x.3", "minor", "1.1.0"},
      {"4294967295.0.0", "major", "4294967296.0.0"},
      {"4294967296.1.1", "patch", "0.1.2"},
      {"1.2.3", "Patch", nullptr},
      {"1.2.3", "patch ", nullptr},
      {"1.2.3", "", nullptr},
  };
  for (const auto& c : cases) {
    const auto next = bump_version(c.version, c.bump);
    if (c.next == nullptr) {
      ASSERT_FALSE(next.has_value()) << c.version << " " << c.bump;
      EXPECT_EQ(next.error(), "Invalid bump_type: " + std::string(c.bump));
    } else {
      EXPECT_EQ(next.value_or("refused"), c.next) << c.version << " " << c.bump;
    }
  }
}

// The fields a synced snippet is made of, as its one stored file and the
// map show them.
TEST_F(NpmFolder, APackageBecomesASnippetAndASecondSyncASecondOne) {
  write(folder_ / "node_modules/@acme/tool/plugin.json",
        R"({"title": "Tool", "main": "app.html", "version": "1.0.0", "url": "devlink:/x"})");
  write(folder_ / "node_modules/@acme/tool/plugin.meta.json", R"({"title": "ignored"})");
  const auto first = sync_to_snippet(*db_, folder_, "@acme/tool");
  ASSERT_TRUE(first.has_value()) << first.error();
  const auto snippet = db_->get_snippet(*first).value();
  ASSERT_TRUE(snippet.has_value());
  EXPECT_EQ(snippet->description, "Tool");
  EXPECT_TRUE(snippet->plugin_mode);
  EXPECT_EQ(snippet->plugin_entry, "app.html");
  const auto files = db_->get_files_by_snippet(snippet->files).value();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename, "plugin.json");
  EXPECT_EQ(files[0].content,
            "{\n  \"main\": \"app.html\",\n  \"title\": \"Tool\",\n  \"url\": "
            "\"npm:@acme/tool\",\n  \"version\": \"1.0.0\"\n}");
  EXPECT_EQ(read_file(folder_ / ".snippet-map.json"), "{\n  \"@acme/tool\": \"" + *first + "\"\n}");

  const auto second = sync_to_snippet(*db_, folder_, "@acme/tool");
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *first);
  EXPECT_TRUE(db_->get_snippet(*first).value().has_value());
  EXPECT_EQ(find_package_by_snippet_key(folder_, *second).value(), "@acme/tool");

  write(folder_ / "node_modules/meta-only/plugin.meta.json", R"({"main": 7})");
  const auto meta = sync_to_snippet(*db_, folder_, "meta-only");
  ASSERT_TRUE(meta.has_value());
  const auto made = db_->get_snippet(*meta).value();
  EXPECT_EQ(made->description, "meta-only");
  EXPECT_EQ(made->plugin_entry, "index.html");
  EXPECT_EQ(db_->get_files_by_snippet(made->files).value()[0].filename, "plugin.meta.json");

  write(folder_ / "node_modules/array/plugin.json", "[1]");
  write(folder_ / "node_modules/broken/plugin.json", "{");
  fs::create_directories(folder_ / "node_modules/bare");
  EXPECT_EQ(sync_to_snippet(*db_, folder_, "array").error(), "plugin.json must be a JSON object");
  EXPECT_TRUE(
      sync_to_snippet(*db_, folder_, "broken").error().starts_with("invalid manifest JSON: "));
  EXPECT_EQ(sync_to_snippet(*db_, folder_, "bare").error(),
            "plugin.json / plugin.meta.json not found");
  EXPECT_EQ(sync_to_snippet(*db_, folder_, "meta-only ").error(), "Package not found: meta-only ");
  EXPECT_EQ(sync_to_snippet(*db_, folder_, "-g").error(),
            "Invalid package name: must not start with -");
}

TEST_F(NpmFolder, UninstallRunsNpmThenTheMapThenTheSnippet) {
  write(folder_ / "node_modules/demo/plugin.json", R"({"title": "Demo"})");
  const auto key = sync_to_snippet(*db_, folder_, "demo").value();
  fake_.fail("npm ERR! nope\n", 1);
  const auto failed =
      uninstall_for_package(*db_, folder_, fake_.program(), "demo", WithoutNpm::Refuse);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "npm uninstall failed: npm ERR! nope\n");
  EXPECT_TRUE(db_->get_snippet(key).value().has_value());
  EXPECT_EQ(find_package_by_snippet_key(folder_, key).value(), "demo");

  ASSERT_TRUE(uninstall_for_package(*db_, folder_, fake_.program(), "demo", WithoutNpm::Refuse));
  const auto run = fake_.run(2);
  EXPECT_EQ(run.args, (std::vector<std::string>{"uninstall", "--ignore-scripts", "--", "demo"}));
  EXPECT_EQ(fs::path(run.cwd), fs::canonical(folder_));
  EXPECT_FALSE(db_->get_snippet(key).value().has_value());
  EXPECT_EQ(read_file(folder_ / ".snippet-map.json"), "{}");

  // Without npm the refusal comes before anything changes; the deletion
  // path removes the folder itself.
  write(folder_ / "node_modules/other/plugin.json", R"({"title": "Other"})");
  write(folder_ / "package.json", R"({"dependencies": {"other": "^1.0.0", "keep": "1"}})");
  const auto other = sync_to_snippet(*db_, folder_, "other").value();
  EXPECT_FALSE(uninstall_for_package(*db_, folder_, testing::FakeNpm::missing(), "other",
                                     WithoutNpm::Refuse));
  EXPECT_TRUE(db_->get_snippet(other).value().has_value());
  ASSERT_TRUE(uninstall_for_package(*db_, folder_, testing::FakeNpm::missing(), "other",
                                    WithoutNpm::RemoveFolder));
  EXPECT_FALSE(fs::exists(folder_ / "node_modules/other"));
  EXPECT_FALSE(db_->get_snippet(other).value().has_value());
  EXPECT_EQ(list_packages(folder_).value(), (std::vector<std::string>{"keep"}));
  EXPECT_EQ(fake_.runs(), 2);
}

class NpmPublishing : public NpmFolder {
 protected:
  NpmPublishing() {
    registry_.server().Get(
        "/.*", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    EXPECT_TRUE(registry_.start());
    endpoints_.public_registry = "https://public.invalid";
    EXPECT_TRUE(set_registry(folder_, registry_.url("/")));
  }
  std::string plugin_snippet() {
    return snippet(
        {{"plugin.json", R"({"title": "Mine", "main": "page.html", "description": "d"})"},
         {"page.html", "<p>hi</p>"},
         {"img/logo.png", "iVBORw0KGgo="},
         {"package.json", "{}"}});
  }
  tvl_testing::LoopbackServer registry_;
  Endpoints endpoints_;
};

TEST_F(NpmPublishing, ABuiltPackageCarriesItsFilesAndTheTokenOnlyForTheRun) {
  ASSERT_TRUE(set_publish_token(*db_, folder_, "  secret-token\n"));
  // The token is kept sealed, not in clear.
  EXPECT_EQ(read_file(folder_ / ".npm-publish-token.sealed").find("secret-token"),
            std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((folder_ / ".npm-publish-token.sealed").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(get_publish_token(*db_, folder_).value(), "secret-token");

  const auto key = plugin_snippet();
  EXPECT_EQ(
      publish(*db_, *db_, folder_, fake_.program(), endpoints_, {key, "patch", std::nullopt}).error(),
      "need package name");
  EXPECT_EQ(publish(*db_, *db_, folder_, fake_.program(), endpoints_, {key, "patch", "  "}).error(),
            "need package name");
  EXPECT_EQ(fake_.runs(), 0);

  const auto version =
      publish(*db_, *db_, folder_, fake_.program(), endpoints_, {key, "minor", "@me/mine"});
  ASSERT_TRUE(version.has_value()) << version.error();
  EXPECT_EQ(*version, "1.1.0");
  const auto run = fake_.run(1);
  ASSERT_EQ(run.args.size(), 4u);
  EXPECT_EQ(run.args[0], "publish");
  EXPECT_EQ(run.args[1], "--ignore-scripts");
  EXPECT_EQ(run.args[2], "--registry=" + registry_.url("/"));
  ASSERT_TRUE(run.args[3].starts_with("--userconfig="));
  const fs::path npmrc = run.args[3].substr(13);
  EXPECT_EQ(fake_.npmrc(1),
            "//127.0.0.1:" + std::to_string(registry_.port()) + "/:_authToken=secret-token\n");
  // Nothing of the token outlives the run, and none was in the package.
  EXPECT_FALSE(fs::exists(npmrc));
  EXPECT_FALSE(fs::exists(npmrc.parent_path()));
  EXPECT_FALSE(fake_.saw_package_npmrc(1));
  EXPECT_FALSE(fs::exists(run.cwd));  // the built package's folder is gone too

  // What npm was given: the stored files, the image as its bytes, and
  // the built package.json in place of the snippet's own.
  const auto built = fake_.published_package(1);
  EXPECT_EQ(read_file(built / "page.html"), "<p>hi</p>");
  EXPECT_EQ(read_file(built / "img/logo.png"), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(read_file(built / "package.json"),
            "{\n  \"description\": \"d\",\n  \"files\": [\n    \"plugin.json\",\n"
            "    \"page.html\",\n    \"img/logo.png\",\n    \"package.json\"\n  ],\n"
            "  \"main\": \"page.html\",\n  \"name\": \"@me/mine\",\n  \"version\": \"1.1.0\"\n}");
}

TEST_F(NpmPublishing, AnInstalledPackageKeepsItsOwnNpmrcAndAFailureItsVersion) {
  write(folder_ / "node_modules/demo/plugin.json", R"({"title": "Demo"})");
  write(folder_ / "node_modules/demo/package.json", R"({"name": "demo", "version": "1.2.3"})");
  write(folder_ / "node_modules/demo/.npmrc", "save-exact=true\n");
  const auto key = sync_to_snippet(*db_, folder_, "demo").value();

  fake_.fail("E403 forbidden", 1);
  const auto failed =
      publish(*db_, *db_, folder_, fake_.program(), endpoints_, {key, "patch", "ignored"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "npm publish failed: E403 forbidden ");
  EXPECT_EQ(json::parse(read_file(folder_ / "node_modules/demo/package.json"))["version"], "1.2.3");
  EXPECT_EQ(read_file(folder_ / "node_modules/demo/.npmrc"), "save-exact=true\n");
  // No token: npm is given no configuration of ours.
  EXPECT_EQ(fake_.run(1).args.size(), 3u);

  const auto published =
      publish(*db_, *db_, folder_, fake_.program(), endpoints_, {key, "patch", std::nullopt});
  ASSERT_TRUE(published.has_value()) << published.error();
  EXPECT_EQ(*published, "1.2.4");
  EXPECT_EQ(json::parse(read_file(folder_ / "node_modules/demo/package.json")),
            json::parse(R"({"name": "demo", "version": "1.2.4"})"));
  EXPECT_EQ(read_file(folder_ / "node_modules/demo/.npmrc"), "save-exact=true\n");
  EXPECT_EQ(
      publish(*db_, *db_, folder_, fake_.program(), endpoints_, {key, "Patch", std::nullopt}).error(),
      "Invalid bump_type: Patch");
  EXPECT_EQ(json::parse(read_file(folder_ / "node_modules/demo/package.json"))["version"], "1.2.4");
  fs::remove_all(folder_ / "node_modules/demo");
  EXPECT_TRUE(publish(*db_, *db_, folder_, fake_.program(), endpoints_, {key, "patch", std::nullopt})
                  .error()
                  .starts_with("Package directory not found: "));
}

TEST_F(NpmFolder, AClearTokenFileIsSealedOnceAndRemoved) {
  write(folder_ / ".npm-publish-token", "  old-token \n");
  EXPECT_EQ(get_publish_token(*db_, folder_).value(), "old-token");
  EXPECT_FALSE(fs::exists(folder_ / ".npm-publish-token"));
  EXPECT_TRUE(fs::exists(folder_ / ".npm-publish-token.sealed"));
  EXPECT_EQ(get_publish_token(*db_, folder_).value(), "old-token");
  ASSERT_TRUE(set_publish_token(*db_, folder_, "  "));
  EXPECT_EQ(get_publish_token(*db_, folder_).value(), std::nullopt);
  ASSERT_TRUE(clear_publish_token(folder_));
  ASSERT_TRUE(clear_publish_token(folder_));
}

// The registry's documents, search hits and counts over real HTTP.
class NpmRegistryRequests : public NpmFolder {
 protected:
  NpmRegistryRequests() {
    first_.server().Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      first_paths_.push_back(req.target);
      res.status = first_status_;
      res.set_content(first_body_, "application/json");
    });
    second_.server().Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      second_paths_.push_back(req.target);
      res.status = 200;
      res.set_content(second_body_, "application/json");
    });
    EXPECT_TRUE(first_.start());
    EXPECT_TRUE(second_.start());
    endpoints_ = {.public_registry = first_.url(),
                  .mirror_registry = second_.url("/"),
                  .cdn = first_.url(),
                  .downloads = first_.url()};
  }
  tvl_testing::LoopbackServer first_;
  tvl_testing::LoopbackServer second_;
  int first_status_ = 200;
  std::string first_body_ = "{}";
  std::string second_body_ = "{}";
  std::vector<std::string> first_paths_;
  std::vector<std::string> second_paths_;
  Endpoints endpoints_;
};

TEST_F(NpmRegistryRequests, DetailsComeFromTheRegistryOrItsMirror) {
  first_body_ = R"({"description":"d","dist-tags":{"latest":"1.0.0"},"readme":"<b>r</b>"})";
  const auto info = package_meta(folder_, endpoints_, "@acme/tool");
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->version, "1.0.0");
  EXPECT_EQ(info->readme, "<b>r</b>");
  EXPECT_EQ(first_paths_, (std::vector<std::string>{"/%40acme%2Ftool"}));

  // 404 then 200: the mirror's document.
  first_status_ = 404;
  second_body_ = R"({"description":"from the mirror"})";
  EXPECT_EQ(package_meta(folder_, endpoints_, "demo").value().description, "from the mirror");
  // Both fail: the answer names both.
  second_.stop();
  const auto failed = package_meta(folder_, endpoints_, "demo");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().find("(first registry: Package meta failed: 404 Not Found)") !=
              std::string::npos)
      << failed.error();
  // A registry the user set is asked alone.
  ASSERT_TRUE(set_registry(folder_, first_.url()));
  EXPECT_EQ(package_meta(folder_, endpoints_, "demo").error(),
            "Package meta failed: 404 Not Found");
  first_status_ = 200;
  first_body_ = R"({"time":{"created":{"nested":1}}})";
  EXPECT_EQ(package_meta(folder_, endpoints_, "demo").error(), "error decoding response body");
  EXPECT_EQ(package_meta(folder_, endpoints_, " ").error(), "Package name cannot be empty");
}

TEST_F(NpmRegistryRequests, SearchSendsTheKeywordAndSizeEncoded) {
  first_body_ = R"({"objects":[{"package":{"name":"a"}},{"package":{"name":""}}]})";
  struct SearchCase {
    const char* keyword;
    std::optional<std::uint32_t> size;
    const char* target;
  };
  const SearchCase cases[] = {{"a b/c", std::nullopt, "/-/v1/search?text=a%20b%2Fc&size=50"},
                              {"é", 0, "/-/v1/search?text=%C3%A9&size=0"},
                              {"", 250, "/-/v1/search?text=&size=100"}};
  for (const auto& c : cases) {
    first_paths_.clear();
    const auto hits = search(folder_, endpoints_, c.keyword, c.size);
    ASSERT_TRUE(hits.has_value()) << hits.error();
    EXPECT_EQ(hits->size(), 1u);
    EXPECT_EQ(first_paths_, (std::vector<std::string>{c.target}));
  }
  // 503, then a mirror that cannot be reached: the mirror's error, and the 503.
  first_status_ = 503;
  second_.stop();
  const auto failed = search(folder_, endpoints_, "x", std::nullopt);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("(first registry: Search failed: 503 Service Unavailable)"),
            std::string::npos)
      << failed.error();
  EXPECT_FALSE(failed.error().starts_with("Search failed"));
}

TEST_F(NpmRegistryRequests, DownloadCountsAndTheirPeriods) {
  first_body_ = R"({"downloads":42,"package":"x"})";
  EXPECT_EQ(downloads(endpoints_, "@acme/tool", "last-month").value(), 42u);
  EXPECT_EQ(downloads(endpoints_, "x", "LAST-MONTH").value(), 42u);
  EXPECT_EQ(downloads(endpoints_, "x", "").value(), 42u);
  EXPECT_EQ(first_paths_, (std::vector<std::string>{"/downloads/point/last-month/%40acme%2Ftool",
                                                    "/downloads/point/last-week/x",
                                                    "/downloads/point/last-week/x"}));
  first_body_ = R"({"downloads":null})";
  EXPECT_EQ(downloads(endpoints_, "x", "last-week").value(), 0u);
  first_body_ = R"({"downloads":12.0})";
  EXPECT_EQ(downloads(endpoints_, "x", "last-week").error(), "error decoding response body");
  // A refusal is an error, not a count of 0.
  first_status_ = 404;
  EXPECT_EQ(downloads(endpoints_, "x", "last-week").error(),
            "Download count failed: 404 Not Found");
  EXPECT_EQ(downloads(endpoints_, "", "last-week").error(), "Package name cannot be empty");
}

TEST_F(NpmRegistryRequests, TheManifestOfAnInstalledPackageElseTheCdns) {
  first_body_ = R"({"title":"from the CDN"})";
  EXPECT_EQ(get_manifest(folder_, endpoints_, "@acme/tool").value(),
            json({{"title", "from the CDN"}}));
  EXPECT_EQ(first_paths_, (std::vector<std::string>{"/npm/%40acme%2Ftool/plugin.json"}));
  write(folder_ / "node_modules/@acme/tool/plugin.meta.json", R"(["meta"])");
  EXPECT_EQ(get_manifest(folder_, endpoints_, "@acme/tool").value(), json::array({"meta"}));
  write(folder_ / "node_modules/@acme/tool/plugin.json", "{");
  EXPECT_FALSE(get_manifest(folder_, endpoints_, "@acme/tool").has_value());
  first_status_ = 404;
  EXPECT_EQ(get_manifest(folder_, endpoints_, "other").error(),
            "Failed to fetch manifest: 404 Not Found");
}

// A server that takes the request and never answers is given up on after
// 15 seconds.
TEST_F(NpmRegistryRequests, ASilentRegistryIsGivenUpOnAfterFifteenSeconds) {
  tvl_testing::LoopbackServer silent;
  std::atomic<bool> done{false};
  silent.server().Get(R"(/(.*))", [&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 400 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    res.set_content("{}", "application/json");
  });
  ASSERT_TRUE(silent.start());
  ASSERT_TRUE(set_registry(folder_, silent.url()));
  const auto start = std::chrono::steady_clock::now();
  const auto answer = package_meta(folder_, endpoints_, "demo");
  const auto took = std::chrono::steady_clock::now() - start;
  done = true;
  EXPECT_FALSE(answer.has_value());
  EXPECT_GE(took, std::chrono::seconds(14));
  EXPECT_LT(took, std::chrono::seconds(19));
}

}  // namespace
}  // namespace tavrel_lib::plugin::npm
