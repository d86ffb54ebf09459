// Plug-in pages as the "tavrel-plugin" scheme serves them from a real store
// on a temp dir, a development folder and an npm folder: which requests are
// served and with what, the payload handed to the page, and the requests
// that must never reach a file outside the plug-in's own.
#include "tavrel_lib/plugin/plugin_protocol.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plugin_store.h"
#include "shell/app.h"
#include "tavrel_lib/plugin/plugin_source.h"
#include "tvl_db/settings.h"
#include "tvl_testing/log_capture.h"

namespace tavrel_lib::plugin {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& file, std::string_view text) { std::ofstream(file, std::ios::binary) << text; }

constexpr std::string_view kNoPayload = "window.__tavrel_initial_payload = null;";

class PluginProtocol : public PluginStore {
 protected:
  std::optional<PluginResponse> get(std::string_view path, const std::optional<std::string>& query = std::nullopt) {
    return handle_plugin_protocol_request(*db_, path, query, npm_folder_);
  }
  void allow_folder(const fs::path& folder) {
    ASSERT_TRUE(db_->update_config([&](tvl_models::Config& c) { c.dev_plugin_base_dirs = {folder.string()}; }));
  }

  std::expected<fs::path, std::string> npm_folder_ = dir_ / "plugins-npm";
};

// "snippet_id_…" with its first letter written "%73".
std::string encoded_key(const std::string& key) { return "%73" + key.substr(1); }

TEST_F(PluginProtocol, EachRequestIsServedFromTheStoredFilesOrRefused) {
  const std::string key = snippet({{"plugin.json", R"({"main":"index.html"})"},
                                   {"index.html", "<html><head></head><body>hi</body></html>"},
                                   {"dist/app.js", "run()"},
                                   {"icon.PNG", " iVBORw== \n"},
                                   {"note.png", "not base64!"},
                                   {"secret", "s"}});
  struct Case {
    std::string path;
    std::optional<std::string> body;  // none: refused
    std::string content_type = {};
  };
  const Case cases[] = {
      {"/p/" + key + "/dist%2Fapp.js", "run()", "application/javascript; charset=utf-8"},
      {"/" + key + "/dist/app.js", "run()", "application/javascript; charset=utf-8"},
      {"/p/" + encoded_key(key) + "/%2F%2Fdist/app.js", "run()", "application/javascript; charset=utf-8"},
      {"/p/" + key + "/icon.PNG", std::string("\x89PNG", 4), "image/png"},
      {"/p/" + key + "/note.png", "not base64!", "image/png"},
      {"/p/" + key + "/plugin.json", R"({"main":"index.html"})", "application/json; charset=utf-8"},
      {"/p/" + key + "/secret", "s", "application/octet-stream"},
      {"/p/" + key, std::nullopt},
      {"/p/" + key + "/", std::nullopt},
      {"/p//index.html", std::nullopt},
      {"/p/" + key + "/missing.html", std::nullopt},
      {"/p/" + key + "/DIST/app.js", std::nullopt},  // names are compared exactly
      {"/p/snippet_id_unknown/index.html", std::nullopt},
      // Traversal, plain and encoded, in the key and in the path.
      {"/p/" + key + "/../" + key + "/secret", std::nullopt},
      {"/p/" + key + "/%2E%2E%2Fsecret", std::nullopt},
      {"/p/" + key + "/dist%2F..%2Fsecret", std::nullopt},
      {"/p/%2E%2E/" + key + "/secret", std::nullopt},
      {"/p/" + key + "/%2Fetc%2Fpasswd", std::nullopt},
      {"/p/" + key + "/secret%00.html", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto answer = get(c.path);
    ASSERT_EQ(answer.has_value(), c.body.has_value());
    if (!answer) continue;
    EXPECT_EQ(answer->body, *c.body);
    EXPECT_EQ(answer->content_type, c.content_type);
  }
}

// A snippet that is no plug-in keeps its files to itself: its notes and
// code are never pages, whoever knows its key.
TEST_F(PluginProtocol, OnlyAPluginSnippetsFilesAreServed) {
  const std::vector<std::pair<std::string, std::string>> files = {{"plugin.json", R"({"main":"index.html"})"},
                                                                  {"index.html", "<p>page</p>"},
                                                                  {"notes.txt", "private"}};
  const std::string plugin = snippet(files);
  const std::string plain = snippet(files, Mode::Plain);
  for (const char* file : {"index.html", "notes.txt", "plugin.json"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(get("/p/" + plugin + "/" + file));
    EXPECT_FALSE(get("/p/" + plain + "/" + file));
  }
  // Switched off, the plug-in's files go with it.
  ASSERT_TRUE(db_->update_snippet_plugin_options(plugin, false, std::nullopt));
  EXPECT_FALSE(get("/p/" + plugin + "/index.html"));
}

// A request reads the stored files only as far as it needs them, yet the
// manifest is the first of either name wherever the asked file lies, and
// of two files of one name the first is served.
TEST_F(PluginProtocol, TheFirstManifestAndTheFirstFileOfTheNameCountWhereverTheyLie) {
  const std::string key = snippet({{"a.js", "first()"},
                                   {"plugin.meta.json", R"({"main":"a.js"})"},
                                   {"b.js", "b()"},
                                   {"plugin.json", R"({"main":"b.js"})"},
                                   {"a.js", "second()"}});
  const auto a = get("/p/" + key + "/a.js");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->content_type, "text/html; charset=utf-8") << "a.js is the entry the first manifest names";
  EXPECT_NE(a->body.find("<script type=\"module\">first()</script>"), std::string::npos) << a->body;
  const auto b = get("/p/" + key + "/b.js");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->content_type, "application/javascript; charset=utf-8");
  EXPECT_EQ(b->body, "b()");
  EXPECT_EQ(get("/p/" + key + "/plugin.json")->body, R"({"main":"b.js"})");
  EXPECT_EQ(get("/p/" + key + "/plugin.meta.json")->body, R"({"main":"a.js"})");
}

