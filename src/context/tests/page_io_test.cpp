// The file, shell and HTTP commands pages call, held to the program's own
// access table and scopes; and the pages the application serves.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "call_origins.h"
#include "shell/app.h"
#include "tavrel_lib/context/app_context.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::context {
namespace {

using nlohmann::json;
using shell::CallOrigin;

using test::local;

class PageIo : public testing::Test {
 protected:
  PageIo() : app_(shell::make_headless_backend(), tvl_runtime::global()) {
    for (const char* d : {"home/Desktop", "home/notes", "data", "tmp", "outside"}) {
      std::filesystem::create_directories(dir_ / d);
    }
    std::ofstream(dir_ / "home/notes/a.txt") << "line one\nline two\n";
    std::ofstream(dir_ / "outside/secret.txt") << "secret";
    std::filesystem::create_symlink(dir_ / "outside/secret.txt", dir_ / "home/notes/link.txt");
    auto context = build_app_context();
    context.path_variables = path_variables(dir_ / "data", dir_ / "tmp");
    context.path_variables["HOME"] = dir_ / "home";
    context.path_variables["APPSUPPORT"] = dir_ / "home/.local/share";
    context.path_variables["DESKTOP"] = dir_ / "home/Desktop";
    context.path_variables["DOWNLOAD"] = dir_ / "home/Downloads";
    app_.configure(std::move(context));
  }

  shell::CommandResult call(const CallOrigin& origin, const std::string& command, const json& args) {
    return app_.call_from_page(origin, command, args.dump());
  }
  std::string path(const char* rel) const { return (dir_ / rel).string(); }

