// The reading rules every record follows, driven through the library records:
// error texts with their positions, white space and trailing characters,
// nesting, skipped values, numbers by width, and the tree reader.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tvl_models/clipboard_item.h"
#include "tvl_models/file.h"
#include "tvl_models/group.h"
#include "tvl_models/image_host_config.h"
#include "tvl_models/mcp_server_config.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"
#include "tvl_models/snippet.h"

namespace tvl_models {
namespace {

constexpr const char* kFile =
    R"({"key":"file_id_1","superKey":"snippet_id_1","filename":"a.txt","content":"hi","env":"plain","abbr":"ab"})";

struct ErrorCase {
  const char* name;
  std::string text;
  std::string error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class FileErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(FileErrorTest, FailsWithTextAndPosition) {
  auto file = File::from_json(GetParam().text);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().text(), GetParam().error);
}

std::string with(const std::string& extra) {
  std::string text = kFile;
  text.insert(text.size() - 1, extra);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FileErrorTest,
    testing::Values(
        ErrorCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"only_space", " \n\t ", "EOF while parsing a value at line 2 column 2"},
        ErrorCase{"byte_order_mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        ErrorCase{"trailing_letter", std::string(kFile) + " x",
                  "trailing characters at line 1 column 107"},
        ErrorCase{"second_object", std::string(kFile) + "{}",
                  "trailing characters at line 1 column 106"},
        ErrorCase{"missing_key", R"({"abbr":"a"})", "missing field `key` at line 1 column 12"},
        ErrorCase{"missing_first_in_order", R"({"superKey":"s","filename":"f","content":"c","env":"e"})",
                  "missing field `key` at line 1 column 55"},
        ErrorCase{"duplicate_content", with(R"(,"content":"again")"),
                  "duplicate field `content` at line 1 column 114"},
        ErrorCase{"valid_null", with(R"(,"valid":null)"),
                  "invalid type: null, expected i32 at line 1 column 117"},
        ErrorCase{"valid_fraction", with(R"(,"valid":1.0)"),
                  "invalid type: floating point `1.0`, expected i32 at line 1 column 116"},
        ErrorCase{"valid_too_big", with(R"(,"valid":2147483648)"),
                  "invalid value: integer `2147483648`, expected i32 at line 1 column 123"},
        ErrorCase{"valid_too_small", with(R"(,"valid":-2147483649)"),
                  "invalid value: integer `-2147483649`, expected i32 at line 1 column 124"},
        ErrorCase{"valid_true", with(R"(,"valid":true)"),
                  "invalid type: boolean `true`, expected i32 at line 1 column 117"},
        ErrorCase{"valid_string", with(R"(,"valid":"5")"),
                  "invalid type: string \"5\", expected i32 at line 1 column 116"},
        ErrorCase{"size_number", with(R"(,"size":120)"),
                  "invalid type: integer `120`, expected a string at line 1 column 115"},
        ErrorCase{"voice_alias_null", with(R"(,"voiceAlias":null)"),
                  "invalid type: null, expected a sequence at line 1 column 122"},
        ErrorCase{"voice_alias_element", with(R"(,"voiceAlias":["a",1])"),
                  "invalid type: integer `1`, expected a string at line 1 column 124"},
        ErrorCase{"expand_in_string", with(R"(,"expandIn":"x")"),
                  "invalid type: string \"x\", expected struct ExpandIn at line 1 column 119"},
        ErrorCase{"expand_in_without_value", with(R"(,"expandIn":{"type":"*"})"),
                  "missing field `value` at line 1 column 128"},
        ErrorCase{"file_as_string", R"("file")",
                  "invalid type: string \"file\", expected struct File at line 1 column 6"},
        ErrorCase{"file_as_number", "42", "invalid type: integer `42`, expected struct File at line 1 column 2"},
        ErrorCase{"empty_array", "[]", "invalid length 0, expected struct File with 14 elements at line 1 column 2"},
        ErrorCase{"nine_values", R"(["k","s","f",null,null,null,"c","e","a"])",
                  "invalid length 9, expected struct File with 14 elements at line 1 column 40"},
        ErrorCase{"fifteen_values",
                  R"(["k","s","f",null,null,null,"c","e","a",null,1,null,null,[],7])",
                  "trailing characters at line 1 column 61"},
        ErrorCase{"trailing_comma_in_array_form",
                  R"(["k","s","f",null,null,null,"c","e","a",null,1,null,null,[],])",
                  "trailing comma at line 1 column 61"},
        ErrorCase{"unclosed_array_form", R"(["k")", "EOF while parsing a list at line 1 column 4"},
        ErrorCase{"unclosed_skipped_array", R"({"x":[":")", "EOF while parsing a list at line 1 column 9"},
        ErrorCase{"closing_bracket_only", " ]", "expected value at line 1 column 2"},
        ErrorCase{"unclosed_object", R"({"key":"k")", "EOF while parsing an object at line 1 column 10"},
        ErrorCase{"unclosed_value", R"({"key":)", "EOF while parsing a value at line 1 column 7"},
        ErrorCase{"unclosed_string", R"({"key":"k)", "EOF while parsing a string at line 1 column 9"},
        ErrorCase{"missing_colon", R"({"key" "k"})", "expected `:` at line 1 column 8"},
        ErrorCase{"missing_comma", "{\"key\":\"k\"\n \"abbr\":\"a\"}",
                  "expected `,` or `}` at line 2 column 2"},
        ErrorCase{"missing_comma_after_number", "{\"key\":\"k\",\"valid\":1\n \"abbr\":\"a\"}",
                  "expected `,` or `}` at line 2 column 2"},
        ErrorCase{"missing_comma_after_skipped_number", R"({"x":-12.5e3 "key":"k"})",
                  "expected `,` or `}` at line 1 column 14"},
        ErrorCase{"trailing_comma", R"({"key":"k",})", "trailing comma at line 1 column 12"},
        ErrorCase{"key_not_string", R"({key:1})", "key must be a string at line 1 column 2"},
        ErrorCase{"bad_literal", with(R"(,"hotkey":nul)"), "expected ident at line 1 column 115"},
        ErrorCase{"bad_escape", with(R"(,"hotkey":"\q")"), "invalid escape at line 1 column 117"},
        ErrorCase{"lone_surrogate", with(R"(,"hotkey":"\ud800x")"),
                  "lone leading surrogate in hex escape at line 1 column 121"},
        ErrorCase{"control_character", with(",\"hotkey\":\"a\x01\""),
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 117"},
        ErrorCase{"invalid_utf8", with(",\"hotkey\":\"a\xff\""), "invalid unicode code point at line 1 column 117"},
        ErrorCase{"bad_skipped_value", with(R"(,"extra":[1 2])"), "expected `,` or `]` at line 1 column 117"},
        ErrorCase{"bad_skipped_literal", with(R"(,"extra":{"a":tru})"), "expected ident at line 1 column 119"},
        ErrorCase{"bad_skipped_number", with(R"(,"extra":[01])"), "invalid number at line 1 column 116"},
        ErrorCase{"bad_skipped_escape", with(R"(,"extra":{"\x":1})"), "invalid escape at line 1 column 117"},
        ErrorCase{"mismatched_skipped_brackets", with(R"(,"extra":[1})"),
                  "expected `,` or `]` at line 1 column 116"},
        ErrorCase{"number_out_of_range", with(R"(,"extra":1e400)"),
                  "number out of range at line 1 column 118"},
        // An optional's null is not read until the next step; where reading
        // stopped is still after it.
        ErrorCase{"missing_comma_after_null", R"({"key":"k","type":null "abbr":"a"})",
                  "expected `,` or `}` at line 1 column 24"},
        ErrorCase{"missing_comma_after_null_and_line_break", "{\"key\":\"k\",\"type\":null\n  \"abbr\":\"a\"}",
                  "expected `,` or `}` at line 2 column 3"},
        ErrorCase{"object_ends_after_null_and_space", R"({"key":"k","type":null  })",
                  "missing field `superKey` at line 1 column 25"},
        ErrorCase{"unclosed_after_null", R"({"key":"k","type":null   )",
                  "EOF while parsing an object at line 1 column 25"},
        ErrorCase{"null_followed_by_colon", R"({"key":"k","type":null:1})",
                  "expected `,` or `}` at line 1 column 23"},
        ErrorCase{"null_glued_to_letter", R"({"key":"k","type":nullx})", "expected ident at line 1 column 19"},
        ErrorCase{"null_glued_to_string", R"({"key":"k","type":null"a"})", "expected ident at line 1 column 19"},
        ErrorCase{"array_form_ends_after_null", R"(["k","s","f",null  ])",
                  "invalid length 4, expected struct File with 14 elements at line 1 column 20"},
        ErrorCase{"missing_comma_after_null_in_array_form", R"(["k","s","f",null "c"])",
                  "expected `,` or `]` at line 1 column 19"},
        ErrorCase{"null_left_over_in_array_form",
                  R"(["k","s","f",null,null,null,"c","e","a",null,1,null,null,[],7,null])",
                  "trailing characters at line 1 column 61"}));

TEST(ReadingRules, NullTextIsNoneAndOnlyWhiteSpaceMayFollow) {
  auto none = json::read_text<std::optional<int>>(" null \n");
  ASSERT_TRUE(none.has_value()) << none.error().text();
  EXPECT_FALSE(none->has_value());
  auto trailing = json::read_text<std::optional<int>>("null  x");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().text(), "trailing characters at line 1 column 7");
  auto list = json::read_text<std::vector<std::optional<int>>>("[null,1,null ,null]");
  ASSERT_TRUE(list.has_value()) << list.error().text();
  EXPECT_EQ(*list, (std::vector<std::optional<int>>{std::nullopt, 1, std::nullopt, std::nullopt}));
}

TEST(ReadingRules, WhiteSpaceAroundTheValueIsAccepted) {
  auto file = File::from_json(std::string(" \n\t\r") + kFile + "\r\n ");
  ASSERT_TRUE(file.has_value()) << file.error().text();
  EXPECT_EQ(file->key, "file_id_1");
}

TEST(ReadingRules, UnknownKeysAreSkippedWhateverTheyHold) {
  auto file = File::from_json(
      with(R"(,"extra":{"a":[null,{"b":[true,false,-1.5e3,"\u00e9\ud83d\ude00"]}],"c":{}},"Key":1)"));
  ASSERT_TRUE(file.has_value()) << file.error().text();
  EXPECT_EQ(*file, *File::from_json(kFile));
}

TEST(ReadingRules, SkippedValueNestedAMillionDeepIsSkipped) {
  const std::size_t depth = 1'000'000;
  std::string text = R"({"deep":)" + std::string(depth, '[') + std::string(depth, ']') + ",";
  text += std::string(kFile).substr(1);
  auto file = File::from_json(text);
  ASSERT_TRUE(file.has_value()) << file.error().text();
  EXPECT_EQ(file->abbr, "ab");
}

// A thread's reader keeps the room of a small text for the next read, but
// gives back what a large one took once it is read, whether it read, was
// refused or was no JSON at all: a server reads every request body on one
// of its threads, and each of them would otherwise hold the largest body
// it ever met, several times over.
TEST(ReadingRules, AThreadKeepsTheRoomOfSmallTextsOnly) {
  const std::size_t large = std::size_t{1} << 20;
  const std::string small(kFile);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a record that reads", with(R"(,"extra":")" + std::string(large, 'x') + R"(")")},
      {"one nested too deep", std::string(large, '[')},
      {"no JSON", "{" + std::string(large, '#')},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    std::size_t after_small = 0;
    std::size_t after_large = 0;
    std::thread([&] {
      (void)File::from_json(small);
      after_small = json::detail::kept_reader_room();
      (void)File::from_json(text);
      after_large = json::detail::kept_reader_room();
    }).join();
    EXPECT_GT(after_small, small.size());
    EXPECT_LT(after_large, large / 8);
  }
}

