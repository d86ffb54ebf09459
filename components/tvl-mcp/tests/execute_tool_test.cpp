// The tool executor over a real store: the router and its errors, the
// reading tools' limits, the snippet, group and clipboard tools, and the
// writes of one call being one batch. A recording host stands in for the
// desktop, handed to every call.

#include "tvl_mcp/execute_tool.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "temp_store.h"
#include "tvl_mcp/host.h"
#include "tvl_mcp/mcp_files.h"

namespace tvl_mcp {
namespace {

using nlohmann::json;
using Kind = ToolError::Kind;

// What the tools asked of the desktop.
class RecordingHost final : public hooks::McpHost {
 public:
  void emit_snippets_imported(std::uint32_t success, std::uint32_t fail) override {
    std::lock_guard lock(mutex_);
    events_.push_back(fmt::format("imported {} {}", success, fail));
  }
  void emit_snippet_created(std::string_view snippet_key, std::string_view group_key) override {
    std::lock_guard lock(mutex_);
    events_.push_back(fmt::format("created {} {}", snippet_key, group_key));
  }
  hooks::HostResult clipboard_write(std::string_view text) override {
    std::lock_guard lock(mutex_);
    events_.push_back(fmt::format("clipboard {}", text));
    return json{{"written", true}};
  }
  hooks::HostResult capture_screen() override { return json{{"path", "/tmp/shot.png"}}; }
  std::expected<void, std::string> insert_file(const tvl_models::File& file,
                                               const tvl_models::Config&) override {
    std::lock_guard lock(mutex_);
    inserted_.push_back(file.content);
    return {};
  }
  std::string_view app_version() const override { return "test"; }
  hooks::HostResult insert_text(std::string_view) override { return json::object(); }
  hooks::HostResult read_selection() override { return json::object(); }
  hooks::HostResult ocr_status() override { return json::object(); }
  hooks::HostTask ocr_recognize(hooks::OcrImage, std::optional<std::vector<std::string>>,
                                tvl_models::OcrProviderType,
                                std::optional<tvl_models::PaddleModelVersion>, bool) override {
    return []() -> hooks::HostResult { return json::object(); };
  }
  hooks::HostTask ocr_download_models(std::optional<std::string>) override {
    return []() -> hooks::HostResult { return json::object(); };
  }

  std::vector<std::string> take_events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  std::vector<std::string> take_inserted() {
    std::lock_guard lock(mutex_);
    return std::exchange(inserted_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::string> inserted_;
};

// The host every tool of these tests is handed.
const std::shared_ptr<RecordingHost>& shared_host() {
  static const auto made = std::make_shared<RecordingHost>();
  return made;
}
RecordingHost& host() { return *shared_host(); }

class ExecuteTool : public testing::TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    host().take_events();
    host().take_inserted();
  }

  std::expected<json, ToolError> run(std::string_view name, json arguments) {
    return execute_tool(*db_, shared_host(), name, std::move(arguments));
  }
  json ok(std::string_view name, json arguments) {
    auto reply = run(name, std::move(arguments));
    EXPECT_TRUE(reply.has_value()) << name << ": " << (reply ? "" : reply.error().text());
    return reply.value_or(json());
  }
  ToolError fails(std::string_view name, json arguments) {
    auto reply = run(name, std::move(arguments));
    EXPECT_FALSE(reply.has_value()) << name << " answered " << (reply ? reply->dump() : "");
    return reply ? ToolError{} : reply.error();
  }

