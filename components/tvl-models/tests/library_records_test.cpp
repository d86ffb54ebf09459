// The library records' JSON forms: defaults of absent keys, array forms,
// optional versus null, the written form, and the records' own rules.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "tvl_models/description_encode.h"
#include "tvl_models/file.h"
#include "tvl_models/file_version.h"
#include "tvl_models/group.h"
#include "tvl_models/json/io.h"
#include "tvl_models/region.h"
#include "tvl_models/search_filter.h"
#include "tvl_models/snippet.h"
#include "tvl_models/sync_log.h"
#include "tvl_models/trigger_file.h"
#include "tvl_models/voice_candidate_pill.h"

namespace tvl_models {
namespace {

template <class T>
T read_ok(std::string_view text) {
  auto record = json::read_text<T>(text);
  EXPECT_TRUE(record.has_value()) << (record ? "" : record.error().text()) << "\n" << text;
  return record ? *record : T{};
}

template <class T>
std::string read_error(std::string_view text) {
  auto record = json::read_text<T>(text);
  EXPECT_FALSE(record.has_value()) << text;
  return record ? "" : record.error().message();
}

constexpr std::string_view kGroupRequired =
    R"("key":"group_id_1","superKey":"","title":"T","isLeaf":false,"children":["snippet_id_1"],)"
    R"("description":"","prefix":";","expandIn":{"type":"*","value":[]})";

std::string group_with(std::string_view extra) {
  return "{" + std::string(kGroupRequired) + std::string(extra) + "}";
}

TEST(GroupRecord, AbsentKeysTakeTheirValues) {
  const Group group = read_ok<Group>(group_with(""));
  EXPECT_TRUE(group.sync_enabled);
  EXPECT_EQ(group.expand_when, std::nullopt);
  EXPECT_EQ(group.trigger_keys, std::nullopt);
  EXPECT_EQ(group.enable_need_trigger_key, std::nullopt);
  EXPECT_EQ(group.cloud_shared_group_id, std::nullopt);

  const Group nulls = read_ok<Group>(group_with(
      R"(,"expandWhen":null,"triggerKeys":null,"enableNeedTriggerKey":null,"cloudSharedGroupId":null)"));
  EXPECT_EQ(nulls, group);

  EXPECT_EQ(read_ok<Group>(group_with(R"(,"triggerKeys":[])")).trigger_keys,
            std::vector<std::string>{});
}

TEST(GroupRecord, RefusedValues) {
  EXPECT_EQ(read_error<Group>(group_with(R"(,"syncEnabled":null)")),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(read_error<Group>(R"({"key":"k","superKey":"","title":"","children":[],"description":"","prefix":"","expandIn":["*",[]]})"),
            "missing field `isLeaf`");
  EXPECT_EQ(read_error<Group>(R"({"key":"k","superkey":"","title":"","isLeaf":true,"children":[],"description":"","prefix":"","expandIn":["*",[]]})"),
            "missing field `superKey`");
  std::string null_scope = group_with("");
  null_scope.replace(null_scope.find(R"({"type":"*","value":[]})"), 23, "null");
  EXPECT_EQ(read_error<Group>(null_scope), "invalid type: null, expected struct ExpandIn");
}

TEST(GroupRecord, ArrayForm) {
  const Group nine = read_ok<Group>(R"(["k","","T",true,[],"","",["@",["x"]],null])");
  EXPECT_TRUE(nine.sync_enabled);
  EXPECT_EQ(nine.expand_in, (ExpandIn{"@", {"x"}}));
  EXPECT_EQ(read_error<Group>(R"(["k","","T",true,[],"","",["@",[]]])"),
            "invalid length 8, expected struct Group with 13 elements");
  auto fourteen = Group::from_value(
      nlohmann::json::parse(R"(["k","","T",true,[],"","",["*",[]],null,true,null,null,null,1])"));
  ASSERT_FALSE(fourteen.has_value());
  EXPECT_EQ(fourteen.error().text(), "invalid length 14, expected fewer elements in array");
  EXPECT_EQ(read_error<ExpandIn>(R"(["*"])"),
            "invalid length 1, expected struct ExpandIn with 2 elements");
}

TEST(GroupRecord, WrittenForm) {
  EXPECT_EQ(Group{}.serialize(),
            R"({"key":"","superKey":"","title":"","isLeaf":false,"children":[],"description":"",)"
            R"("prefix":"","expandIn":{"type":"*","value":[]},"expandWhen":null,"syncEnabled":true,)"
            R"("triggerKeys":null,"enableNeedTriggerKey":null})");
  Group shared;
  shared.cloud_shared_group_id = "cg1";
  EXPECT_TRUE(shared.serialize().ends_with(R"("enableNeedTriggerKey":null,"cloudSharedGroupId":"cg1"})"));
  EXPECT_EQ(shared.to_value(), nlohmann::json::parse(shared.serialize()));
  EXPECT_FALSE(Group{}.to_value().contains("cloudSharedGroupId"));
}

TEST(GroupRecord, ScopeAndBoundaryRules) {
  struct Case {
    ExpandIn scope;
    ExpandIn::Scope expected;
  };
  const Case cases[] = {
      {{"*", {"a"}}, ExpandIn::Scope::kEverywhere},   {{"@", {}}, ExpandIn::Scope::kEverywhere},
      {{"@", {"a"}}, ExpandIn::Scope::kOnlyListed},   {{"-", {}}, ExpandIn::Scope::kEverywhere},
      {{"-", {"a"}}, ExpandIn::Scope::kExceptListed}, {{"^", {"a"}}, ExpandIn::Scope::kNowhere},
      {{"@@", {"a"}}, ExpandIn::Scope::kEverywhere},  {{"", {"a"}}, ExpandIn::Scope::kEverywhere},
  };
  for (const Case& c : cases) EXPECT_EQ(c.scope.scope(), c.expected) << c.scope.type;

  Group group;
  EXPECT_EQ(group.boundary(), Group::Boundary::kSettings);
  for (auto [rule, boundary] : {std::pair{"any", Group::Boundary::kAny},
                                {"space", Group::Boundary::kWhitespace},
                                {"whitespace", Group::Boundary::kWhitespace},
                                {"punct", Group::Boundary::kNonAlnum},
                                {"non_alnum", Group::Boundary::kNonAlnum},
                                {"non-alnum", Group::Boundary::kNonAlnum},
                                {"inherit", Group::Boundary::kSettings},
                                {"Any", Group::Boundary::kSettings}}) {
    group.expand_when = rule;
    EXPECT_EQ(group.boundary(), boundary) << rule;
  }
}

constexpr std::string_view kSnippetArrayTen =
    R"(["snippet_id_1",null,"group_id_1","Name",["file_id_2","file_id_1"],"2024-01-02T03:04:05+00:00","2024-01-02T03:04:05+00:00",true,0,null])";

TEST(SnippetRecord, AbsentKeysAndWrittenForm) {
  const Snippet snippet = read_ok<Snippet>(
      R"({"key":"snippet_id_1","superKey":"g","description":"d","files":["b","a"],"createdat":"c","updatedat":"u","public":false,"newer":{"x":1}})");
  EXPECT_EQ(snippet.flag, 0);
  EXPECT_EQ(snippet.gid, std::nullopt);
  EXPECT_EQ(snippet.plugin_mode, std::nullopt);
  EXPECT_EQ(snippet.serialize(),
            R"({"key":"snippet_id_1","gid":null,"superKey":"g","description":"d","files":["b","a"],)"
            R"("createdat":"c","updatedat":"u","public":false,"flag":0,"rawurl":null,)"
            R"("pluginMode":null,"pluginEntry":null})");
  EXPECT_EQ(read_ok<Snippet>(snippet.serialize()), snippet);

  Snippet plugin = snippet;
  plugin.plugin_mode = false;
  EXPECT_EQ(read_ok<Snippet>(plugin.serialize()).plugin_mode, std::optional<bool>(false));
  plugin.flag = -1;
  EXPECT_EQ(read_ok<Snippet>(plugin.serialize()).flag, -1);
}

TEST(SnippetRecord, ArrayFormAndErrors) {
  const Snippet ten = read_ok<Snippet>(kSnippetArrayTen);
  EXPECT_EQ(ten.files, (std::vector<std::string>{"file_id_2", "file_id_1"}));
  EXPECT_EQ(ten.plugin_entry, std::nullopt);
  EXPECT_EQ(read_error<Snippet>(R"(["k",null,"g","d",[],"c","u",true,0])"),
            "invalid length 9, expected struct Snippet with 12 elements");
  // `flag` takes its default before `rawurl` is found missing.
  EXPECT_EQ(read_error<Snippet>(R"(["k",null,"g","d",[],"c","u",true])"),
            "invalid length 9, expected struct Snippet with 12 elements");
  EXPECT_EQ(read_error<Snippet>(R"({"key":"a","key":"b"})"), "duplicate field `key`");
  EXPECT_EQ(read_error<Snippet>(R"({"files":[]})"), "missing field `key`");
  EXPECT_EQ(read_error<Snippet>(R"({"key":"k","superKey":"g","description":"d","files":[],"createdat":"c","updatedat":"u","public":"true"})"),
            "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(read_error<Snippet>(R"({"key":"k","superKey":"g","description":"d","files":[],"createdat":"c","updatedat":"u","public":1})"),
            "invalid type: integer `1`, expected a boolean");
}

// Whether the whole read and the summary of one text both read it: where
// the whole read refuses it, the summary must refuse it with the same error.
template <class T>
bool read_alike(const json::Result<T>& whole, const json::Result<T>& summary) {
  EXPECT_EQ(summary.has_value(), whole.has_value()) << (whole ? summary.error().text() : whole.error().text());
  if (!whole && !summary) {
    EXPECT_EQ(summary.error().text(), whole.error().text());
    EXPECT_EQ(summary.error().kind(), whole.error().kind());
  }
  return whole && summary;
}

// The summary the trigger build reads: the description, the file keys and
// the values that are not text as the whole read gives them, the other
// texts left empty, and every text the whole read refuses refused with the
// same error, whichever of the texts it drops is at fault.
TEST(SnippetRecord, SummaryKeepsWhatEntriesAreMadeOfAndRefusesAsTheWholeRead) {
  auto stored = [](std::string_view key, std::string_view gid, std::string_view created, std::string_view tail) {
    return R"({"key":)" + std::string(key) + R"(,"gid":)" + std::string(gid) +
           R"(,"superKey":"group_id_1","description":"d\u00e9","files":["f2","f1"],"createdat":)" +
           std::string(created) + R"(,"updatedat":"u","public":true,"flag":2)" + std::string(tail) + "}";
  };
  struct Case {
    std::string_view name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"stored order", stored(R"("snippet_id_1")", R"("g1")", R"("c")", "")},
      {"escapes in dropped texts", stored(R"("snippet_\u0069d_1")", R"("g\n")", R"("c\"")", "")},
      {"every optional", stored(R"("k")", "null", R"("c")", R"(,"rawurl":"https://x","pluginMode":false,"pluginEntry":"p")")},
      {"unknown keys", stored(R"("k")", "null", R"("c")", R"(,"newer":{"a":[1,"\n"]})")},
      {"array form", R"(["k","g","s","d",["f"],"c","u",false,3,"r",true,"e"])"},
      {"long dropped texts", stored('"' + std::string(100, 'k') + '"', '"' + std::string(70, 'g') + R"(\\")",
                                    '"' + std::string(65, 'c') + R"(\u00e9")", "")},
      {"dropped texts not ASCII", stored(R"("日本語")", R"("café")", R"("😀")", R"(,"rawurl":"—")")},
      {"gid empty, address and entry null",
       stored(R"("k")", R"("")", R"("c")", R"(,"rawurl":null,"pluginMode":true,"pluginEntry":null)")},
      {"dropped texts out of order",
       R"({"createdat":"c","updatedat":"u","key":"k","files":[],"description":"d","superKey":"s","public":false,"gid":"g"})"},
      // Refused by both.
      {"long created with a bad escape", stored(R"("k")", "null", '"' + std::string(80, 'c') + R"(\q")", "")},
      {"updated a number",
       R"({"key":"k","superKey":"s","description":"d","files":[],"createdat":"c","updatedat":5,"public":true})"},
      {"address with a bad escape", stored(R"("k")", "null", R"("c")", R"(,"rawurl":"\x")")},
      {"key a number", stored("5", "null", R"("c")", "")},
      {"gid a list", stored(R"("k")", R"(["g"])", R"("c")", "")},
      {"created null", stored(R"("k")", "null", "null", "")},
      {"created with a bad escape", stored(R"("k")", "null", R"("a \q")", "")},
      {"gid with a lone surrogate", stored(R"("k")", R"("\ud800")", R"("c")", "")},
      {"address true", stored(R"("k")", "null", R"("c")", R"(,"rawurl":true)")},
      {"plug-in entry an object", stored(R"("k")", "null", R"("c")", R"(,"pluginEntry":{})")},
      {"key twice", stored(R"("k")", "null", R"("c")", R"(,"key":"k")")},
      {"array form with created a number", R"(["k","g","s","d",["f"],1,"u",false,3,"r",true,"e"])"},
  };
  std::size_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto whole = Snippet::from_json(c.text);
    const auto summary = Snippet::summary_from_json(c.text);
    if (!read_alike(whole, summary)) {
      ++refused;
      continue;
    }
    EXPECT_EQ(summary->description, whole->description);
    EXPECT_EQ(summary->files, whole->files);
    EXPECT_EQ(summary->flag, whole->flag);
    EXPECT_EQ(summary->is_public, whole->is_public);
    EXPECT_EQ(summary->plugin_mode, whole->plugin_mode);
    for (const std::string* dropped : {&summary->key, &summary->super_key, &summary->created_at, &summary->updated_at})
      EXPECT_EQ(*dropped, "");
    // A dropped optional text is there or not as in the whole read.
    EXPECT_EQ(summary->gid.has_value(), whole->gid.has_value());
    EXPECT_EQ(summary->raw_url.has_value(), whole->raw_url.has_value());
    EXPECT_EQ(summary->plugin_entry.has_value(), whole->plugin_entry.has_value());
  }
  EXPECT_EQ(refused, 12u);
}

TEST(RawSnippetRecord, FilesAndForms) {
  const RawSnippet raw = read_ok<RawSnippet>(
      R"({"public":true,"description":"d","files":[{"filename":"a","content":"c","env":"plain","abbr":"x","key":"ignored"},["b",null,null,null,"c","plain","y",null]]})");
  ASSERT_EQ(raw.files.size(), 2u);
  EXPECT_EQ(raw.files[1].filename, "b");
  EXPECT_EQ(raw.gid, std::nullopt);
  EXPECT_EQ(read_error<RawSnippet>(R"({"files":[]})"), "missing field `public`");
  EXPECT_EQ(read_error<RawSnippet>(R"({"public":true,"description":"d","files":[{"filename":"a"}]})"),
            "missing field `content`");
  EXPECT_EQ(read_error<RawSnippet>(R"([null,true,[],"d"])"),
            "invalid length 4, expected struct RawSnippet with 5 elements");
  EXPECT_EQ(read_ok<RawSnippet>(raw.serialize()), raw);

  const File file = raw.files[0].to_file("file_id_9", "snippet_id_9");
  EXPECT_EQ(file.key, "file_id_9");
  EXPECT_EQ(file.super_key, "snippet_id_9");
  EXPECT_EQ(file.valid, 1);
  EXPECT_EQ(file.hotkey, std::nullopt);
}

// A new file is one record with two forms: the command's, which reads a hot
// key, and the one inline in a new snippet, which has no hot key and so
// skips the key and holds one value fewer in its array form.
TEST(NewFileForms, CommandFormReadsHotkeyInlineFormNever) {
  struct Case {
    std::string_view name;
    std::string file;                    // JSON of one new file
    std::optional<std::string> command;  // hot key the command's form reads, or none
    std::string command_error;           // when the command's form refuses it
    std::string inline_error;            // when the inline form refuses it
  };
  const std::string head = R"("filename":"f","content":"c","env":"plain","abbr":"a")";
  const std::vector<Case> cases = {
      {"object with hot key", "{" + head + R"(,"hotkey":"Ctrl+1"})", "Ctrl+1", "", ""},
      {"object without", "{" + head + "}", std::nullopt, "", ""},
      // The tenth value is the hot key in one form and the voice aliases in the other.
      {"array of ten", R"(["f",null,null,null,"c","plain","a",null,null,["v"]])", std::nullopt,
       "invalid type: sequence, expected a string", ""},
      {"array of eleven", R"(["f",null,null,null,"c","plain","a",null,null,"Ctrl+2",["v"]])",
       "Ctrl+2", "", R"(invalid type: string "Ctrl+2", expected a sequence)"},
  };
  for (const auto& c : cases) {
    const auto command = FileInput::from_value(nlohmann::json::parse(c.file));
    if (c.command_error.empty()) {
      ASSERT_TRUE(command.has_value()) << c.name << ": " << command.error().message();
      EXPECT_EQ(command->hotkey, c.command) << c.name;
      EXPECT_EQ(command->to_file("file_id_1", "snippet_id_1").hotkey, c.command) << c.name;
    } else {
      ASSERT_FALSE(command.has_value()) << c.name;
      EXPECT_EQ(command.error().message(), c.command_error) << c.name;
    }

    const std::string snippet = R"({"public":false,"description":"d","files":[)" + c.file + "]}";
    if (!c.inline_error.empty()) {
      EXPECT_EQ(read_error<RawSnippet>(snippet), c.inline_error) << c.name;
      continue;
    }
    const RawSnippet raw = read_ok<RawSnippet>(snippet);
    ASSERT_EQ(raw.files.size(), 1u) << c.name;
    EXPECT_EQ(raw.files[0].hotkey, std::nullopt) << c.name;
    EXPECT_EQ(raw.files[0].to_file("file_id_1", "snippet_id_1").hotkey, std::nullopt) << c.name;
    EXPECT_EQ(raw.serialize().find("hotkey"), std::string::npos) << c.name;
  }
}

TEST(FileRecord, AbsentKeysArrayFormAndWrittenForm) {
  const File file = read_ok<File>(
      R"({"key":"","superKey":"","filename":"","content":"","env":"","abbr":""})");
  EXPECT_EQ(file.valid, 1);
  EXPECT_TRUE(file.voice_alias.empty());
  EXPECT_EQ(file.expand_in, std::nullopt);
  EXPECT_EQ(file.serialize(),
            R"({"key":"","superKey":"","filename":"","type":null,"language":null,"size":null,)"
            R"("content":"","env":"","abbr":"","abbrMatch":null,"valid":1,"expandIn":null,)"
            R"("hotkey":null,"voiceAlias":[]})");
  EXPECT_EQ(read_ok<File>(R"(["k","s","f",null,null,null,"c","e","a",null])"),
            (File{"k", "s", "f", {}, {}, {}, "c", "e", "a", {}, 1, {}, {}, {}}));
  EXPECT_EQ(read_ok<File>(R"(["k","s","f",null,null,"120","c","e","a","ignore",0,["-",["x"]],"⌘+A",["b","a"]])"),
            (File{"k", "s", "f", {}, {}, "120", "c", "e", "a", "ignore", 0, ExpandIn{"-", {"x"}},
                  "⌘+A", {"b", "a"}}));
  EXPECT_EQ(read_error<File>(R"({"key":"","abbr":""})"), "missing field `superKey`");
}

// The summary a reader that never looks at the content takes: every other
// field as the whole read gives it, and every text the whole read refuses
// refused with the same error, wherever the content stands and whatever
// it holds.
TEST(FileRecord, SummaryReadsAllButTheContentAsTheWholeRead) {
  const std::string head = R"("key":"file_id_1","superKey":"snippet_id_1","filename":"f.txt")";
  const std::string tail = R"("env":"plain","abbr":";a\u00e9","abbrMatch":"ignore","valid":1,)"
                           R"("expandIn":{"type":"-","value":["x"]},"hotkey":"Ctrl+1","voiceAlias":["v"])";
  auto stored = [&](std::string_view content) {
    return "{" + head + R"(,"type":null,"language":null,"size":"3","content":)" + std::string(content) + "," + tail + "}";
  };
  std::string long_escaped = "\"";
  for (int i = 0; i < 40; ++i) long_escaped += R"(line \"quoted\"\t\u00e9\ud83d\ude00\n)";
  long_escaped += '"';
  // Past the size a text is read with a parser of its own.
  const std::string huge = "\"" + std::string(9u << 20, 'x') + R"(\n")";
  const std::string huge_damaged = "\"" + std::string(9u << 20, 'x') + R"(\q")";
  struct Case {
    std::string_view name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"stored order", stored(R"("plain text")")},
      {"empty content", stored(R"("")")},
      {"short escapes and unicode", stored(R"("a\nb \"c\" \\ \/ \u00e9 café 😀 \ud83d\ude00")")},
      {"long escapes", stored(long_escaped)},
      {"huge", stored(huge)},
      {"content first", "{" + std::string(R"("content":"x\ny",)") + head + "," + tail + "}"},
      {"content last", "{" + head + "," + tail + R"(,"content":"x\ny"})"},
      {"unknown keys around it", "{" + head + R"(,"newer":{"a":[1,"\n"]},"content":"c","later":null,)" + tail + "}"},
      {"array form", R"(["k","s","f",null,null,null,"c\u00e9\n","e","a",null])"},
      {"array form of fourteen", R"(["k","s","f",null,null,"120","c","e","a","ignore",0,["-",["x"]],"⌘+A",["b","a"]])"},
      // Refused by both.
      {"content absent", "{" + head + "," + tail + "}"},
      {"content null", stored("null")},
      {"content a number", stored("12")},
      {"content a list", stored(R"(["a"])")},
      {"content an object", stored(R"({"a":"b"})")},
      {"bad escape", stored(R"("a \q b")")},
      {"bad escape in long text", stored(long_escaped.substr(0, long_escaped.size() - 1) + R"(\x")")},
      {"lone surrogate", stored(R"("a \ud800 b")")},
      {"short unicode escape", stored(R"("a \u12")")},
      {"raw control character", stored("\"a\tb\"")},
      {"unclosed content", "{" + head + R"(,"content":"abc)"},
      {"content twice", "{" + head + R"(,"content":"a","content":"b",)" + tail + "}"},
      {"huge with a bad escape", stored(huge_damaged)},
      {"array form with content null", R"(["k","s","f",null,null,null,null,"e","a",null])"},
      {"array form with a bad escape", R"(["k","s","f",null,null,null,"\q","e","a",null])"},
      {"array form cut before content", R"(["k","s","f",null,null,null])"},
      {"another field refused after it", "{" + head + R"(,"content":"c","env":1,"abbr":"a"})"},
      {"trailing text", stored(R"("c")") + "x"},
      // Refused by both, for a text other than the content.
      {"a bad escape in the key",
       R"({"key":"file_\q","superKey":"s","filename":"f","content":"c",)" + tail + "}"},
      {"the snippet's key a number", R"({"key":"k","superKey":7,"filename":"f","content":"c",)" + tail + "}"},
      {"a lone surrogate in the abbreviation", "{" + head + R"(,"content":"c","env":"e","abbr":"\udc00"})"},
      {"the type a list", "{" + head + R"(,"type":["t"],"content":"c","env":"e","abbr":"a"})"},
      {"the match rule a bad escape", "{" + head + R"(,"content":"c","env":"e","abbr":"a","abbrMatch":"\x"})"},
      {"array form with the file name null", R"(["k","s",null,null,null,null,"c","e","a",null])"},
  };
  std::size_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto whole = File::from_json(c.text);
    const auto summary = File::summary_from_json(c.text);
    // Whether it is live, read as the rest: refused alike, else its `valid`.
    const auto valid = File::valid_from_json(c.text);
    EXPECT_EQ(valid.has_value(), whole.has_value());
    if (whole && valid) {
      EXPECT_EQ(*valid, whole->valid);
    } else if (!whole && !valid) {
      EXPECT_EQ(valid.error().text(), whole.error().text());
    }
    if (!read_alike(whole, summary)) {
      ++refused;
      continue;
    }
    EXPECT_TRUE(summary->content.empty());
    File expected = *whole;
    expected.content.clear();
    EXPECT_EQ(*summary, expected);
  }
  EXPECT_EQ(refused, 24u);
}

// A summary of a text near one the program wrote (files and snippets are
// read in the order it writes their keys, any other text by the field
// table), a byte taken out, put in or changed anywhere, reads as the whole
// read reads it: the same record, less what a summary drops, or the same
// error.
template <class R, class Dropped>
void expect_near_written_read_alike(const std::vector<R>& records, const R& used, Dropped dropped) {
  std::size_t read = 0;
  std::size_t refused = 0;
  const auto expect_alike = [&](const std::string& text) {
    const auto whole = R::from_json(text);
    // Into a record read before, as a scan reads them all into one.
    R into = used;
    const auto status = R::summary_from_json_into(text, into);
    const auto summary = R::summary_from_json(text);
    ASSERT_EQ(status.has_value(), whole.has_value()) << text;
    ASSERT_EQ(summary.has_value(), whole.has_value()) << text;
    if (!whole) {
      EXPECT_EQ(status.error().text(), whole.error().text()) << text;
      EXPECT_EQ(summary.error().text(), whole.error().text()) << text;
      EXPECT_EQ(summary.error().kind(), whole.error().kind()) << text;
      ++refused;
      return;
    }
    R expected = *whole;
    dropped(expected);
    EXPECT_EQ(into, expected) << text;
    EXPECT_EQ(*summary, expected) << text;
    ++read;
  };
  for (const R& record : records) {
    const std::string written = record.serialize();
    SCOPED_TRACE(written);
    expect_alike(written);
    for (const std::string& near : {" " + written, written + " ", written + "x", written + "{}", written + "]",
                                    written.substr(0, written.size() - 1)}) {
      expect_alike(near);
    }
    for (std::size_t at = 0; at < written.size(); ++at) {
      std::string without = written;
      without.erase(at, 1);
      expect_alike(without);
      for (const char c : {'"', '\\', ',', ':', ' ', '\t', '\x01', '\xc3', '\xff', '0', '1', '9', 'x', 'n', 't', '[',
                           ']', '{', '}'}) {
        std::string with = written;
        with.insert(at, 1, c);
        expect_alike(with);
        std::string changed = written;
        changed[at] = c;
        expect_alike(changed);
      }
    }
  }
  // Both kinds met, a good share of each.
  EXPECT_GT(read, 1000u);
  EXPECT_GT(refused, 1000u);
}

TEST(LibraryRecordSummary, OfATextAsWrittenOrNearlyReadsAsTheWholeRead) {
  {
    SCOPED_TRACE("files");
    std::vector<File> files(4);
    files[0] = File{.key = "file_id_1", .super_key = "snippet_id_1", .filename = "file0.txt",
                    .content = "Dear team, caf\u00e9", .env = "plain", .abbr = "s1_0"};
    files[1] = files[0];
    files[1].type = "text";
    files[1].language = "en";
    files[1].size = "12";
    files[1].content = "quote \" slash \\ tab \t line \n \x01 \u2028 \U0001F600";
    files[1].abbr = ";a\"b\\";
    files[1].abbr_match = "ignore";
    files[1].valid = 0;
    files[1].hotkey = "Ctrl+1";
    files[1].voice_alias = {"first", "caf\u00e9 \"two\""};
    files[2] = files[0];
    files[2].content.clear();
    files[2].abbr.clear();
    files[2].voice_alias = {""};
    files[3] = files[0];
    files[3].expand_in = ExpandIn{};
    // A record read whole before: what a summary drops is not kept from it.
    expect_near_written_read_alike(files, files[1], [](File& f) { f.content.clear(); });
  }
  {
    SCOPED_TRACE("snippets");
    std::vector<Snippet> snippets(3);
    snippets[0] = Snippet{.key = "snippet_id_1", .super_key = "group_id_1", .description = "Snippet 1",
                          .files = {"file_id_1", "file_id_2"}, .created_at = "2024-05-06T07:08:09+00:00",
                          .updated_at = "2024-05-06T07:08:09+00:00"};
    snippets[1] = snippets[0];
    snippets[1].gid = "g\"1";
    snippets[1].description = "caf\u00e9 \"quoted\" \\ \t \x01 \U0001F600";
    snippets[1].files = {};
    snippets[1].is_public = true;
    snippets[1].flag = 3;
    snippets[1].raw_url = "https://x";
    snippets[1].plugin_mode = false;
    snippets[1].plugin_entry = "main.js";
    snippets[2] = snippets[0];
    snippets[2].flag = 12;
    snippets[2].plugin_mode = true;
    const auto dropped = [](Snippet& s) {
      s.key.clear();
      s.super_key.clear();
      s.created_at.clear();
      s.updated_at.clear();
      for (auto* text : {&s.gid, &s.raw_url, &s.plugin_entry}) {
        if (*text) text->emplace();
      }
    };
    expect_near_written_read_alike(snippets, snippets[1], dropped);
  }
}

// A summary read into a record already used (a scan reads every record of
// a kind into one) reads as into a new one, whatever the record held: each
// text read after each other, the refused ones refused alike.
template <class R>
void expect_each_read_into_each_as_into_a_new_one(const std::vector<std::string>& texts) {
  std::size_t read = 0;
  for (const std::string& before : texts) {
    for (const std::string& text : texts) {
      SCOPED_TRACE("after " + before + "\nreading " + text);
      R into;
      (void)R::summary_from_json_into(before, into);
      const auto fresh = R::summary_from_json(text);
      const auto status = R::summary_from_json_into(text, into);
      ASSERT_EQ(status.has_value(), fresh.has_value());
      if (!fresh) {
        EXPECT_EQ(status.error().text(), fresh.error().text());
        continue;
      }
      EXPECT_EQ(into, *fresh);
      ++read;
    }
  }
  EXPECT_GT(read, texts.size());
}

// A snippet or file written into a back-up's list straight from its stored
// text: the text its writer writes of the record that text reads as, byte
// for byte, whole or handed over in parts with its compact twin, the
// elements around it as they were; a text the writer would not write the
// same leaves nothing behind, for the caller to read and write the record.
template <class T>
std::string list_around(const std::string& stored, bool from_text, std::size_t part, bool& taken,
                        std::string* twin = nullptr) {
  std::string handed;
  auto events = [&](json::IndentedTextWriter& w) {
    w.begin_object();
    w.key("list");
    w.begin_array();
    w.string("before");
    if (from_text) {
      taken = T::write_stored(w, stored);
    } else if (auto record = json::read_text<T>(stored)) {
      write_json(w, *record);
    }
    w.string("after");
    w.end_array();
    w.end_object();
  };
  if (part == 0) {
    json::IndentedTextWriter w(2);
    events(w);
    return std::move(w).take();
  }
  json::IndentedTextWriter::Twin compact;
  if (twin) {
    compact.sink = [twin](std::string& piece) { *twin += piece; };
    compact.left_out = [](std::string_view) { return false; };
  }
  json::IndentedTextWriter w(2, [&](std::string_view piece) { handed += piece; }, 1, part, std::move(compact));
  events(w);
  w.finish();
  return handed;
}

template <class T>
void expect_written_as_its_record(const std::string& what, const std::string& stored, bool taken_expected) {
  SCOPED_TRACE(what);
  const bool reads = json::read_text<T>(stored).has_value();
  EXPECT_TRUE(reads || !taken_expected) << "a text taken reads";
  for (const std::size_t part : {std::size_t{0}, std::size_t{1}, std::size_t{64}}) {
    bool taken = false;
    std::string twin;
    const std::string from_text = list_around<T>(stored, true, part, taken, part == 0 ? nullptr : &twin);
    EXPECT_EQ(taken, taken_expected) << "part " << part;
    bool unused = false;
    std::string expected_twin;
    const std::string expected = list_around<T>(taken ? stored : "", false, part, unused,
                                                part == 0 ? nullptr : &expected_twin);
    EXPECT_EQ(from_text, expected) << "part " << part;
    EXPECT_EQ(twin, expected_twin) << "part " << part;
  }
}

TEST(StoredRecordText, WrittenAsItsRecordIsWrittenOrNotAtAll) {
  const std::string odd = "quote \" slash \\ / tab \t line \n controls \x01\x1f\x7f é 漢 😀 \u2028\u2029 end";
  File file{"file_id_1", "snippet_id_1", "a.txt", "text", std::nullopt, "120", odd, "plain", ";a" + odd,
            "ignore", 1, std::nullopt, std::nullopt, {}};
  File full = file;
  full.valid = 0;
  full.expand_in = ExpandIn{"-", {"firefox", odd}};
  full.hotkey = "⌘+A";
  full.voice_alias = {"one", odd};
  File large = file;
  large.content = std::string(300'000, 'x') + odd + std::string(300'000, 'y');
  const std::string valid_and_rest = R"("valid":1,"expandIn":null,"hotkey":null,"voiceAlias":[])";
  const std::string head = R"({"key":"file_id_1","superKey":"snippet_id_1","filename":"a.txt","type":null,)"
                           R"("language":null,"size":null,"content":"c","env":"plain","abbr":"a","abbrMatch":null,)";
  struct Case {
    std::string what;
    std::string stored;
    bool taken;
  };
  const Case files[] = {
      {"as stored, escapes, controls, emoji, line separators", file.serialize(), true},
      {"every field set", full.serialize(), true},
      {"a large content", large.serialize(), true},
      {"keys in another order", R"({"voiceAlias":[],"valid":1,"superKey":"s","key":"k","filename":"f",)"
                                R"("type":null,"language":null,"size":null,"content":"c","env":"e","abbr":"a",)"
                                R"("abbrMatch":null,"hotkey":null,"expandIn":{"value":["x"],"type":"-"}})",
       true},
      {"escaped otherwise", R"({"key":"k\u00e9\/\u0041","superKey":"s","filename":"f","type":null,)"
                            R"("language":null,"size":null,"content":"\ud83d\ude00\u2028","env":"e",)"
                            R"("abbr":"a","abbrMatch":null,)" + valid_and_rest + "}",
       true},
      {"white space between", " {\n \"key\" : \"k\",\"superKey\":\"s\",\"filename\":\"f\",\"type\":null,"
                              "\"language\":null,\"size\":null,\"content\":\"c\",\"env\":\"e\",\"abbr\":\"a\","
                              "\"abbrMatch\":null, " + valid_and_rest + " } ",
       true},
      {"a control character as it is within a text",
       R"({"key":"k","superKey":"s","filename":"f","type":null,"language":null,"size":null,"content":"a)" "\x01"
       R"(z","env":"e","abbr":"a","abbrMatch":null,)" + valid_and_rest + "}",
       false},
      {"an unknown key", head + valid_and_rest + R"(,"extra":"x"})", false},
      {"a defaulted key absent", head + R"("valid":1,"expandIn":null,"hotkey":null})", false},
      {"an optional key absent", R"({"key":"k","superKey":"s","filename":"f","language":null,"size":null,)"
                                 R"("content":"c","env":"e","abbr":"a","abbrMatch":null,)" + valid_and_rest + "}",
       false},
      {"a key given twice", head + valid_and_rest + R"(,"valid":1})", false},
      {"a number with a fraction", head + R"("valid":1.0,"expandIn":null,"hotkey":null,"voiceAlias":[]})", false},
      {"a number out of range", head + R"("valid":2147483648,"expandIn":null,"hotkey":null,"voiceAlias":[]})",
       false},
      {"a negative number", head + R"("valid":-2147483648,"expandIn":null,"hotkey":null,"voiceAlias":[]})", true},
      {"a text of another kind", head + R"("valid":1,"expandIn":null,"hotkey":7,"voiceAlias":[]})", false},
      {"a list with another kind", head + R"("valid":1,"expandIn":null,"hotkey":null,"voiceAlias":["a",null]})",
       false},
      {"a nested record in its array form", head + R"("valid":1,"expandIn":["-",["x"]],"hotkey":null,"voiceAlias":[]})",
       false},
      {"a nested record missing a key", head + R"("valid":1,"expandIn":{"type":"-"},"hotkey":null,"voiceAlias":[]})",
       false},
      {"the array form", R"(["k","s","f",null,null,null,"c","e","a",null])", false},
      {"cut short", head + R"("valid":1,"expandIn":null,"hotkey":null,"voiceAlias":[)", false},
      {"something after", head + valid_and_rest + "} {}", false},
      {"not JSON", "SECRET", false},
  };
  for (const auto& c : files) expect_written_as_its_record<File>("file: " + c.what, c.stored, c.taken);