  tvl_testing::TempDir dir_;
  shell::App app_;
};

TEST_F(PageIo, FileCommandsStayInsideTheirScopes) {
  struct Case {
    const char* window;
    const char* command;
    std::string path;
    const char* refusal;  // nullptr: allowed; else a part of the error text
  };
  const Case cases[] = {
      {"main", "read_text_file", path("home/notes/a.txt"), "forbidden path"},  // granted without a scope
      {"main", "read_file", path("home/notes/a.txt"), nullptr},
      {"main", "read_file", path("outside/secret.txt"), "forbidden path"},
      // Neither a link nor climbing out lends the folder's rights.
      {"main", "read_file", path("home/notes/link.txt"), "forbidden path"},
      {"main", "read_file", path("home/notes/../../outside/secret.txt"), "forbidden path"},
      {"main", "read_file", "notes/a.txt", "path must be absolute"},
      {"main", "read_dir", path("data"), "forbidden path"},
      {"main", "exists", path("data"), nullptr},
      {"main", "exists", path("home/notes"), "forbidden path"},
      {"main", "stat", path("home/notes/a.txt"), nullptr},
      {"editor_1", "stat", path("home/notes/a.txt"), "not allowed"},
      // The screenshot editors and pins read the home folder, as the app
      // windows do, and nothing outside it, through a link neither.
      {"editor_1", "read_file", path("home/notes/a.txt"), nullptr},
      {"editor_1", "read_file", path("outside/secret.txt"), "forbidden path"},
      {"pin_1", "read_file", path("home/notes/link.txt"), "forbidden path"},
      {"voice", "read_file", path("home/notes/a.txt"), "not allowed"},
  };
  for (const auto& c : cases) {
    auto r = call(local(c.window), std::string("plugin:fs|") + c.command, {{"path", c.path}});
    const std::string what = std::string(c.window) + " " + c.command + " " + c.path;
    if (c.refusal == nullptr) {
      EXPECT_TRUE(r.has_value()) << what << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << what;
      EXPECT_NE(r.error().find(c.refusal), std::string::npos) << what << ": " << r.error();
    }
  }
  EXPECT_EQ(call(local("main"), "plugin:fs|read_file", {{"path", path("home/notes/a.txt")}}).value(),
            json(std::vector<int>{'l', 'i', 'n', 'e', ' ', 'o', 'n', 'e', '\n', 'l', 'i', 'n', 'e', ' ',
                                  't', 'w', 'o', '\n'})
                .dump());
  EXPECT_EQ(json::parse(call(local("main"), "plugin:fs|stat", {{"path", path("home/notes/a.txt")}}).value())["size"],
            18);
}

// Asked for as bytes, a file comes as a byte answer of exactly its bytes,
// NULs and all, however many reads it takes; its scope holds as before.
TEST_F(PageIo, AFileAskedForAsBytesComesAsItsBytes) {
  std::string binary;
  for (int i = 0; i < 200'000; ++i) binary.push_back(static_cast<char>(i % 253));
  const std::pair<const char*, std::string> files[] = {{"empty.raw", ""}, {"shot.raw", binary}};
  const json as_bytes = {{"bytes", true}};
  for (const auto& [name, content] : files) {
    std::ofstream(dir_ / "home/notes" / name, std::ios::binary) << content;
    const auto got = call(local("main"), "plugin:fs|read_file",
                          {{"path", (dir_ / "home/notes" / name).string()}, {"options", as_bytes}});
    ASSERT_TRUE(got.has_value()) << name << ": " << got.error();
    EXPECT_TRUE(shell::is_bytes_answer(*got)) << name;
    EXPECT_TRUE(got->substr(shell::kBytesAnswer.size()) == content) << name << ": " << got->size() << " bytes";
  }
  const auto outside = call(local("main"), "plugin:fs|read_file", {{"path", path("outside/secret.txt")}, {"options", as_bytes}});
  ASSERT_FALSE(outside.has_value());
  EXPECT_NE(outside.error().find("forbidden path"), std::string::npos);
}

TEST_F(PageIo, WritesGoWhereTheWindowMayWrite) {
  const json bytes = {104, 105};
  auto desktop = call(local("editor_2"), "plugin:fs|write_file", {{"path", path("home/Desktop/shot.txt")}, {"data", bytes}});
  ASSERT_TRUE(desktop.has_value()) << desktop.error();
  EXPECT_EQ(tvl_testing::read_file(dir_ / "home/Desktop/shot.txt"), "hi");
  ASSERT_TRUE(call(local("main"), "plugin:fs|write_file",
                   {{"path", path("home/Desktop/shot.txt")}, {"data", "!"}, {"options", {{"append", true}}}})
                  .has_value());
  EXPECT_EQ(tvl_testing::read_file(dir_ / "home/Desktop/shot.txt"), "hi!");

  // A link to a file not written yet does not carry the write outside.
  std::filesystem::create_symlink(dir_ / "outside/planted.txt", dir_ / "home/Desktop/planted.txt");
  auto planted = call(local("main"), "plugin:fs|write_file", {{"path", path("home/Desktop/planted.txt")}, {"data", "x"}});
  ASSERT_FALSE(planted.has_value());
  EXPECT_NE(planted.error().find("forbidden path"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "outside/planted.txt"));

  auto home = call(local("main"), "plugin:fs|write_file", {{"path", path("home/.bashrc")}, {"data", "x"}});
  ASSERT_FALSE(home.has_value());
  EXPECT_NE(home.error().find("forbidden path"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "home/.bashrc"));
  // Pins write nothing: the command itself is refused.
  auto pin = call(local("pin_1"), "plugin:fs|write_file", {{"path", path("tmp/x")}, {"data", "x"}});
  ASSERT_FALSE(pin.has_value());
  EXPECT_NE(pin.error().find("not allowed"), std::string::npos);
  auto not_bytes = call(local("main"), "plugin:fs|write_file", {{"path", path("tmp/x")}, {"data", {1, 256}}});
  ASSERT_FALSE(not_bytes.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "tmp/x"));

  ASSERT_TRUE(call(local("main"), "plugin:fs|mkdir", {{"path", path("data/a/b")}, {"options", {{"recursive", true}}}})
                  .has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "data/a/b"));
  EXPECT_FALSE(call(local("main"), "plugin:fs|mkdir", {{"path", path("tmp/c")}}).has_value());
}