// The names are found first without the files' content: of a plug-in
// whose pictures lie before its page, only the snippet, the manifest, the
// asked file and the settings are read whole, wherever the file lies.
TEST_F(PluginProtocol, OnlyTheManifestAndTheAskedFileAreReadWhole) {
  std::vector<std::pair<std::string, std::string>> files = {{"plugin.json", R"({"main":"index.html"})"}};
  for (int i = 0; i < 30; ++i) files.emplace_back("img/p" + std::to_string(i) + ".png", std::string(4096, 'A'));
  files.emplace_back("index.html", "<head></head><p>last</p>");
  const std::string key = snippet(files);
  const struct {
    std::string file;
    std::size_t whole;
    std::size_t names;
  } cases[] = {{"index.html", 4, 32}, {"img/p29.png", 4, 31}, {"img/p0.png", 4, 2}, {"plugin.json", 3, 1}};
  for (const auto& [file, whole, names] : cases) {
    const auto answer = get("/p/" + key + "/" + file);
    ASSERT_TRUE(answer) << file;
    EXPECT_EQ(std::pair(answer->store_reads, answer->names_read), std::pair(whole, names)) << file;
  }
  EXPECT_NE(get("/p/" + key + "/index.html")->body.find("<p>last</p>"), std::string::npos);
  EXPECT_FALSE(get("/p/" + key + "/img/p30.png"));
}