  Snippet snippet{"snippet_id_1", "gist 1", "group_id_1", odd, {"file_id_1", "file_id_2"}, "2024-01-01T00:00:00+00:00",
                  "2024-01-02T00:00:00.5+00:00", true, -3, "https://x/" + odd, true, "main.js"};
  Snippet bare{"snippet_id_2", std::nullopt, "group_id_1", "", {}, "", "", false, 0, std::nullopt, std::nullopt,
               std::nullopt};
  std::string flag_out_of_range = bare.serialize();
  flag_out_of_range.replace(flag_out_of_range.find(R"("flag":0)"), 8, R"("flag":4294967296)");
  std::string file_not_a_key = bare.serialize();
  file_not_a_key.replace(file_not_a_key.find(R"("files":[])"), 10, R"("files":["a",1])");
  const Case snippets[] = {
      {"every field set", snippet.serialize(), true},
      {"none set", bare.serialize(), true},
      {"a flag out of range", flag_out_of_range, false},
      {"a file that is not a key", file_not_a_key, false},
      {"the array form", R"(["k",null,"s","d",[],"c","u",false,0,null])", false},
  };
  for (const auto& c : snippets) expect_written_as_its_record<Snippet>("snippet: " + c.what, c.stored, c.taken);
}

TEST(LibraryRecordSummary, ReadIntoAUsedRecordReadsAsIntoANewOne) {
  {
    SCOPED_TRACE("files");
    const std::string every = R"({"key":"file_id_1","superKey":"snippet_id_1","filename":"f.txt","type":"t",)"
                              R"("language":"l","size":"3","content":"c","env":"plain","abbr":"a","abbrMatch":"m",)"
                              R"("valid":0,"expandIn":{"type":"-","value":["x","y"]},"hotkey":"Ctrl+1",)"
                              R"("voiceAlias":["v","w"]})";
    expect_each_read_into_each_as_into_a_new_one<File>({
        every,
        R"({"key":"k2","superKey":"s2","filename":"g","content":"c","env":"e","abbr":"b"})",
        R"({"key":"k3","superKey":"s3","filename":"h","type":null,"language":null,"size":null,"content":"",)"
        R"("env":"","abbr":"","abbrMatch":null,"valid":1,"expandIn":null,"hotkey":null,"voiceAlias":[]})",
        R"({"abbr":"c","env":"e","content":"x","filename":"f","superKey":"s","key":"k","voiceAlias":["only"]})",
        R"(["k","s","f",null,null,null,"c","e","a",null])",
        R"(["k","s","f","t","l","120","c","e","a","ignore",0,["-",["x"]],"⌘+A",["b","a"]])",
        R"({"key":"k","superKey":"s","filename":"f","content":"c","env":"e"})",
        R"({"key":"k","superKey":"s","filename":"f","content":"c","env":"e","abbr":"a","voiceAlias":"v"})",
    });
  }
  {
    SCOPED_TRACE("snippets");
    const std::string every = R"({"key":"snippet_id_1","gid":"g","superKey":"group_id_1","description":"d",)"
                              R"("files":["f2","f1"],"createdat":"c","updatedat":"u","public":true,"flag":2,)"
                              R"("rawurl":"https://x","pluginMode":true,"pluginEntry":"p"})";
    expect_each_read_into_each_as_into_a_new_one<Snippet>({
        every,
        R"({"key":"k","superKey":"s","description":"","files":[],"createdat":"c","updatedat":"u","public":false})",
        R"({"key":"k","gid":null,"superKey":"s","description":"e","files":["f"],"createdat":"c","updatedat":"u",)"
        R"("public":false,"flag":0,"rawurl":null,"pluginMode":null,"pluginEntry":null})",
        R"({"key":"k","gid":"","superKey":"s","description":"e","files":["a","b","c"],"createdat":"c",)"
        R"("updatedat":"u","public":true,"pluginMode":false})",
        R"(["k","g","s","d",["f"],"c","u",false,3,"r",true,"e"])",
        R"(["k",null,"s","d",[],"c","u",true])",
        R"({"key":"k","superKey":"s","description":"d","files":[],"createdat":"c","public":true})",
        R"({"key":"k","superKey":"s","description":"d","files":["f"],"createdat":"c","updatedat":5,"public":true})",
    });
  }
}