TEST_F(PageIo, FileHandlesFollowTheWindowsGrants) {
  struct Case {
    const char* window;
    const char* command;
    std::string path;
    const char* refusal;  // nullptr: allowed; else a part of the error text
  };
  const Case cases[] = {
      {"main", "open", path("home/Desktop/a.txt"), nullptr},
      {"main", "open", path("data/a.txt"), nullptr},
      {"main", "open", path("home/notes/a.txt"), "forbidden path"},
      {"editor_1", "open", path("tmp/a.txt"), nullptr},
      {"pin_1", "open", path("tmp/a.txt"), "not allowed"},
      // Granted without a scope: no path at all.
      {"main", "read_text_file_lines", path("home/notes/a.txt"), "forbidden path"},
      {"editor_1", "read_text_file_lines", path("home/notes/a.txt"), "forbidden path"},
      {"voice", "read_text_file_lines", path("home/notes/a.txt"), "not allowed"},
  };
  for (const auto& c : cases) {
    auto r = call(local(c.window), std::string("plugin:fs|") + c.command,
                  {{"path", c.path}, {"options", {{"write", true}, {"create", true}}}});
    const std::string what = std::string(c.window) + " " + c.command + " " + c.path;
    if (c.refusal == nullptr) {
      EXPECT_TRUE(r.has_value()) << what << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << what;
      EXPECT_NE(r.error().find(c.refusal), std::string::npos) << what << ": " << r.error();
    }
  }
  const auto rid = call(local("main"), "plugin:fs|open",
                        {{"path", path("home/Desktop/b.txt")}, {"options", {{"write", true}, {"create", true}}}});
  ASSERT_TRUE(rid.has_value()) << rid.error();
  EXPECT_EQ(call(local("main"), "plugin:fs|write", {{"rid", json::parse(*rid)}, {"data", "b"}}).value_or("?"), "1");
  EXPECT_EQ(call(local("main"), "plugin:resources|close", {{"rid", json::parse(*rid)}}).value_or("?"), "null");
  EXPECT_EQ(tvl_testing::read_file(dir_ / "home/Desktop/b.txt"), "b");
  // The page updater is granted to no window of this build.
  EXPECT_FALSE(call(local("main"), "plugin:updater|check", json::object()).has_value());
}

TEST_F(PageIo, PlugInPagesShellAndHttpAreRefused) {
  const CallOrigin plugin_page{"plugin_content_only", "plugin_content_only", false,
                              "tavrel-plugin://p/k/index.html"};
  EXPECT_FALSE(call(plugin_page, "plugin:fs|read_file", {{"path", path("home/notes/a.txt")}}).has_value());
  EXPECT_FALSE(call(plugin_page, "get_config", json::object()).has_value());

  auto spawn = call(local("main"), "plugin:shell|spawn", {{"program", "sh"}, {"args", {"-c", "true"}}});
  ASSERT_FALSE(spawn.has_value());
  EXPECT_EQ(spawn.error(), "program not allowed on the configured shell scope: sh");
  auto open = call(local("main"), "plugin:shell|open", {{"path", "file:///etc/passwd"}});
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error(), "Not allowed to open file:///etc/passwd");
  auto opener = call(local("main"), "plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
  ASSERT_FALSE(opener.has_value());
  auto fetch = call(local("main"), "plugin:http|fetch",
                    {{"clientConfig", {{"method", "GET"}, {"url", "http://127.0.0.1:1/"}}}});
  ASSERT_FALSE(fetch.has_value());
  EXPECT_EQ(fetch.error(), "url not allowed on the configured scope: http://127.0.0.1:1/");
  EXPECT_FALSE(call(local("voice"), "plugin:http|fetch", json::object()).has_value());
}

TEST_F(PageIo, HtmlAnswersCarryThePolicyExactly) {
  for (const char* p : {"/", "/index.html", "/assets/missing-12345678.js"}) {
    const auto page = app_.handle_scheme("app", {.path = p});
    EXPECT_EQ(page.status, 200) << p;
    ASSERT_EQ(page.headers.size(), 1u) << p;
    EXPECT_EQ(page.headers[0].first, "Content-Security-Policy");
    EXPECT_EQ(page.headers[0].second, content_security_policy());
    EXPECT_NE(page.body.find("<div id=\"root\">"), std::string::npos);
  }
}

TEST(DevelopmentUrl, OnlyServersOnThisMachine) {
  struct Case {
    const char* setting;
    std::string url;
  };
  const Case cases[] = {
      {nullptr, ""},
      {"", ""},
      {"1", std::string(kDevelopmentUrl)},
      {"http://127.0.0.1:5173/", "http://127.0.0.1:5173/"},
      {"http://localhost:1440/", "http://localhost:1440/"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://localhost.example.org/", ""},
      {"http://localhost@example.org/", ""},
      {"http://localhost:1440@example.org/", ""},
      {"https://example.org/", ""},
      {"file:///tmp/index.html", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(development_url(c.setting), c.url) << (c.setting ? c.setting : "(unset)");
  }
}

}  // namespace
}  // namespace tavrel_lib::context