TEST(ReadingRules, UnclosedSkippedValueNestedDeepFails) {
  const std::string text = R"({"deep":)" + std::string(100'000, '[');
  auto file = File::from_json(text);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().kind(), json::JsonError::Kind::kEof);
}

// A list of strings inside the record: each nested array level uses up one
// level of the allowance of 128 (the record itself included).
TEST(ReadingRules, NestingOf127LevelsReadsAnd128Fails) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  ASSERT_TRUE(json::parse_tree(nested(127)).has_value());
  auto deep = json::parse_tree(nested(128));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");
}

// A tree parsed by a parser without a limit (a page's command arguments)
// meets the same allowance as text, with the same error, and a tree far
// deeper than the stack allows is refused rather than walked.
TEST(ReadingRules, ParsedTreeNestsAsDeepAsText) {
  struct Case {
    int levels;
    bool reads;
  };
  for (const Case c : {Case{127, true}, Case{128, false}, Case{30'000, false}}) {
    const auto tree =
        nlohmann::json::parse(std::string(c.levels, '[') + std::string(c.levels, ']'));
    auto value = json::read_tree<nlohmann::json>(tree);
    EXPECT_EQ(value.has_value(), c.reads) << c.levels;
    if (!value) {
      EXPECT_EQ(value.error().text(), "recursion limit exceeded") << c.levels;
    }
  }
}

TEST(ReadingRules, RepeatedKeyInParsedTreeKeepsTheLastValue) {
  auto tree = json::parse_tree(R"({"a":1,"a":2})");
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ((*tree)["a"], 2);
}

TEST(ReadingRules, TreeReaderErrorsHaveNoPosition) {
  auto tree = nlohmann::json::parse(kFile);
  tree["valid"] = true;
  auto file = File::from_value(tree);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().text(), "invalid type: boolean `true`, expected i32");

  auto too_long = File::from_value(nlohmann::json::parse(
      R"(["k","s","f",null,null,null,"c","e","a",null,1,null,null,[],7])"));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().text(), "invalid length 15, expected fewer elements in array");

  auto not_a_record = File::from_value(nlohmann::json("x"));
  ASSERT_FALSE(not_a_record.has_value());
  EXPECT_EQ(not_a_record.error().text(), "invalid type: string \"x\", expected struct File");
}