// What a request answers through the cache, and without one.
struct Served {
  std::optional<std::string> body;
  std::string content_type;
  bool operator==(const Served&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Served& s) {
  return out << (s.body ? s.content_type + " " + *s.body : "(none)");
}

// Through the cache each request answers as it would without one after
// every kind of write: the file's own edit, its renaming and deletion, the
// manifest's, the plug-in switched off and on, and a record written raw,
// as a restore or a sync writes it.
TEST_F(PluginProtocol, ThroughTheCacheEachRequestSeesTheStoreAsItIsNow) {
  const std::string key = snippet({{"plugin.json", R"({"main":"index.html"})"},
                                   {"index.html", "<head></head>page"},
                                   {"a.js", "one()"},
                                   {"icon.png", "iVBORw=="}});
  const auto file = [&](const std::string& name) {
    const auto snippet = db_->get_snippet(key);
    EXPECT_TRUE(snippet && *snippet);
    const auto files = db_->get_files_by_snippet((**snippet).files);
    EXPECT_TRUE(files);
    for (const auto& f : *files) {
      if (f.filename == name) return f;
    }
    ADD_FAILURE() << "no file " << name;
    return tvl_models::File{};
  };
  const auto edit = [&](const std::string& name, const std::function<void(tvl_models::File&)>& change) {
    auto f = file(name);
    change(f);
    ASSERT_TRUE(db_->update_file(f.key, f));
  };
  const struct {
    const char* what;
    std::function<void()> write;
  } steps[] = {
      {"nothing yet", [] {}},
      {"a script edited", [&] { edit("a.js", [](auto& f) { f.content = "two()"; }); }},
      {"a picture edited", [&] { edit("icon.png", [](auto& f) { f.content = "R0lGODlh"; }); }},
      {"a script renamed", [&] { edit("a.js", [](auto& f) { f.filename = "b.js"; }); }},
      {"the entry changed", [&] { edit("plugin.json", [](auto& f) { f.content = R"({"main":"b.js"})"; }); }},
      {"a picture written raw", [&] {
         auto f = file("icon.png");
         f.content = "iVBORw==";
         ASSERT_TRUE(db_->put(f.key, f.serialize()));
       }},
      {"a picture deleted", [&] { ASSERT_TRUE(db_->delete_file_from_snippet(key, file("icon.png").key)); }},
      {"switched off", [&] { ASSERT_TRUE(db_->update_snippet_plugin_options(key, false, std::nullopt)); }},
      {"switched on", [&] { ASSERT_TRUE(db_->update_snippet_plugin_options(key, true, std::nullopt)); }},
  };
  PluginFilesCache cache;
  const auto serve = [&](const std::string& name, PluginFilesCache* through) {
    const auto answer = handle_plugin_protocol_request(*db_, "/p/" + key + "/" + name, std::nullopt, npm_folder_, through);
    return answer ? Served{answer->body, answer->content_type} : Served{};
  };
  const char* const names[] = {"index.html", "plugin.json", "a.js", "b.js", "icon.png"};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    for (const char* name : names) serve(name, &cache);  // what the cache held before
    step.write();
    for (const char* name : names) {
      EXPECT_EQ(serve(name, &cache), serve(name, nullptr)) << name;
      EXPECT_EQ(serve(name, &cache), serve(name, nullptr)) << name << ", asked again";
    }
  }
  EXPECT_EQ(serve("b.js", &cache).content_type, "text/html; charset=utf-8");
  EXPECT_EQ(serve("icon.png", &cache), Served{});
}

// A page's requests through the cache: the first reads the plug-in's names
// once, for every request after it; a picture is read and decoded once,
// unless it passes what the cache may hold; a write and they are read
// again.
TEST_F(PluginProtocol, ThroughTheCacheAPageReadsTheNamesOnceAndEachPictureOnce) {
  std::vector<std::pair<std::string, std::string>> files = {{"plugin.json", R"({"main":"index.html"})"}};
  for (int i = 0; i < 30; ++i) files.emplace_back("img/p" + std::to_string(i) + ".png", "iVBORw==");
  files.emplace_back("index.html", "<head></head><p>last</p>");
  const std::string key = snippet(files);
  PluginFilesCache cache;
  PluginFilesCache small(3);  // holds no picture of 4 bytes
  const auto reads = [&](const std::string& name, PluginFilesCache& through) {
    const auto answer = handle_plugin_protocol_request(*db_, "/p/" + key + "/" + name, std::nullopt, npm_folder_, &through);
    EXPECT_TRUE(answer) << name;
    if (answer && name.ends_with(".png")) {
      EXPECT_EQ(answer->body, std::string("\x89PNG", 4)) << name;
    }
    return answer ? std::pair(answer->store_reads, answer->names_read) : std::pair<std::size_t, std::size_t>();
  };
  using Reads = std::pair<std::size_t, std::size_t>;  // whole, names
  // The snippet, the manifest, the file and the settings; every name.
  EXPECT_EQ(reads("index.html", cache), Reads(4, 32));
  EXPECT_EQ(reads("index.html", cache), Reads(2, 0));
  EXPECT_EQ(reads("img/p29.png", cache), Reads(2, 0));
  EXPECT_EQ(reads("img/p29.png", cache), Reads(1, 0));  // the settings alone
  EXPECT_EQ(reads("img/p29.png", small), Reads(4, 32));
  EXPECT_EQ(reads("img/p29.png", small), Reads(2, 0));
  ASSERT_TRUE(db_->put("unrelated", "x"));
  EXPECT_EQ(reads("img/p29.png", cache), Reads(4, 32));

  // All at once, as a page asks: one of them reads the names, the others
  // wait for it.
  ASSERT_TRUE(db_->put("unrelated", "y"));
  std::vector<Reads> together(files.size());
  {
    std::vector<std::jthread> requests;
    for (std::size_t i = 0; i < files.size(); ++i) {
      requests.emplace_back([&, i] { together[i] = reads(files[i].first, cache); });
    }
  }
  std::size_t names = 0;
  for (const auto& [whole, named] : together) names += named;
  EXPECT_EQ(names, files.size());
}