  // A snippet made the way a user's library holds one.
  std::string snippet(std::string_view description, std::vector<tvl_models::FileInput> files,
                      const std::string& group = {}) {
    auto made = db_->create_snippet(group.empty() ? root_ : group,
                                    new_snippet_text(std::string(description), std::move(files)));
    EXPECT_TRUE(made.has_value()) << made.error().text();
    return made ? made->key : std::string();
  }
  static tvl_models::FileInput file(std::string name, std::string content, std::string abbr = {}) {
    tvl_models::FileInput in;
    in.filename = std::move(name);
    in.content = std::move(content);
    in.env = "plain";
    in.abbr = std::move(abbr);
    return in;
  }
  std::string group(std::string_view title, const std::string& parent = {}) {
    auto made = db_->create_group(title, parent.empty() ? root_ : parent);
    EXPECT_TRUE(made.has_value()) << made.error().text();
    return made ? made->key : std::string();
  }
  // Every group title and snippet description of the library, to hold it
  // unchanged across a failed call.
  std::string library_picture() {
    std::string out;
    const auto groups = db_->get_groups().value();
    for (const auto& g : groups) out += "g:" + g.title + "\n";
    const auto snippets = db_->get_snippets_raw().value();
    for (const auto& s : snippets) {
      out += "s:" + s.description + " in " + s.super_key + "\n";
      const auto files = db_->get_files_by_snippet(s.files).value();
      for (const auto& f : files) out += "  f:" + f.filename + "=" + f.content + "\n";
    }
    return out;
  }
};

TEST_F(ExecuteTool, TheNineteenNamesAndNoOther) {
  // Every tool the executor runs is routed: a tool with a record refuses a
  // string as its arguments; one without runs.
  for (std::string_view name : kExecutedTools) {
    auto reply = run(name, "not arguments");
    if (reply) continue;
    EXPECT_NE(reply.error().kind, Kind::kToolNotFound) << name;
  }
  // Unknown names fail as such before their arguments are looked at.
  for (std::string_view name : {"Get_snippet", "get_snippet ", "insert_text", "ocr_recognize", ""}) {
    const ToolError error = fails(name, "not arguments");
    EXPECT_EQ(error.kind, Kind::kToolNotFound) << name;
    EXPECT_EQ(error.text(), "Unknown tool: " + std::string(name));
  }
}

TEST_F(ExecuteTool, ArgumentErrorsAreTheReadersTexts) {
  const struct {
    std::string_view tool;
    json arguments;
    std::string text;
  } cases[] = {
      {"list_snippets", nullptr, "invalid type: null, expected struct ListSnippetsParams"},
      {"get_snippet", json::object(), "missing field `snippetKey`"},
      {"get_snippet", {{"snippetKey", 42}}, "invalid type: integer `42`, expected a string"},
      {"list_snippets", {{"limit", -1}}, "invalid value: integer `-1`, expected usize"},
      {"list_snippets", {{"limit", 2.5}}, "invalid type: floating point `2.5`, expected usize"},
      {"list_snippets", {{"includeContent", "true"}}, "invalid type: string \"true\", expected a boolean"},
      {"search_snippets", json::object(), "missing field `query`"},
  };
  for (const auto& c : cases) {
    const ToolError error = fails(c.tool, c.arguments);
    EXPECT_EQ(error.kind, Kind::kInvalidArguments) << c.tool << " " << c.arguments;
    EXPECT_EQ(error.text(), c.text) << c.tool << " " << c.arguments;
  }
  // The array form, and keys no record has, read.
  const std::string key = snippet("Notes", {file("a.txt", "x")});
  EXPECT_EQ(ok("get_snippet", json::array({key}))["snippetKey"], key);
  EXPECT_EQ(ok("list_snippets", {{"offset", 3}})["count"], 1);
  // The tools without a record run on null.
  for (std::string_view name : {"list_groups", "get_plugin_schema", "list_plugins", "capture_screen"}) {
    ok(name, nullptr);
  }
}

TEST_F(ExecuteTool, FilenameRule) {
  for (std::string_view name : {"index.html", "my-file_v2.js", ".env", "...", "A9"}) {
    EXPECT_TRUE(is_valid_filename(name)) << name;
  }
  for (std::string_view name : {"", ".", "..", "a/b.js", "a\\b.js", "my file.txt", "résumé.txt"}) {
    EXPECT_FALSE(is_valid_filename(name)) << name;
  }
}

TEST_F(ExecuteTool, ReadingToolsStopAtTheirLimits) {
  const std::string other = group("Other");
  for (int i = 0; i < 55; ++i) snippet("match " + std::to_string(i), {file("a.txt", "x")});
  snippet("match in other", {file("a.txt", "x")}, other);
  const struct {
    std::string_view tool;
    json arguments;
    std::size_t count;
  } cases[] = {
      {"list_snippets", json::object(), 50},
      {"list_snippets", {{"limit", 0}}, 0},
      {"list_snippets", {{"limit", 1000}}, 56},
      {"list_snippets", {{"groupKey", other}}, 1},
      {"list_snippets", {{"groupKey", "group_id_none"}}, 0},
      {"search_snippets", {{"query", "MATCH"}}, 20},
      {"search_snippets", {{"query", "match"}, {"limit", 100}}, 56},
      {"search_snippets", {{"query", "match"}, {"groupKey", other}}, 1},
  };
  for (const auto& c : cases) {
    const json reply = ok(c.tool, c.arguments);
    EXPECT_EQ(reply["snippets"].size(), c.count) << c.tool << " " << c.arguments;
    EXPECT_EQ(reply["count"], c.count) << c.tool << " " << c.arguments;
  }
  // Content only when asked, and then whole.
  const std::string big(100000, 'b');
  const std::string key = snippet("big", {file("a.txt", big, "bg")}, other);
  const json listed = ok("list_snippets", {{"groupKey", other}, {"includeContent", true}});
  EXPECT_EQ(listed["snippets"][1]["snippetKey"], key);
  EXPECT_EQ(listed["snippets"][1]["firstFileContent"], big);
  EXPECT_FALSE(ok("list_snippets", {{"groupKey", other}})["snippets"][1].contains("firstFileContent"));
}

TEST_F(ExecuteTool, NamesAndTitlesMatchExactly) {
  const std::string work = group("Work");
  group("work");
  snippet("notes", {file("a.txt", "x")});
  snippet("Notes", {file("a.txt", "x")});
  snippet("notes ", {file("a.txt", "x")});
  EXPECT_EQ(ok("find_snippets_by_name", {{"name", "notes"}})["snippets"].size(), 1u);
  EXPECT_EQ(ok("find_snippets_by_name", {{"name", "notes"}, {"pluginOnly", true}})["snippets"].size(), 0u);
  const json found = ok("find_groups_by_title", {{"title", "Work"}})["groups"];
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["key"], work);
  EXPECT_FALSE(found[0].contains("isRoot"));
  const json listed_1 = ok("list_groups", nullptr)["groups"];
  for (const json& g : listed_1) {
    EXPECT_EQ(g["isRoot"], g["key"] == root_) << g;
  }
}

TEST_F(ExecuteTool, StrippingToolsTrimTheKey) {
  const std::string key = snippet("Hello", {file("a.txt", "hello")});
  const std::string padded = "  " + key + "\t";
  EXPECT_EQ(ok("insert_snippet", {{"snippetKey", padded}})["snippetKey"], key);
  EXPECT_EQ(ok("update_snippet", {{"snippetKey", padded}, {"description", " Hi "}})["description"], " Hi ");
  EXPECT_EQ(fails("get_snippet", {{"snippetKey", padded}}).text(), "Snippet not found: " + padded);
  for (std::string_view tool : {"insert_snippet", "update_snippet", "delete_snippet"}) {
    EXPECT_EQ(fails(tool, {{"snippetKey", " \u3000 "}}).text(), "snippetKey must not be empty") << tool;
  }
  EXPECT_EQ(ok("delete_snippet", {{"snippetKey", padded}}), (json{{"deleted", true}, {"snippetKey", key}}));
  EXPECT_EQ(fails("delete_snippet", {{"snippetKey", key}}).text(), "Snippet not found: " + key);
}

TEST_F(ExecuteTool, InsertSnippetRefusals) {
  auto plugin = ok("create_plugin", {{"manifest", json::object()}, {"files", {{{"filename", "a.txt"}, {"content", "x"}}}}});
  const std::string plugin_key = plugin["snippetKey"];
  const std::string empty = snippet("empty", {});
  const std::string interactive = "Snippet contains interactive FillIn variables (e.g. %filltext&name=x%, "
                                  "%date%) which require a user form; MCP insert is headless. Create a "
                                  "variant without interactive variables, or insert it via the search window.";
  const struct {
    std::string key;
    std::string text;
  } cases[] = {
      {plugin_key, "Snippet is a plugin (not insertable text): " + plugin_key},
      {empty, "Snippet has no files: " + empty},
      {snippet("d", {file("a.txt", "today %date%")}), interactive},
      {snippet("f", {file("a.txt", "Dear %filltext&name=who%")}), interactive},
      {snippet("n", {file("a.txt", "x %s:nowhere% y")}),
       "Nested snippet failed (nested snippet not found: nowhere); MCP insert is headless. Fix the "
       "nested abbreviation, or insert via the search window."},
  };
  for (const auto& c : cases) EXPECT_EQ(fails("insert_snippet", {{"snippetKey", c.key}}).text(), c.text);
  EXPECT_TRUE(host().take_inserted().empty());
  // Tokens the expansion renders by itself go through.
  const std::string plain = snippet("p", {file("a.txt", "a %c% b %|% é")});
  const json reply = ok("insert_snippet", {{"snippetKey", plain}});
  EXPECT_EQ(reply["chars"], 13);
  EXPECT_EQ(reply.dump().find("\"chars\""), 1u);
  EXPECT_EQ(host().take_inserted(), std::vector<std::string>{"a %c% b %|% é"});
}

TEST_F(ExecuteTool, InsertSnippetResolvesNestedSnippetsFirstWins) {
  const std::string sig = group("Sig");
  ASSERT_TRUE(db_->update_group_prefix(sig, ";").has_value());
  snippet("first", {file("a.txt", "FIRST", "sig")});
  snippet("second", {file("a.txt", "SECOND", "sig")});
  snippet("prefixed", {file("a.txt", "PREFIXED", "p")}, sig);
  snippet("no abbr", {file("a.txt", "HIDDEN")}, sig);
  const struct {
    std::string content;
    std::string inserted;
  } cases[] = {
      {"Regards, %s:sig%", "Regards, FIRST"},
      {"%s:;p%/%s:p%", "PREFIXED/PREFIXED"},
  };
  for (const auto& c : cases) {
    const std::string key = snippet("uses", {file("a.txt", c.content)});
    ok("insert_snippet", {{"snippetKey", key}});
    EXPECT_EQ(host().take_inserted(), std::vector<std::string>{c.inserted}) << c.content;
  }
  // A file without an abbreviation is no nested snippet, even by its prefix.
  const std::string hidden = snippet("hidden", {file("a.txt", "%s:;%")});
  EXPECT_NE(fails("insert_snippet", {{"snippetKey", hidden}}).text().find("nested snippet not found"),
            std::string::npos);
  // A snippet whose inclusions fan out past the output budget fails whole.
  std::string fan;
  for (int i = 0; i < 40; ++i) fan += "%s:leaf%";
  snippet("leaf", {file("a.txt", std::string(64 * 1024, 'x'), "leaf")});
  const std::string wide = snippet("wide", {file("a.txt", fan)});
  const std::string text = fails("insert_snippet", {{"snippetKey", wide}}).text();
  EXPECT_TRUE(text.starts_with("Nested snippet failed (nested snippet too large")) << text;
  EXPECT_TRUE(host().take_inserted().empty());
}

TEST_F(ExecuteTool, UpdateSnippetChangesAllOrNothing) {
  const std::string other = group("Other");
  const std::string key = snippet("Old", {file("a.txt", "old")});
  const std::string stranger = snippet("Stranger", {file("s.txt", "s")});
  const std::string strangers_file = db_->get_snippet(stranger).value()->files.at(0);
  const std::string before = library_picture();
  const json new_files = {{{"filename", "b.sh"}, {"content", "echo new"}}};
  const struct {
    json arguments;
    std::string text;
  } cases[] = {
      // The move fails after the description and the files were set.
      {{{"snippetKey", key}, {"description", "New"}, {"files", new_files}, {"groupKey", strangers_file}},
       ""},
      {{{"snippetKey", key}, {"description", "New"}, {"groupKey", "group_id_none"}},
       "Not found: Target group not found: group_id_none"},
      {{{"snippetKey", key}, {"description", "New"}, {"files", json::array()}},
       "files must not be empty; use delete_snippet to remove the snippet instead"},
      {{{"snippetKey", key}, {"description", "New"}, {"files", {{{"filename", "a/b"}, {"content", ""}}}}},
       "Invalid filename: a/b"},
      {{{"snippetKey", key}, {"description", "  "}}, "description must not be empty"},
      {{{"snippetKey", key}}, "Nothing to update: provide at least one of description, files or groupKey"},
      {{{"snippetKey", "snippet_id_none"}}, "Snippet not found: snippet_id_none"},
  };
  for (const auto& c : cases) {
    const ToolError error = fails("update_snippet", c.arguments);
    if (!c.text.empty()) {
      EXPECT_EQ(error.text(), c.text) << c.arguments;
    }
    EXPECT_EQ(library_picture(), before) << c.arguments;
  }
  EXPECT_TRUE(host().take_events().empty());

  const json reply = ok("update_snippet", {{"snippetKey", key}, {"description", "New"}, {"files", new_files},
                                           {"groupKey", other}});
  EXPECT_EQ(reply, (json{{"description", "New"}, {"fileCount", 1}, {"groupKey", other}, {"snippetKey", key}}));
  const auto files = db_->get_files_by_snippet(db_->get_snippet(key).value()->files).value();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].env, "shell");
  EXPECT_EQ(host().take_events(), std::vector<std::string>{"imported 0 0"});
}