// The text reader matches keys as written and decodes only a key that
// matches no field name, and copies text without escapes straight from the
// source; the tree reader is handed everything decoded by another parser.
// Both must read the same record, or the text reader must fail with the error
// given (a key given twice, which a parsed tree keeps once). The file and the
// image host find their fields through the hashed key index, the MCP server
// through the plain list of fields. A clipboard entry's search text, mostly
// its value again, is copied from the value when written the same.
enum class Record { kFileRecord, kImageHost, kMcpServer, kClipboardItem };

struct AgreementCase {
  const char* name;
  Record record;
  std::string text;
  std::string error;  // empty: reads, as the tree reader reads it
};

void PrintTo(const AgreementCase& c, std::ostream* os) { *os << c.name; }

class TextAgreesWithTreeTest : public testing::TestWithParam<AgreementCase> {};

template <class R>
void expect_agreement(const AgreementCase& c) {
  auto from_text = json::read_text<R>(c.text);
  if (!c.error.empty()) {
    ASSERT_FALSE(from_text.has_value());
    EXPECT_EQ(from_text.error().text(), c.error);
    return;
  }
  ASSERT_TRUE(from_text.has_value()) << from_text.error().text();
  auto from_tree = json::read_tree<R>(nlohmann::json::parse(c.text));
  ASSERT_TRUE(from_tree.has_value()) << from_tree.error().text();
  EXPECT_EQ(*from_text, *from_tree);
}