TEST(PluginContentType, EachEndingHasItsTypeInAnyLetterCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.html", "text/html; charset=utf-8"},
      {"A.HTM", "text/html; charset=utf-8"},
      {"s.css", "text/css; charset=utf-8"},
      {"APP.JS", "application/javascript; charset=utf-8"},
      {"dist/m.mjs", "text/javascript"},
      {"M.MJS", "text/javascript"},
      {"lib/add.wasm", "application/wasm"},
      {"d.json", "application/json; charset=utf-8"},
      {"i.svg", "image/svg+xml"},
      {"i.png", "image/png"},
      {"i.jpg", "image/jpeg"},
      {"i.JPEG", "image/jpeg"},
      {"i.webp", "image/webp"},
      {"i.gif", "image/gif"},
      {"i.ico", "image/x-icon"},
      {"README", "application/octet-stream"},
      {"x.wasm.map", "application/octet-stream"},
      {"x.js.txt", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_of(path), type) << path;
}

TEST_F(PluginProtocol, ThePageGetsThePayloadOfTheQueryOnlyWhenItIsUnpaddedBase64Url) {
  const std::string key = snippet({{"index.html", "<html><head></head><body></body></html>"}});
  // {"x":1} and "</script>" followed by a line break, NUL and a tab.
  const std::string x1 = "eyJ4IjoxfQ";
  struct Case {
    std::optional<std::string> query;
    std::string expected;
  };
  const Case cases[] = {
      {"payload=" + x1 + "&lang=en&theme=system", R"(window.__tavrel_initial_payload = "{\"x\":1}";)"},
      {"lang=en&payload=" + x1, R"(window.__tavrel_initial_payload = "{\"x\":1}";)"},
      {"payload=" + x1 + "==", std::string(kNoPayload)},
      {"payload=eyJ4IjoxfQ%3D%3D", std::string(kNoPayload)},
      {"payload=eyJ4Ijox+Q", std::string(kNoPayload)},
      {"payload&payload=" + x1, std::string(kNoPayload)},
      {"payload=", std::string(kNoPayload)},
      {"payload=_w", std::string(kNoPayload)},  // the byte FF is not UTF-8
      {"lang=en", std::string(kNoPayload)},
      {std::nullopt, std::string(kNoPayload)},
      {"payload=PC9zY3JpcHQ-CgAJ", R"(window.__tavrel_initial_payload = "\u003C/script>\n\t";)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.value_or("(no query)"));
    const auto page = get("/p/" + key + "/index.html", c.query);
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find(c.expected), std::string::npos) << page->body;
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  }
}

TEST_F(PluginProtocol, AScriptEntryIsServedAsAPageThatLoadsItAndOtherScriptsAsTheyAre) {
  const std::string key = snippet({{"plugin.json", R"({"main":"index.js"})"},
                                   {"index.js", "import './lib/util.js';"},
                                   {"lib/util.js", "export {};"}});
  const auto entry = get("/p/" + key + "/index.js");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->content_type, "text/html; charset=utf-8");
  EXPECT_NE(entry->body.find("<body><script type=\"module\">import './lib/util.js';</script></body>"),
            std::string::npos)
      << entry->body;
  EXPECT_NE(entry->body.find("window.__tavrel = {"), std::string::npos);
  const auto lib = get("/p/" + key + "/lib/util.js");
  ASSERT_TRUE(lib);
  EXPECT_EQ(lib->content_type, "application/javascript; charset=utf-8");
  EXPECT_EQ(lib->body, "export {};");

  // A module entry is wrapped too; other modules and WebAssembly are served
  // under the types WebKit runs them by.
  const std::string modules = snippet({{"plugin.json", R"({"main":"app.mjs"})"},
                                       {"app.mjs", "import './lib/add.mjs';"},
                                       {"lib/add.mjs", "export {};"},
                                       {"APP.JS", "other()"},
                                       {"add.wasm", std::string("asm-bytes")}});
  const auto wrapped = get("/p/" + modules + "/app.mjs");
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->content_type, "text/html; charset=utf-8");
  EXPECT_NE(wrapped->body.find("<script type=\"module\">import './lib/add.mjs';</script>"), std::string::npos);
  const struct {
    const char* file;
    const char* type;
    std::string body;
  } served[] = {{"lib/add.mjs", "text/javascript", "export {};"},
                {"APP.JS", "application/javascript; charset=utf-8", "other()"},
                {"add.wasm", "application/wasm", std::string("asm-bytes")}};
  for (const auto& c : served) {
    SCOPED_TRACE(c.file);
    const auto file = get("/p/" + modules + "/" + c.file);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->content_type, c.type);
    EXPECT_EQ(file->body, c.body);
  }
  // The ending is read in any letter case, the entry's name exactly.
  const std::string upper = snippet({{"plugin.json", R"({"main":"APP.JS"})"}, {"APP.JS", "go()"}});
  const auto page = get("/p/" + upper + "/APP.JS");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<script type=\"module\">go()</script>"), std::string::npos) << page->body;
  EXPECT_FALSE(get("/p/" + upper + "/app.js"));
}