TEST(FileRecord, CaseRule) {
  struct Case {
    std::optional<std::string> abbr_match;
    bool adaptive_setting;
    CaseRule expected;
  };
  const Case cases[] = {
      {std::nullopt, true, CaseRule::kAdaptive}, {std::nullopt, false, CaseRule::kStrict},
      {" ignore ", false, CaseRule::kIgnore},    {"\tignoreCase\n", true, CaseRule::kIgnore},
      {"Ignore", false, CaseRule::kStrict},      {"inherit", true, CaseRule::kAdaptive},
      {"   ", false, CaseRule::kStrict},         {"caseSensitive", true, CaseRule::kStrict},
      {"adapt", false, CaseRule::kAdaptive},     {"adaptive", false, CaseRule::kAdaptive},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(case_rule(c.abbr_match, c.adaptive_setting), c.expected) << c.abbr_match.value_or("none");
  }
}

TEST(SimpleFileAndDescriptionEncode, EveryKeyHasADefault) {
  const SimpleFile simple = read_ok<SimpleFile>("{}");
  EXPECT_EQ(simple, SimpleFile{});
  EXPECT_EQ(json::write_text(simple), R"({"env":"","abbr":"","voice_alias":[]})");

  const DescriptionEncode empty = read_ok<DescriptionEncode>("{}");
  EXPECT_EQ(empty.serialize(), R"({"files":{},"tag":"","description":null})");
  const DescriptionEncode two = read_ok<DescriptionEncode>(R"([{},"Work/Mail"])");
  EXPECT_EQ(two.tag, "Work/Mail");
  EXPECT_EQ(two.description, std::nullopt);
  EXPECT_EQ(read_error<DescriptionEncode>(R"({"files":{"a.md":{"env":1}}})"),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_error<DescriptionEncode>(R"({},"",null,1])").substr(0, 19), "trailing characters");
  const DescriptionEncode full =
      read_ok<DescriptionEncode>(R"({"files":{"b.md":{"abbr":"b"},"a.md":{"voice_alias":["x"]}},"description":"d"})");
  EXPECT_EQ(full.serialize(),
            R"({"files":{"a.md":{"env":"","abbr":"","voice_alias":["x"]},"b.md":{"env":"","abbr":"b","voice_alias":[]}},"tag":"","description":"d"})");
}