TEST_F(ExecuteTool, CreateSnippetAndGroup) {
  const json made = ok("create_snippet", {{"description", "Deploy"},
                                          {"files", {{{"filename", "Deploy.SH"}, {"content", "echo hi"}},
                                                     {{"filename", "index.htm"}, {"content", "<p>"}},
                                                     {{"filename", "notes.md"}, {"content", "n"}}}}});
  const std::string mcp_group = db_->get_or_create_mcp_group().value();
  EXPECT_EQ(made["groupKey"], mcp_group);
  EXPECT_EQ(made["description"], "Deploy");
  const json got = ok("get_snippet", {{"snippetKey", made["snippetKey"]}});
  std::vector<std::string> envs;
  for (const json& f : got["files"]) envs.push_back(f["env"]);
  EXPECT_EQ(envs, (std::vector<std::string>{"shell", "html", "plain"}));
  EXPECT_EQ(got["groupKey"], mcp_group);
  EXPECT_EQ(got["pluginMode"], false);

  const json work = ok("create_group", {{"title", "  Work  "}});
  EXPECT_EQ(work["title"], "Work");
  EXPECT_EQ(work["superKey"], root_);
  EXPECT_NE(ok("create_group", {{"title", "Work"}})["key"], work["key"]);
  EXPECT_EQ(ok("create_group", {{"title", "Sub"}, {"parentKey", work["key"]}})["superKey"], work["key"]);
  EXPECT_EQ(host().take_events(), (std::vector<std::string>{"imported 1 0", "imported 0 0", "imported 0 0",
                                                            "imported 0 0"}));

  const struct {
    std::string_view tool;
    json arguments;
    std::string text;
  } refusals[] = {
      {"create_group", {{"title", " "}}, "title must not be empty"},
      {"create_group", {{"title", "x"}, {"parentKey", ""}}, "Parent group not found: "},
      {"create_snippet", {{"description", "d"}, {"files", json::array()}, {"groupKey", "g"}}, "Group not found: g"},
      {"create_snippet",
       {{"description", "d"},
        {"files", {{{"filename", "a.txt"}, {"content", ""}}, {{"filename", "b/c.js"}, {"content", ""}}}}},
       "Invalid filename: b/c.js"},
  };
  const std::string before = library_picture();
  for (const auto& r : refusals) EXPECT_EQ(fails(r.tool, r.arguments).text(), r.text) << r.arguments;
  EXPECT_EQ(library_picture(), before);
  EXPECT_TRUE(host().take_events().empty());
}