TEST_F(PluginProtocol, ALinkedFolderServesItsOwnFilesAndNothingOutsideIt) {
  const fs::path allowed = dir_ / "dev";
  const fs::path folder = allowed / "my plugin";
  fs::create_directories(folder / "dist");
  fs::create_directories(dir_ / "outside");
  put(folder / "dist" / "index.html", "<head></head>from disk");
  put(dir_ / "outside" / "secret.txt", "outside");
  fs::create_symlink(dir_ / "outside" / "secret.txt", folder / "leak.txt");
  const std::string manifest = R"({"main":"dist/index.html","url":"devlink:)" + (folder / "plugin.json").string() + "\"}";
  // Stored files stand in for those the folder lacks.
  const std::string key = snippet({{"plugin.json", manifest},
                                   {"leak.txt", "stored copy"},
                                   {"only-stored.txt", "stored only"}});
  put(folder / "plugin.json", "the folder's manifest");

  // Outside every allowed folder, the plug-in is served from the store.
  EXPECT_FALSE(get("/p/" + key + "/dist/index.html"));
  allow_folder(allowed);
  const auto page = get("/p/" + key + "/dist%2Findex.html");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->body.ends_with("from disk")) << page->body;
  EXPECT_NE(page->body.find("<base href=\"tavrel-plugin://p/" + key + "/dist/\" />"), std::string::npos);
  // The same file under the names a page's references give it.
  for (const char* name : {"index.html", "./index.html", "assets%2F..%2Findex.html", "x/dist/index.html"}) {
    SCOPED_TRACE(name);
    const auto again = get("/p/" + key + "/" + name);
    EXPECT_EQ(again.has_value(), std::string_view(name).find("..") == std::string_view::npos);
    if (again) {
      EXPECT_EQ(again->body, page->body);
    }
  }
  // A link out of the folder is not followed; the stored copy is served.
  ASSERT_TRUE(get("/p/" + key + "/leak.txt"));
  EXPECT_EQ(get("/p/" + key + "/leak.txt")->body, "stored copy");
  EXPECT_EQ(get("/p/" + key + "/only-stored.txt")->body, "stored only");
  EXPECT_EQ(get("/p/" + key + "/plugin.json")->body, manifest);
  EXPECT_FALSE(get("/p/" + key + "/secret.txt"));
}