TEST(FileVersionRecord, FormsAndKeys) {
  const FileVersion version = read_ok<FileVersion>(
      R"({"key":"k","fileKey":"f","snippetKey":"s","filename":"n","env":"rich","content":"c","source":"autosave","editorId":null,"createdAt":"not a date"})");
  EXPECT_EQ(version.editor_family, std::nullopt);
  EXPECT_TRUE(version.serialize().find(R"("editorId":null,"editorFamily":null,"editorVersion":null)") !=
              std::string::npos);
  EXPECT_EQ(read_ok<FileVersion>(version.serialize()), version);
  EXPECT_EQ(read_error<FileVersion>(R"(["k","f","s","n","e","c","src",null,null,null])"),
            "invalid length 10, expected struct FileVersion with 11 elements");

  auto input = CreateFileVersionInput::from_value(
      nlohmann::json::parse(R"({"fileKey":"f","content":"","source":"apply","editorId":null})"));
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(input->content, "");
  auto no_source = CreateFileVersionInput::from_value(nlohmann::json::parse(R"({"fileKey":"f","content":""})"));
  ASSERT_FALSE(no_source.has_value());
  EXPECT_EQ(no_source.error().text(), "missing field `source`");
  auto five = CreateFileVersionInput::from_value(nlohmann::json::parse(R"(["f","c","s",null,null])"));
  ASSERT_FALSE(five.has_value());
  EXPECT_EQ(five.error().text(), "invalid length 5, expected struct CreateFileVersionInput with 6 elements");
  auto seven = CreateFileVersionInput::from_value(nlohmann::json::parse(R"(["f","c","s",null,null,null,1])"));
  ASSERT_FALSE(seven.has_value());
  EXPECT_EQ(seven.error().text(), "invalid length 7, expected fewer elements in array");

  EXPECT_EQ(file_version_key_prefix("file_id_1"), "file_version_id_file_id_1_");
  const std::string key = new_file_version_key("file_id_1");
  EXPECT_TRUE(key.starts_with("file_version_id_file_id_1_"));
  EXPECT_EQ(key.size(), std::string("file_version_id_file_id_1_").size() + 36);
}