TEST_P(TextAgreesWithTreeTest, ReadsTheSameRecord) {
  switch (GetParam().record) {
    case Record::kFileRecord: return expect_agreement<File>(GetParam());
    case Record::kImageHost: return expect_agreement<ImageHostConfig>(GetParam());
    case Record::kMcpServer: return expect_agreement<McpServerConfig>(GetParam());
    case Record::kClipboardItem: return expect_agreement<ClipboardItem>(GetParam());
  }
}

std::string host_with(const std::string& extra) { return R"({"id":"h","name":"H")" + extra + "}"; }

// A clipboard entry whose `value` and `search` are given as written.
std::string entry_with(const std::string& value, const std::string& search) {
  return R"({"id":"c","type":"text","value":)" + value + R"(,"search":)" + search +
         R"(,"group":"text","createTime":"2024-05-01T08:30:00Z"})";
}

// Text of `n` bytes as written, with escapes of every kind spread through it.
std::string escaped_text(std::size_t n) {
  const std::string pieces[] = {"a", "\\n", "\\\"", "\\\\", "\\u00e9", "\\ud83d\\ude00", "\\/", "\\t", "é"};
  std::string out;
  for (std::size_t i = 0; out.size() < n; ++i) {
    const std::string& piece = pieces[i % std::size(pieces)];
    out += out.size() + piece.size() <= n ? piece : std::string(n - out.size(), 'b');
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TextAgreesWithTreeTest,
    testing::Values(
        AgreementCase{"escaped_letter_in_key", Record::kFileRecord,
                      R"({"\u006bey":"k","superKey":"s","filename":"f","content":"c","\u0065nv":"e","abbr":"a"})", ""},
        AgreementCase{"escaped_last_letter", Record::kFileRecord,
                      R"({"key":"k","superKey":"s","filename":"f","content":"c","env":"e","abb\u0072":"a"})", ""},
        AgreementCase{"every_letter_escaped", Record::kFileRecord,
                      R"({"key":"k","superKey":"s","filename":"f","\u0063\u006f\u006e\u0074\u0065\u006e\u0074":"c",)"
                      R"("env":"e","abbr":"a"})",
                      ""},
        AgreementCase{"escaped_duplicate", Record::kFileRecord, with(R"(,"cont\u0065nt":"again")"),
                      "duplicate field `content` at line 1 column 119"},
        AgreementCase{"plain_after_escaped_duplicate", Record::kFileRecord,
                      R"({"\u006bey":"k","key":"k2","superKey":"s","filename":"f","content":"c","env":"e","abbr":"a"})",
                      "duplicate field `key` at line 1 column 21"},
        AgreementCase{"names_sharing_a_prefix", Record::kFileRecord,
                      with(R"(,"ke":1,"keys":2,"Key":3,"conten":4,"contents":5,"abbrev":6,"superKey2":7,"e":8)"), ""},
        AgreementCase{"escapes_that_name_nothing", Record::kFileRecord,
                      with(R"(,"con\"tent":1,"content\\":2,"\/content":3,"key\u0000":4,"\ud83d\ude00":5)"), ""},
        AgreementCase{"white_space_around_colons", Record::kFileRecord,
                      " {\"key\" :\"k\" ,\n\t\"superKey\"\r\n:  \"s\"\t,\"filename\": \"f\" , \"content\" : \"c\\n\" ,"
                      "\"env\"\n:\n\"e\"\n,\"abbr\":\"a\" } ",
                      ""},
        AgreementCase{"host_escaped_keys", Record::kImageHost, host_with(R"(,"\u0070ort":22,"pass\u0077ord":"p","secretAccessKe\u0079":"s")"),
                      ""},
        AgreementCase{"host_escaped_duplicate", Record::kImageHost, host_with(R"(,"localDir":"a","localD\u0069r":"b")"),
                      "duplicate field `localDir` at line 1 column 51"},
        AgreementCase{"host_names_sharing_a_prefix", Record::kImageHost,
                      host_with(R"(,"portx":1,"secretAccessKe":2,"secretAccessKeys":3,"accessKey2":4,"i":5,"hostt":6)"), ""},
        AgreementCase{"host_white_space_around_colons", Record::kImageHost,
                      "{ \"id\" : \"h\" , \"name\"\n:\n\"H\"\n, \"port\" :\t7 , \"bucket\" : \"b\\u00e9\" }", ""},
        AgreementCase{"mcp_escaped_keys", Record::kMcpServer,
                      R"({"\u0069d":"m","nam\u0065":"M","endpoint" : "npx -y \"x\"","enabled":true})", ""},
        AgreementCase{"mcp_escaped_duplicate", Record::kMcpServer, R"({"id":"m","name":"M","\u006eame":"N"})",
                      "duplicate field `name` at line 1 column 32"},
        AgreementCase{"mcp_names_sharing_a_prefix", Record::kMcpServer,
                      R"({"id":"m","name":"M","ids":1,"nam":2,"enabledx":3,"Enabled":4,"end\"point":5})", ""}));

INSTANTIATE_TEST_SUITE_P(
    Texts, TextAgreesWithTreeTest,
    testing::Values(
        AgreementCase{"empty_text", Record::kFileRecord, with(R"(,"hotkey":"")"), ""},
        AgreementCase{"short_with_escapes", Record::kFileRecord, with(R"(,"hotkey":"a\nb\"c\\")"), ""},
        AgreementCase{"escape_right_at_the_end", Record::kFileRecord, with(R"(,"hotkey":"\u00e9")"), ""},
        AgreementCase{"long_without_escapes", Record::kFileRecord, with(",\"hotkey\":\"" + std::string(300, 'x') + "é\""), ""},
        AgreementCase{"escaped_63_bytes", Record::kFileRecord, with(",\"hotkey\":\"" + escaped_text(63) + "\""), ""},
        AgreementCase{"escaped_64_bytes", Record::kFileRecord, with(",\"hotkey\":\"" + escaped_text(64) + "\""), ""},
        AgreementCase{"escaped_65_bytes", Record::kFileRecord, with(",\"hotkey\":\"" + escaped_text(65) + "\""), ""},
        AgreementCase{"escaped_5000_bytes", Record::kFileRecord, with(",\"hotkey\":\"" + escaped_text(5000) + "\"  "), ""},
        AgreementCase{"in_lists", Record::kFileRecord,
                      with(",\"voiceAlias\":[\"a\",\"\\u0062\", \"" + escaped_text(200) + "\" ,\"" + std::string(70, 'c') + "\"]"),
                      ""},
        AgreementCase{"host_texts", Record::kImageHost,
                      host_with(",\"token\":\"" + escaped_text(90) + "\",\"bucket\":\"b\",\"region\":\"r\\u00e9\",\"username\":null"),
                      ""},
        AgreementCase{"search_as_value", Record::kClipboardItem,
                      entry_with("\"" + escaped_text(300) + "\"", "\"" + escaped_text(300) + "\""), ""},
        AgreementCase{"short_search_as_value", Record::kClipboardItem, entry_with(R"("a\nb")", R"("a\nb")"), ""},
        AgreementCase{"search_escaped_where_value_is_not", Record::kClipboardItem,
                      entry_with(R"("ab")", R"("a\u0062")"), ""},
        AgreementCase{"value_escaped_where_search_is_not", Record::kClipboardItem,
                      entry_with(R"("a\u0062")", R"("ab")"), ""},
        AgreementCase{"search_as_the_note_between", Record::kClipboardItem,
                      entry_with("\"" + escaped_text(100) + "\",\"note\":\"" + escaped_text(99) + "x\"",
                                 "\"" + escaped_text(99) + "x\""),
                      ""},
        AgreementCase{"search_as_a_value_skipped_between", Record::kClipboardItem,
                      entry_with(R"("a\tb","extra":"b\tc")", R"("b\tc")"), ""},
        AgreementCase{"long_bad_escape", Record::kFileRecord, with(",\"hotkey\":\"" + std::string(100, 'x') + "\\q\""),
                      "invalid escape at line 1 column 217"}));

// Short texts are looked through for escapes in place, in blocks of 16
// bytes: an escape at any place of one, across a block's edge or at the
// end, is decoded.
TEST(ReadingRules, AnEscapeAnywhereInAShortTextIsDecoded) {
  for (std::size_t size = 2; size <= 40; ++size) {
    for (std::size_t at = 0; at + 2 <= size; ++at) {
      std::string written(size, 'x');
      written.replace(at, 2, "\\n");
      std::string decoded(size - 1, 'x');
      decoded[at] = '\n';
      auto file = json::read_text<File>(with(",\"hotkey\":\"" + written + "\""));
      ASSERT_TRUE(file.has_value()) << file.error().text();
      EXPECT_EQ(file->hotkey, decoded) << "size " << size << ", escape at " << at;
    }
  }
}

// A text the reader gives as its source wrote it, with nothing escaped in
// it, says so, and one it decoded does not, whatever came before it; a
// text whose bytes a writer could not copy as they are (a control
// character, bytes that are not UTF-8) never reads at all. The tree's
// reader never says so.
TEST(ReadingRules, ATextGivenAsWrittenIsToldFromOneDecoded) {
  struct Case {
    const char* what;
    std::string text;
    // Per element: whether it is given as written; none where the text
    // must not read.
    std::optional<std::vector<bool>> as_written;
  };
  const std::string long_plain(100, 'p');
  const Case cases[] = {
      {"plain, empty, past ASCII, a slash", R"(["plain", "", "é 漢 😀", "/"])",
       std::vector<bool>{true, true, true, true}},
      {"each escape after and before a plain one",
       R"(["a", "\n", "b", "\"", "c", "\\", "d", "\u0041", "e", "\/", ")" + long_plain + R"("])",
       std::vector<bool>{true, false, true, false, true, false, true, false, true, false, true}},
      {"an escape at the end of a long text", "[\"" + long_plain + "\\t\"]", std::vector<bool>{false}},
      {"a control character as it is", "[\"a\x01z\"]", std::nullopt},
      {"a tab as it is", "[\"a\tz\"]", std::nullopt},
      {"bytes that are not UTF-8", "[\"a\xC3z\"]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<bool> told;
    auto read = json::detail::read_text(c.text, [&](json::Reader& r) -> json::Result<void> {
      if (auto entered = r.enter_array("a list"); !entered) return entered;
      while (true) {
        auto next = r.next_element();
        if (!next) return std::unexpected(std::move(next.error()));
        if (!*next) return {};
        auto text = r.take_string("a string");
        if (!text) return std::unexpected(std::move(text.error()));
        told.push_back(r.last_string_as_written());
      }
    });
    ASSERT_EQ(read.has_value(), c.as_written.has_value()) << (read ? "" : read.error().text());
    if (c.as_written) {
      EXPECT_EQ(told, *c.as_written);
    }
  }
  bool tree_told = true;
  auto tree = json::detail::read_tree(nlohmann::json("plain"), [&](json::Reader& r) -> json::Result<void> {
    auto text = r.take_string("a string");
    if (!text) return std::unexpected(std::move(text.error()));
    tree_told = r.last_string_as_written();
    return {};
  });
  ASSERT_TRUE(tree.has_value());
  EXPECT_FALSE(tree_told);
}

TEST(ReadingRules, IntegerRangesByWidth) {
  struct Case {
    const char* text;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {"2147483647", ""},
      {"-2147483648", ""},
      {"2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {"1e2", "invalid type: floating point `100.0`, expected i32"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected i32"},
  };
  for (const Case& c : cases) {
    auto file = File::from_value(nlohmann::json::parse(with(std::string(",\"valid\":") + c.text)));
    if (c.error.empty()) {
      EXPECT_TRUE(file.has_value()) << c.text;
    } else {
      ASSERT_FALSE(file.has_value()) << c.text;
      EXPECT_EQ(file.error().text(), c.error) << c.text;
    }
    auto from_text = File::from_json(with(std::string(",\"valid\":") + c.text));
    EXPECT_EQ(from_text.has_value(), c.error.empty()) << c.text;
    if (!from_text) {
      EXPECT_EQ(from_text.error().message(), c.error) << c.text;
    }
  }
}

// How an error names the value it found: floating-point numbers in plain
// decimals within 1e-5 and 1e16 and in the exponent form beyond, strings with
// their escapes (a NUL as \0), alike from text and from a tree.
TEST(ReadingRules, FoundValuesAreDescribed) {
  struct Case {
    std::string value;  // the JSON text of the value found
    std::string found;
  };
  const Case cases[] = {
      {"20.0", "floating point `20.0`"},
      {"2e1", "floating point `20.0`"},
      {"-1.5", "floating point `-1.5`"},
      {"0.0", "floating point `0.0`"},
      {"0.00001", "floating point `0.00001`"},
      {"0.000001", "floating point `1e-6`"},
      {"1.5e-7", "floating point `1.5e-7`"},
      {"1e15", "floating point `1000000000000000.0`"},
      {"9999999999999998.0", "floating point `9999999999999998.0`"},
      {"1e16", "floating point `1e16`"},
      {"-1.25e300", "floating point `-1.25e300`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"\"20\"", "string \"20\""},
      {"\"a\\u0000b\\u0000\"", "string \"a\\0b\\0\""},
      {"\"\\t\\n\\r\\\"\\\\\"", "string \"\\t\\n\\r\\\"\\\\\""},
      {"\"\\u001b\\u007f\"", "string \"\\u{1b}\\u{7f}\""},
      {"\"café 日本 🙂\"", "string \"café 日本 🙂\""},
  };
  for (const Case& c : cases) {
    const std::string in_file = with(",\"valid\":" + c.value);
    const std::string error = "invalid type: " + c.found + ", expected i32";
    auto from_tree = File::from_value(nlohmann::json::parse(in_file));
    ASSERT_FALSE(from_tree.has_value()) << c.value;
    EXPECT_EQ(from_tree.error().text(), error) << c.value;
    auto from_text = File::from_json(in_file);
    ASSERT_FALSE(from_text.has_value()) << c.value;
    EXPECT_EQ(from_text.error().message(), error) << c.value;
  }
}

// A count reads the whole range of 64 bits and is named "usize" in errors,
// also when it is optional and given through the optional's codec.
struct Counted {
  std::uint64_t count = 0;
  std::optional<std::uint64_t> most;
};
constexpr auto kCountedSchema = json::schema<Counted>(
    "Counted", json::required<json::CountCodec>("count", &Counted::count),
    json::defaulted<json::OptionalCodec<std::uint64_t, json::CountCodec>>("most", &Counted::most));
json::Result<void> read_json(json::Reader& r, Counted& out) { return json::read_record(r, out, kCountedSchema); }

TEST(ReadingRules, CountsAreUsize) {
  auto full = json::read_text<Counted>(R"({"count":18446744073709551615,"most":0})");
  ASSERT_TRUE(full.has_value()) << full.error().text();
  EXPECT_EQ(full->count, 18446744073709551615ULL);
  EXPECT_EQ(full->most, std::optional<std::uint64_t>(0));
  auto none = json::read_tree<Counted>(nlohmann::json::parse(R"([7,null])"));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->most, std::nullopt);
  const std::pair<const char*, const char*> failures[] = {
      {R"({"count":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"count":20.0})", "invalid type: floating point `20.0`, expected usize"},
      {R"({"count":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected usize"},
      {R"({"count":"20"})", "invalid type: string \"20\", expected usize"},
      {R"({"count":1,"most":true})", "invalid type: boolean `true`, expected usize"},
  };
  for (const auto& [text, error] : failures) {
    auto read = json::read_tree<Counted>(nlohmann::json::parse(text));
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().text(), error);
  }
}