TEST_F(PluginProtocol, AnNpmPluginIsServedFromItsInstalledPackageOnly) {
  const std::string by_url = snippet({{"plugin.json", R"({"url":"npm: @acme/tool "})"}, {"index.html", "stored"}});
  const std::string by_map = snippet({{"plugin.json", R"({"url":"https://cdn.example/npm/x/index.html"})"}});
  const std::string bad_name = snippet({{"plugin.json", R"({"url":"npm:a/b/c"})"}, {"index.html", "stored"}});
  // Not installed yet: only the manifest is served.
  EXPECT_FALSE(get("/p/" + by_url + "/index.html"));
  EXPECT_TRUE(get("/p/" + by_url + "/plugin.json"));

  const fs::path package = *npm_folder_ / "node_modules" / "@acme" / "tool";
  fs::create_directories(package / "site");
  put(package / "site" / "index.html", "<head></head>installed");
  put(package / "app.css", "b{}");
  put(*npm_folder_ / ".snippet-map.json", R"({"@acme/tool": ")" + by_map + "\"}");

  for (const auto& key : {by_url, by_map}) {
    SCOPED_TRACE(key);
    const auto page = get("/p/" + key + "/index.html");  // found by the index search
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->body.ends_with("installed"));
    EXPECT_EQ(get("/p/" + key + "/app.css")->body, "b{}");
  }
  // A package name that could leave the folder is never looked up.
  EXPECT_FALSE(get("/p/" + bad_name + "/index.html"));
  // Without a data folder there is no package to serve from.
  npm_folder_ = std::unexpected(std::string("App data dir not available"));
  EXPECT_FALSE(get("/p/" + by_url + "/app.css"));
}

TEST_F(PluginProtocol, TheSchemeAnswersWithTheFileOrSaysWhyNot) {
  shell::App app{shell::make_headless_backend(), tvl_runtime::global()};
  const std::string key = snippet({{"index.html", "<p>hi</p>"}});
  const std::string page = "/p/" + key + "/index.html";
  // Before the store is open.
  auto early = serve_plugin_request(app, page, std::nullopt);
  EXPECT_EQ(early.status, 500);
  EXPECT_EQ(early.body, "Database not available");
  EXPECT_EQ(early.mime_type, "text/plain; charset=utf-8");

  ASSERT_TRUE(app.manage(db_));
  const auto served = serve_plugin_request(app, page, std::nullopt);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.mime_type, "text/html; charset=utf-8");
  EXPECT_TRUE(served.body.starts_with("<style>") && served.body.ends_with("</script><p>hi</p>")) << served.body;
  const auto missing = serve_plugin_request(app, "/p/" + key + "/gone.html", std::nullopt);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Not found");
  EXPECT_EQ(missing.mime_type, "text/plain; charset=utf-8");

  // A page's requests arrive together; each gets its own answer.
  std::vector<std::string> files = {"index.html"};
  std::vector<std::pair<std::string, std::string>> stored = {{"plugin.json", R"({"main":"index.html"})"},
                                                              {"index.html", "<p>hi</p>"}};
  for (int i = 0; i < 49; ++i) {
    files.push_back("f" + std::to_string(i) + ".css");
    stored.emplace_back(files.back(), "b" + std::to_string(i) + "{}");
  }
  const std::string many = snippet(stored);
  std::vector<shell::SchemeResponse> answers(files.size());
  {
    std::vector<std::jthread> requests;
    for (std::size_t i = 0; i < files.size(); ++i) {
      requests.emplace_back([&, i] { answers[i] = serve_plugin_request(app, "/p/" + many + "/" + files[i], std::nullopt); });
    }
  }
  for (std::size_t i = 1; i < files.size(); ++i) {
    EXPECT_EQ(answers[i].status, 200) << files[i];
    EXPECT_EQ(answers[i].body, "b" + std::to_string(i - 1) + "{}");
    EXPECT_EQ(answers[i].mime_type, "text/css; charset=utf-8");
  }
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_TRUE(answers[0].body.starts_with("<base href=") && answers[0].body.ends_with("</script><p>hi</p>"))
      << answers[0].body;
}

// What a request's lookup ends in becomes its answer: a lookup that fails
// in any way answers 500 and is logged, and the program goes on serving.
TEST(PluginSchemeAnswer, ALookupThatThrowsAnswersInternalError) {
  tvl_testing::LogCapture log{orvane_utils::log::Level::Info};
  struct Case {
    const char* what;
    std::function<std::optional<PluginResponse>()> lookup;
    int status;
    std::string mime_type;
    std::string body;
    std::string logged;  // empty: nothing logged
  };
  const Case cases[] = {
      {"the file", [] { return PluginResponse{.body = "b{}", .content_type = "text/css; charset=utf-8"}; }, 200,
       "text/css; charset=utf-8", "b{}", ""},
      {"nothing found", [] { return std::optional<PluginResponse>(); }, 404, "text/plain; charset=utf-8", "Not found",
       ""},
      {"a failure with a text",
       []() -> std::optional<PluginResponse> { throw std::runtime_error("the disk went away"); }, 500,
       "text/plain; charset=utf-8", "Internal error", "plug-in request /p/k/a.css failed: the disk went away"},
      {"no memory", []() -> std::optional<PluginResponse> { throw std::bad_alloc(); }, 500,
       "text/plain; charset=utf-8", "Internal error", "plug-in request /p/k/a.css failed: std::bad_alloc"},
      {"something that is no exception", []() -> std::optional<PluginResponse> { throw 7; }, 500,
       "text/plain; charset=utf-8", "Internal error", "plug-in request /p/k/a.css failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = log.lines().size();
    const auto answer = answer_plugin_lookup("/p/k/a.css", c.lookup);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.mime_type, c.mime_type);
    EXPECT_EQ(answer.body, c.body);
    const auto lines = log.lines();
    if (c.logged.empty()) {
      EXPECT_EQ(lines.size(), before);
    } else {
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_TRUE(lines.back().ends_with(c.logged)) << lines.back();
      EXPECT_NE(lines.back().find("[ERROR]"), std::string::npos) << lines.back();
    }
  }
}