TEST(SyncRecords, FormsAndEnumeration) {
  const SyncLog log = read_ok<SyncLog>(
      R"({"id":"sync_log_1","timestamp":-5,"action":"sync","status":"success","message":"m"})");
  EXPECT_EQ(log.details, std::nullopt);
  EXPECT_TRUE(log.serialize().ends_with(R"("message":"m","details":null})"));
  SyncLog full = log;
  full.details = SyncLogDetails{1, 2, 3, 4, {SyncConflict{"s", "n", "l", "r", std::nullopt}}};
  EXPECT_EQ(read_ok<SyncLog>(full.serialize()), full);
  EXPECT_TRUE(full.serialize().find(R"("remoteUpdated":"r","resolution":null)") != std::string::npos);
  EXPECT_EQ(read_error<SyncLogDetails>(R"({"created":-1,"updated":0,"deleted":0,"failed":0,"conflicts":[]})"),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_error<SyncLogDetails>(R"({"created":4294967296,"updated":0,"deleted":0,"failed":0,"conflicts":[]})"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_error<SyncLog>(R"({"id":"i","timestamp":9223372036854775808,"action":"","status":"","message":""})"),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(read_error<SyncConflict>(R"(["s","n","l","r"])"),
            "invalid length 4, expected struct SyncConflict with 5 elements");

  EXPECT_EQ(read_ok<ConflictResolution>(R"("keepRemote")"), ConflictResolution::kKeepRemote);
  EXPECT_EQ(read_ok<ConflictResolution>(R"({"merge":null})"), ConflictResolution::kMerge);
  EXPECT_EQ(read_error<ConflictResolution>(R"("keepremote")"),
            "unknown variant `keepremote`, expected one of `keepLocal`, `keepRemote`, `merge`");
  EXPECT_EQ(json::read_text<ConflictResolution>("5").error().text(), "expected value at line 1 column 1");
  EXPECT_EQ(read_error<ConflictResolution>(R"({"merge":1})"),
            "invalid type: integer `1`, expected unit variant");
  EXPECT_EQ(json::write_text(ConflictResolution::kKeepLocal), R"("keepLocal")");
  auto from_tree = json::read_tree<ConflictResolution>(nlohmann::json(5));
  ASSERT_FALSE(from_tree.has_value());
  EXPECT_EQ(from_tree.error().text(), "invalid type: integer `5`, expected string or map");
}

TEST(SearchFilterRecord, DefaultsAndRules) {
  auto filter = SearchFilter::from_value(nlohmann::json::object());
  ASSERT_TRUE(filter.has_value());
  EXPECT_EQ(filter->fields(), SearchFilter::Fields{});
  EXPECT_FALSE(filter->ignore_case);
  auto content = SearchFilter::from_value(nlohmann::json::parse(R"({"scope":["content","body"]})"));
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(content->fields(), (SearchFilter::Fields{false, false, false, true, false}));
  auto spaces = SearchFilter::from_value(nlohmann::json::parse(R"({"useRegex":true,"regexPattern":"  "})"));
  ASSERT_TRUE(spaces.has_value());
  EXPECT_EQ(spaces->pattern_for("q.*"), "q.*");
  auto wrong = SearchFilter::from_value(nlohmann::json::parse(R"({"ignoreCase":"yes"})"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().text(), "invalid type: string \"yes\", expected a boolean");
}

TEST(TriggerFileRecord, ContextFromGroupAndSettings) {
  File file = read_ok<File>(R"({"key":"f","superKey":"s","filename":"n","content":"c","env":"plain","abbr":"mail","hotkey":"⌘+1"})");
  Group group;
  group.key = "group_id_1";
  group.prefix = ";";
  group.expand_in = {"@", {"com.example"}};
  group.trigger_keys = std::vector<std::string>{};
  group.enable_need_trigger_key = true;
  Snippet snippet;
  snippet.description = "Mail";
  const std::vector<std::string> settings_keys{"Space"};

  TriggerFile entry = TriggerFile::make(file, group, snippet, settings_keys, false);
  EXPECT_EQ(entry.abbr_prefix, ";mail");
  EXPECT_EQ(entry.expand_in, group.expand_in);
  EXPECT_EQ(entry.effective_trigger_keys, settings_keys);
  EXPECT_TRUE(entry.effective_enable_trigger_key);

  group.enable_need_trigger_key = false;
  file.expand_in = ExpandIn{"^", {}};
  entry = TriggerFile::make(file, group, snippet, settings_keys, true);
  EXPECT_TRUE(entry.effective_trigger_keys.empty());
  EXPECT_EQ(entry.expand_in, (ExpandIn{"^", {}}));

  group.enable_need_trigger_key.reset();
  group.trigger_keys.reset();
  group.prefix.clear();
  entry = TriggerFile::make(file, group, snippet, settings_keys, true);
  EXPECT_EQ(entry.abbr_prefix, "mail");
  EXPECT_EQ(entry.effective_trigger_keys, settings_keys);
  EXPECT_TRUE(entry.effective_enable_trigger_key);

  // The written object repeats `expandIn` and `hotkey`; a reader that keeps
  // the last of a repeated key sees the effective scope.
  file.expand_in.reset();
  entry = TriggerFile::make(file, Group{}, snippet, settings_keys, false);
  const std::string text = entry.serialize();
  EXPECT_TRUE(text.starts_with(file.serialize().substr(0, file.serialize().size() - 1) + ","));
  EXPECT_TRUE(text.ends_with(
      R"(,"groupKey":"","prefix":"","expandIn":{"type":"*","value":[]},"expandWhen":null,)"
      R"("abbrPrefix":"mail","effectiveTriggerKeys":["Space"],"effectiveEnableTriggerKey":false,)"
      R"("hotkey":"⌘+1","snippetTitle":"Mail"})"));
  EXPECT_EQ(nlohmann::json::parse(text)["expandIn"]["type"], "*");
}

TEST(SmallRecords, RegionAndPill) {
  auto region = Region::from_value(nlohmann::json::parse(R"([-5,6,7,8])"));
  ASSERT_TRUE(region.has_value());
  EXPECT_EQ(*region, (Region{-5, 6, 7, 8}));
  auto short_region = Region::from_value(nlohmann::json::parse(R"([1,2,3])"));
  ASSERT_FALSE(short_region.has_value());
  EXPECT_EQ(short_region.error().text(), "invalid length 3, expected struct Region with 4 elements");
  auto negative = Region::from_value(nlohmann::json::parse(R"({"x":0,"y":0,"width":-1,"height":1})"));
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().text(), "invalid value: integer `-1`, expected u32");

  EXPECT_EQ(json::write_text(VoiceCandidatePill{"file_id_1", "Say \"hi\""}),
            R"({"fileKey":"file_id_1","label":"Say \"hi\""})");
}

TEST(Writer, EscapesOnlyWhatJsonRequires) {
  File file;
  file.content = "q\"b\\t\tc\x01 é/\x7f\b\f\n\r";
  const std::string text = file.serialize();
  EXPECT_NE(text.find(R"("content":"q\"b\\t\tc\u0001 é/)" "\x7f" R"(\b\f\n\r")"), std::string::npos)
      << text;
  EXPECT_EQ(read_ok<File>(text).content, file.content);
}

}  // namespace
}  // namespace tvl_models