TEST_F(ExecuteTool, ARefusedFirstCallLeavesNoMcpGroup) {
  const struct {
    std::string_view tool;
    json arguments;
  } cases[] = {
      {"create_snippet", {{"description", "d"}, {"files", {{{"filename", "../x"}, {"content", ""}}}}}},
      {"create_plugin", {{"manifest", nullptr}, {"files", {{{"filename", "assets/app.js"}, {"content", ""}}}}}},
      // Refused by the store after the group was staged: the content does
      // not survive being written as the snippet's text.
      {"create_plugin", {{"manifest", nullptr}, {"files", {{{"filename", "a.js"}, {"content", "\xff\xfe"}}}}}},
      {"create_snippet", {{"description", "d"}, {"files", {{{"filename", "a.js"}, {"content", "\xff\xfe"}}}}}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(run(c.tool, c.arguments).has_value()) << c.tool;
    const auto groups = db_->get_groups().value();
    for (const auto& g : groups) EXPECT_NE(g.title, "MCP Plugins") << c.tool;
    EXPECT_FALSE(db_->get_config().value().mcp_plugins_group_key.has_value()) << c.tool;
  }
}

TEST_F(ExecuteTool, CreatePluginTypesAndEntry) {
  const auto files = [](std::vector<std::string> names) {
    json out = json::array();
    for (auto& n : names) out.push_back({{"filename", n}, {"content", "c:" + n}});
    return out;
  };
  const struct {
    json manifest;
    std::vector<std::string> names;
    std::string description;
    std::string entry;  // the entry's file name, empty for no entry
  } cases[] = {
      {{{"title", "Clock"}, {"main", "index.html"}}, {"plugin.json", "index.html", "app.js"}, "Clock", "index.html"},
      {json::object(), {"plugin.json", "main.html"}, "Plugin", "main.html"},
      {json::object(), {"plugin.meta.json"}, "Plugin", "plugin.meta.json"},
      {json::object(), {}, "Plugin", ""},
      {nullptr, {"index.html"}, "Plugin", "index.html"},
      {"a manifest", {"x.js", "index.html"}, "Plugin", "index.html"},
      {{{"title", 7}, {"main", "b.html"}}, {"a.html", "b.html", "b.html"}, "Plugin", "b.html"},
      {{{"title", ""}}, {"a.css"}, "", "a.css"},
  };
  for (const auto& c : cases) {
    const std::string key = ok("create_plugin", {{"manifest", c.manifest}, {"files", files(c.names)}})["snippetKey"];
    const json got = ok("get_plugin_snippet", {{"snippetKey", key}});
    EXPECT_EQ(got["description"], c.description) << c.manifest;
    EXPECT_EQ(got["pluginMode"], true);
    std::string entry_name;
    for (const json& f : got["files"]) {
      if (f["key"] == got["pluginEntry"] && entry_name.empty()) entry_name = f["filename"];
    }
    EXPECT_EQ(entry_name, c.entry) << c.manifest;
    if (c.names.empty()) {
      EXPECT_EQ(got["pluginEntry"], "");
    }
    // Of two files of the entry's name, the first is the entry.
    if (c.names.size() == 3 && c.names[1] == c.names[2]) {
      EXPECT_EQ(got["pluginEntry"], got["files"][1]["key"]);
    }
    EXPECT_EQ(host().take_events(),
              (std::vector<std::string>{"imported 1 0", "created " + key + " " + got["groupKey"].get<std::string>()}));
  }
  const std::string key = ok("create_plugin", {{"manifest", json::object()},
                                               {"files", files({"Index.HTML", "data.JSON", "style.css", "app.mjs",
                                                                "a.htm", "readme.md"})}})["snippetKey"];
  std::vector<std::string> types;
  const json listed_2 = ok("get_plugin_snippet", {{"snippetKey", key}})["files"];
  for (const json& f : listed_2) {
    types.push_back(f["type"]);
    EXPECT_EQ(f["env"], "plain");
    EXPECT_EQ(f["abbr"], "");
    EXPECT_EQ(f["language"], nullptr);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"html", "json", "css", "javascript", "html", "text"}));
  EXPECT_EQ(fails("create_plugin", {{"manifest", nullptr}, {"files", json::array()}, {"groupKey", "g"}}).text(),
            "Group not found: g");
}