TEST(PluginPackageName, OnlyNamesThatStayOneOrTwoFoldersArePassed) {
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"tool", ""},
      {" @acme/Tool x ", ""},
      {"", "Package name cannot be empty"},
      {std::string(214, 'a'), ""},
      {std::string(215, 'a'), "Package name too long"},
      {"a\\b", "Invalid package name: backslash not allowed"},
      {"a\x01" "b", "Invalid package name: control characters not allowed"},
      {"a\xC2\x85" "b", "Invalid package name: control characters not allowed"},
      {"a/b/c", "Invalid package name: at most one slash allowed for scoped packages"},
      {"/tool", "Invalid package name: invalid segment"},
      {"@acme/..", "Invalid package name: invalid segment"},
      {"a..b", "Invalid package name: invalid segment"},
      {"./x", "Invalid package name: invalid segment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = validate_package_name(c.name);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
  }
}

TEST(PluginPageBridge, TheBlockGoesAfterTheHeadTagElseBeforeTheEndElseFirstAndReferencesBecomeRelative) {
  const std::string style = "<style>html,body{-webkit-app-region:no-drag}</style>";
  struct Case {
    std::string page;
    std::optional<std::string> main;
    std::string before;  // what comes just before the injected block
    std::string after;   // what comes just after the script
  };
  const Case cases[] = {
      {"<html><HEAD lang=\"en\"><title>t</title></head><body></body></html>", std::nullopt,
       "<HEAD lang=\"en\">", "<title>"},
      {"<html><body><p>x</p></body></html>", std::nullopt, "<p>x</p>", "</body></html>"},
      {"<html>x</html>", std::nullopt, "x", "</html>"},
      // A fragment takes it first, so that its own scripts find the bridge,
      // yet after a doctype, which must open the page, and its html tag.
      {"<p>fragment</p><script>__tavrel.showToast('x')</script>", std::nullopt, "", "<p>fragment</p>"},
      {" <!-- by hand -->\n<!DOCTYPE html>\n<html lang=\"en\"><script>go()</script>", std::nullopt,
       " <!-- by hand -->\n<!DOCTYPE html>\n<html lang=\"en\">", "<script>go()"},
      {"<!doctype html><htmlx><p>x</p>", std::nullopt, "<!doctype html>", "<htmlx>"},
      // A header element is no head tag.
      {"<header>top</header>", std::nullopt, "", "<header>top</header>"},
      {"<header>top</header><head ></head>", std::nullopt, "<header>top</header><head >", "</head>"},
      {"<body><header>top</header></body>", std::nullopt, "<header>top</header>", "</body>"},
      // Without a head tag, a script of the page that runs before the end of
      // the body would not find the bridge: it goes at the start of the body
      // then, or before that script when it comes first.
      {"<html><body class=\"b\"><p>x</p><script>__tavrel.showToast('x')</script></body></html>", std::nullopt,
       "<html><body class=\"b\">", "<p>x</p><script>"},
      {"<script>early()</script><body><p>x</p></body>", std::nullopt, "", "<script>early()"},
      {"<!doctype html><p>x</p><SCRIPT src=\"./a.js\"></SCRIPT></body>", std::nullopt, "<!doctype html><p>x</p>",
       "<SCRIPT src="},
      {"<html><p>x</p><script>go()</script></html>", std::nullopt, "<html><p>x</p>", "<script>go()"},
      // What runs only after the end of the body, or is no script, leaves the
      // block there; a tag in a comment is no tag.
      {"<body><p>x</p></body><script>late()</script>", std::nullopt, "<p>x</p>", "</body><script>"},
      {"<body><!-- <script>old()</script> --><scripted-list></scripted-list></body>", std::nullopt,
       "</scripted-list>", "</body>"},
      {"<!-- <head> --><body><script>go()</script></body>", std::nullopt, "<!-- <head> --><body>", "<script>go()"},
      {"<head></head>", std::string("dist/index.html"), "<head><base href=\"tavrel-plugin://p/k%201/dist/\" />",
       "</head>"},
      {"<head></head>", std::string("index.html"), "<head><base href=\"tavrel-plugin://p/k%201/\" />", "</head>"},
      {"<head><BASE href=\"x/\"></head>", std::string("dist/index.html"), "<head>", "<BASE href=\"x/\">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string out = inject_plugin_bridge(c.page, "k 1", std::nullopt, c.main);
    const auto at = out.find(c.before + style + "<script>(function(){window.__tavrel_initial_payload = null;");
    ASSERT_NE(at, std::string::npos) << out;
    if (c.before.empty()) {
      EXPECT_EQ(at, 0u) << out;
    }
    EXPECT_NE(out.find("})();</script>" + c.after, at), std::string::npos) << out;
    EXPECT_EQ(out.find("<base", at + c.before.size()), std::string::npos) << "one base element at most";
  }
  const std::string rewritten =
      inject_plugin_bridge(R"(<img src="/assets/a.png"><link HREF = '/style.css'><a href="//host/x">)"
                           R"(<a href="rel/y"><script src='/m.js"></script><img src="/open)",
                           "k", std::nullopt, std::nullopt);
  EXPECT_EQ(rewritten.substr(rewritten.find("})();</script>") + 14),
            R"(<img src="./assets/a.png"><link HREF="./style.css"><a href="//host/x"><a href="rel/y">)"
            R"(<script src="./m.js"></script><img src="/open)");
  // Another site's script, addressed without a scheme, stays another site's.
  EXPECT_TRUE(inject_plugin_bridge(R"(<script src="//cdn/x.js"></script><img src = '//cdn/i.png'>)", "k",
                                   std::nullopt, std::nullopt)
                  .ends_with(R"(<script src="//cdn/x.js"></script><img src = '//cdn/i.png'>)"));
  const std::string latin1 = "<head>caf\xE9</head>";
  EXPECT_EQ(inject_plugin_bridge(latin1, "k", std::nullopt, std::nullopt), latin1);
}

// The whole script a page gets, byte for byte. The back-end call names no
// plug-in: which one calls is the page's address, never the page's word.
TEST(PluginPageBridge, TheScriptIsTheBridgeAndNamesNoPlugin) {
  const std::string test = "typeof window.__TAVREL__ !== 'undefined' && window.__TAVREL__.invoke";
  const std::string invoke = "window.__TAVREL__.invoke";
  const std::string expected =
      "<style>html,body{-webkit-app-region:no-drag}</style><script>(function(){window.__tavrel_initial_payload = "
      "\"{\\\"a\\\":1}\";try {window.__tavrel = {writeClipboard: function(t) { if (" + test + ") { " + invoke +
      "('plugin_write_clipboard', { text: String(t) }); } },showToast: function(m) { if (" + test + ") { " + invoke +
      "('plugin_show_toast', { message: String(m) }); } },callBackend: function(method, payload) { if (" + test +
      ") { return " + invoke +
      "('plugin_call_backend', { method: String(method), payload: payload ?? null }); } return "
      "Promise.reject(new Error('TAVREL core not available')); }};} catch(e) {}})();</script>";
  EXPECT_EQ(inject_plugin_bridge("", "a\"</script>", std::string(R"({"a":1})"), std::nullopt), expected);
}

// A page of 10 MB, most of it references to rewrite, is rewritten whole.
TEST(PluginPageBridge, ALargePageIsRewrittenWhole) {
  std::string page = "<html><head></head><body>";
  const std::string img = "<img src=\"/a.png\">";
  while (page.size() < 10 * 1024 * 1024) page += img;
  page += "</body></html>";
  const std::string out = inject_plugin_bridge(page, "k", std::nullopt, std::string("index.html"));
  EXPECT_EQ(out.find("src=\"/a.png\""), std::string::npos);
  EXPECT_TRUE(out.ends_with("<img src=\"./a.png\"></body></html>"));
  EXPECT_GT(out.size(), page.size());
}

}  // namespace
}  // namespace tavrel_lib::plugin