// Decimals of more than 19 significant digits, which the parser's own number
// reading gave as 0. Each reads as the nearest double: alone, inside a value
// passed on unchanged, and where an error names it.
TEST(ReadingRules, LongDecimalsReadAsTheNearestDouble) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"0.12345678901234567890", 0.12345678901234567890},
      {"1234567890123456789.5", 1234567890123456789.5},
      {"12345678901234567890e0", 12345678901234567890e0},
      {"-0.0000000000000000000012345678901234567890123", -0.0000000000000000000012345678901234567890123},
      {"3.14159265358979323846264338327950288", 3.14159265358979323846264338327950288},
      {"0.30000000000000004", 0.30000000000000004},
      {"-0.0", -0.0},
  };
  for (const Case& c : cases) {
    auto alone = json::read_text<double>(c.text);
    ASSERT_TRUE(alone.has_value()) << c.text;
    EXPECT_EQ(*alone, c.value) << c.text;
    EXPECT_EQ(std::signbit(*alone), std::signbit(c.value)) << c.text;

    auto passed_on = json::parse_tree(std::string("{\"v\":[") + c.text + "]}");
    ASSERT_TRUE(passed_on.has_value()) << c.text;
    EXPECT_EQ(passed_on->at("v").at(0).get<double>(), c.value) << c.text;

    const std::string in_file = with(std::string(",\"valid\":") + c.text);
    auto from_text = File::from_json(in_file);
    auto from_tree = File::from_value(nlohmann::json::parse(in_file));
    ASSERT_FALSE(from_text.has_value()) << c.text;
    ASSERT_FALSE(from_tree.has_value()) << c.text;
    EXPECT_EQ(from_text.error().message(), from_tree.error().message()) << c.text;
  }
}

}  // namespace
}  // namespace tvl_models