TEST_F(ExecuteTool, ListAndReadPlugins) {
  const std::string tools = group("Tools");
  const std::string in_tools = ok("create_plugin", {{"manifest", {{"title", "A"}}}, {"files", json::array()},
                                                    {"groupKey", tools}})["snippetKey"];
  const std::string in_mcp = ok("create_plugin", {{"manifest", {{"title", "B"}}}, {"files", json::array()}})["snippetKey"];
  const std::string ordinary = snippet("plain", {file("a.txt", "x")});
  const struct {
    json arguments;
    std::vector<std::string> keys;
  } cases[] = {
      {nullptr, {in_tools, in_mcp}},
      {{{"groupKey", 5}}, {in_tools, in_mcp}},
      {"text", {in_tools, in_mcp}},
      {{{"groupKey", tools}}, {in_tools}},
      {{{"groupKey", root_}}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> keys;
    const json listed_3 = ok("list_plugins", c.arguments)["plugins"];
    for (const json& p : listed_3) {
      keys.push_back(p["snippetKey"]);
      EXPECT_EQ(p["title"], p["description"]);
    }
    EXPECT_EQ(keys, c.keys) << c.arguments;
  }
  EXPECT_EQ(fails("get_plugin_snippet", {{"snippetKey", ordinary}}).text(), "Snippet is not a plugin: " + ordinary);
  EXPECT_EQ(fails("get_plugin_snippet", {{"snippetKey", "nope"}}).text(), "Snippet not found: nope");
  const json got = ok("get_plugin_snippet", {{"snippetKey", in_tools}});
  EXPECT_EQ(got["groupKey"], tools);
  EXPECT_EQ(got["files"], json::array());
}

TEST_F(ExecuteTool, ClipboardTools) {
  using tvl_models::ClipboardItem;
  using tvl_models::ClipboardItemType;
  for (int i = 0; i < 25; ++i) {
    ClipboardItem item = ClipboardItem::make("clip_" + std::to_string(i), ClipboardItemType::kText,
                                             "text " + std::to_string(i));
    item.create_time = tvl_models::TimePoint{} + std::chrono::seconds(1000 + i);
    ASSERT_TRUE(db_->insert_clipboard_item(item).has_value());
  }
  const json page = ok("clipboard_list", json::object());
  EXPECT_EQ(page["count"], 20);
  EXPECT_EQ(page["items"][0]["id"], "clip_24");
  EXPECT_EQ(ok("clipboard_list", {{"limit", 0}})["count"], 25);
  EXPECT_EQ(ok("clipboard_list", {{"group", "image"}})["count"], 0);
  for (std::string_view group : {"Text", "images"}) {
    EXPECT_EQ(fails("clipboard_list", {{"group", group}}).text(),
              "Unknown group: '" + std::string(group) + "' (expected text/image/files)");
  }
  EXPECT_EQ(ok("clipboard_search", {{"query", " text 2"}})["count"], 6);
  EXPECT_EQ(fails("clipboard_write", {{"text", ""}}).text(), "text must not be empty");
  EXPECT_EQ(ok("clipboard_write", {{"text", " "}}), (json{{"written", true}}));
  EXPECT_EQ(host().take_events(), std::vector<std::string>{"clipboard  "});
}

}  // namespace
}  // namespace tvl_mcp
