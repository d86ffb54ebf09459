// The clipboard history records: the entry read from its stored bytes (keys
// left out against null, enumerations, array form, time stamps), the content
// hash and a new entry, and the history settings with their defaults.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "tvl_models/clipboard_config.h"
#include "tvl_models/clipboard_item.h"

namespace tvl_models {
namespace {
// A namespace of its own keeps the directive out of the files the test build
// compiles after this one.
namespace clipboard_records_tests {

using namespace std::chrono;

// The six required keys; `createTime` at 08:30 at offset +02:00.
constexpr const char* kMinimal =
    R"({"id":"c1","type":"text","value":"hi","search":"hi","group":"text","createTime":"2024-05-01T08:30:00+02:00"})";

std::string with(const std::string& extra) {
  std::string text = kMinimal;
  text.insert(text.size() - 1, extra);
  return text;
}

const TimePoint kSixThirty = sys_days{year{2024} / 5 / 1} + hours{6} + minutes{30};

TEST(ClipboardItem, MinimalEntryReadsWithDefaultsAndWritesOnlyTheFixedKeys) {
  auto item = ClipboardItem::from_json(kMinimal);
  ASSERT_TRUE(item.has_value()) << item.error().text();
  EXPECT_FALSE(item->favorite);
  EXPECT_EQ(item->hash, "");
  EXPECT_EQ(item->create_time, kSixThirty);
  EXPECT_EQ(item->subtype, std::nullopt);
  EXPECT_EQ(item->note, std::nullopt);
  EXPECT_EQ(item->serialize(),
            R"({"id":"c1","type":"text","value":"hi","search":"hi","group":"text","favorite":false,)"
            R"("createTime":"2024-05-01T06:30:00Z","hash":""})");
}

TEST(ClipboardItem, EveryOptionalKeyIsWrittenOnlyWhenSet) {
  ClipboardItem item;
  item.id = "clip_1";
  item.type = ClipboardItemType::kImage;
  item.value = "/tmp/x.png";
  item.search = "shot";
  item.group = ClipboardGroup::kImage;
  item.favorite = true;
  item.create_time = kSixThirty;
  item.hash = "h";
  item.subtype = ClipboardSubtype::kPath;
  item.width = 4294967295u;
  item.height = 2;
  item.x = -5;
  item.y = 7;
  item.note = "n";
  item.path = "/tmp/x.png";
  const std::string text = item.serialize();
  EXPECT_EQ(text,
            R"({"id":"clip_1","type":"image","value":"/tmp/x.png","search":"shot","group":"image",)"
            R"("favorite":true,"createTime":"2024-05-01T06:30:00Z","hash":"h","subtype":"path",)"
            R"("width":4294967295,"height":2,"x":-5,"y":7,"note":"n","path":"/tmp/x.png"})");
  EXPECT_EQ(ClipboardItem::from_json(text), item);
  EXPECT_EQ(ClipboardItem::from_value(item.to_value()), item);
  EXPECT_EQ(item.to_value(), nlohmann::json::parse(text));
}

struct ItemCase {
  const char* name;
  std::string text;
  std::string error;  // empty: reads
};

void PrintTo(const ItemCase& c, std::ostream* os) { *os << c.name; }

class ClipboardItemReadTest : public testing::TestWithParam<ItemCase> {};

TEST_P(ClipboardItemReadTest, ReadsOrFails) {
  auto item = ClipboardItem::from_json(GetParam().text);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(item.has_value()) << item.error().text();
  } else {
    ASSERT_FALSE(item.has_value());
    EXPECT_EQ(item.error().text(), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stored, ClipboardItemReadTest,
    testing::Values(
        ItemCase{"null_optionals_read_as_none",
                 with(R"(,"subtype":null,"width":null,"height":null,"x":null,"y":null,"note":null,"path":null)"), ""},
        ItemCase{"hash_null_fails", with(R"(,"hash":null)"),
                 "invalid type: null, expected a string at line 1 column 119"},
        ItemCase{"favorite_null_fails", with(R"(,"favorite":null)"),
                 "invalid type: null, expected a boolean at line 1 column 123"},
        ItemCase{"empty_object_names_id", "{}", "missing field `id` at line 1 column 2"},
        ItemCase{"missing_create_time", R"({"id":"c","type":"text","value":"v","search":"s","group":"text"})",
                 "missing field `createTime` at line 1 column 64"},
        ItemCase{"type_in_capitals", R"({"type":"Text"})",
                 "unknown variant `Text`, expected one of `text`, `html`, `rtf`, `image`, `files` at line 1 column 14"},
        ItemCase{"group_html_is_a_type_not_a_group",
                 R"({"id":"c","type":"html","value":"v","search":"s","group":"html","createTime":"2024-05-01T08:30:00Z"})",
                 "unknown variant `html`, expected one of `text`, `image`, `files` at line 1 column 63"},
        ItemCase{"files_in_files",
                 R"({"id":"c","type":"files","value":"v","search":"s","group":"files","createTime":"2024-05-01T08:30:00Z"})", ""},
        ItemCase{"group_as_object_with_null",
                 R"({"id":"c","type":"image","value":"v","search":"s","group":{"image":null},"createTime":"2024-05-01T08:30:00Z"})", ""},
        ItemCase{"group_as_object_with_two_keys",
                 R"({"id":"c","type":"image","value":"v","search":"s","group":{"image":null,"text":null},"createTime":"2024-05-01T08:30:00Z"})",
                 "invalid value: map, expected map with a single key at line 1 column 79"},
        ItemCase{"subtype_unknown", with(R"(,"subtype":"phone")"),
                 "unknown variant `phone`, expected one of `url`, `email`, `color`, `path` at line 1 column 125"},
        ItemCase{"width_minus_one_fails", with(R"(,"width":-1)"),
                 "invalid value: integer `-1`, expected u32 at line 1 column 118"},
        ItemCase{"x_minus_one_reads", with(R"(,"x":-1)"), ""},
        ItemCase{"height_fraction_fails", with(R"(,"height":2.0)"),
                 "invalid type: floating point `2.0`, expected u32 at line 1 column 120"},
        ItemCase{"create_time_number", R"({"createTime":1714545000})",
                 "invalid type: integer `1714545000`, expected a date-time string at line 1 column 24"},
        ItemCase{"create_time_without_offset", R"({"createTime":"2024-05-01T08:30:00"})",
                 "invalid value: string \"2024-05-01T08:30:00\", expected an RFC 3339 date-time at line 1 column 35"},
        ItemCase{"create_time_not_a_date", R"({"createTime":"yesterday"})",
                 "invalid value: string \"yesterday\", expected an RFC 3339 date-time at line 1 column 25"},
        ItemCase{"create_time_beyond_nanosecond_range", R"({"createTime":"9999-12-31T23:59:59Z"})",
                 "invalid value: string \"9999-12-31T23:59:59Z\", expected a date-time in the years 1678 to 2261 at line 1 column 36"},
        ItemCase{"create_time_with_space",
                 R"({"id":"c","type":"rtf","value":"v","search":"s","group":"text","createTime":"2024-05-01 08:30:00Z"})", ""},
        ItemCase{"invalid_utf8_in_a_string", with(",\"note\":\"caf\xC3\"") ,
                 "invalid unicode code point at line 1 column 121"},
        ItemCase{"invalid_utf8_in_a_skipped_value", with(",\"extra\":[\"\xFF\"]"),
                 "invalid unicode code point at line 1 column 119"},
        ItemCase{"duplicate_hash", with(R"(,"hash":"a","hash":"b")"),
                 "duplicate field `hash` at line 1 column 125"},
        ItemCase{"unknown_key_skipped", with(R"(,"Favorite":{"deep":[1,null]})"), ""},
        ItemCase{"array_of_fifteen",
                 R"(["c","text","v","s","text",false,"2024-05-01T08:30:00Z","",null,null,null,null,null,null,null])", ""},
        ItemCase{"array_of_fourteen",
                 R"(["c","text","v","s","text",false,"2024-05-01T08:30:00Z","",null,null,null,null,null,null])",
                 "invalid length 14, expected struct ClipboardItem with 15 elements at line 1 column 89"},
        ItemCase{"array_ending_at_favorite",
                 R"(["c","text","v","s","text"])",
                 "invalid length 6, expected struct ClipboardItem with 15 elements at line 1 column 27"},
        ItemCase{"array_of_sixteen",
                 R"(["c","text","v","s","text",false,"2024-05-01T08:30:00Z","",null,null,null,null,null,null,null,1])",
                 "trailing characters at line 1 column 95"},
        ItemCase{"a_string", R"("c")", "invalid type: string \"c\", expected struct ClipboardItem at line 1 column 3"}));

TEST(ClipboardItem, InvalidUtf8FailsTheEntryWhereverItStands) {
  for (const std::string& text : {with(",\"note\":\"\xED\xA0\x80\""),      // an encoded surrogate
                                  with(",\"note\":\"\xC0\xAF\""),          // an overlong form
                                  std::string(kMinimal).replace(12, 4, "t\xE9xt")}) {
    auto item = ClipboardItem::from_json(text);
    ASSERT_FALSE(item.has_value());
    EXPECT_EQ(item.error().kind(), json::JsonError::Kind::kSyntax) << item.error().text();
  }
}

struct TimeCase {
  nanoseconds fraction;
  const char* written;
};

TEST(ClipboardItem, CreateTimeKeepsTheFewestFractionDigitsAndReadsBack) {
  const TimePoint second = sys_days{year{2025} / 3 / 1} + hours{8} + minutes{15} + seconds{30};
  const TimeCase cases[] = {
      {nanoseconds{0}, "2025-03-01T08:15:30Z"},
      {milliseconds{500}, "2025-03-01T08:15:30.500Z"},
      {milliseconds{120}, "2025-03-01T08:15:30.120Z"},
      {microseconds{123456}, "2025-03-01T08:15:30.123456Z"},
      {microseconds{1}, "2025-03-01T08:15:30.000001Z"},
      {nanoseconds{1}, "2025-03-01T08:15:30.000000001Z"},
      {nanoseconds{123456789}, "2025-03-01T08:15:30.123456789Z"},
  };
  for (const TimeCase& c : cases) {
    ClipboardItem item = ClipboardItem::make("c", ClipboardItemType::kText, "x");
    item.create_time = second + c.fraction;
    const auto written = nlohmann::json::parse(item.serialize());
    EXPECT_EQ(written["createTime"], c.written);
    auto back = ClipboardItem::from_json(item.serialize());
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(back->create_time, item.create_time) << c.written;
  }
}

TEST(ClipboardItem, CreateTimeWithAnOffsetIsKeptInUtc) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024-05-01T10:00:00+02:00", "2024-05-01T08:00:00Z"},
      {"2024-04-30T23:30:00.25-08:30", "2024-05-01T08:00:00.250Z"},
      {"2024-05-01 08:00:00z", "2024-05-01T08:00:00Z"},
  };
  for (const auto& [stored, written] : cases) {
    std::string text = kMinimal;
    text.replace(text.find("2024-05-01T08:30:00+02:00"), 25, stored);
    auto item = ClipboardItem::from_json(text);
    ASSERT_TRUE(item.has_value()) << stored << ": " << item.error().text();
    EXPECT_EQ(nlohmann::json::parse(item->serialize())["createTime"], written);
  }
}

TEST(ClipboardItem, CreateTimeOutsideTheNanosecondRangeIsRefused) {
  // Years 1678 to 2261 in UTC, so that every instant read is read again from
  // the text it is written as.
  const std::pair<const char*, bool> cases[] = {
      {"1678-01-01T00:00:00Z", true},
      {"2261-12-31T23:59:59.999999999Z", true},
      {"1678-01-01T00:30:00+01:00", false},   // 1677 in UTC
      {"2261-12-31T23:30:00-01:00", false},   // 2262 in UTC
      {"1677-12-31T23:00:00-02:00", false},   // 1678 in UTC, but beyond reach as written
      {"0001-01-01T00:00:00Z", false},
      {"2262-04-11T23:47:16.854775808Z", false},
  };
  for (const auto& [stored, reads] : cases) {
    std::string text = kMinimal;
    text.replace(text.find("2024-05-01T08:30:00+02:00"), 25, stored);
    auto item = ClipboardItem::from_json(text);
    EXPECT_EQ(item.has_value(), reads) << stored;
    if (item) {
      EXPECT_EQ(ClipboardItem::from_json(item->serialize()), item);
    } else {
      EXPECT_EQ(item.error().kind(), json::JsonError::Kind::kInvalidValue);
    }
  }
}

TEST(ClipboardItem, TreeReaderNamesItsExpectations) {
  auto item = nlohmann::json::parse(kMinimal);
  item["group"] = 3;
  EXPECT_EQ(ClipboardItem::from_value(item).error().text(), "invalid type: integer `3`, expected string or map");
  auto array = nlohmann::json::parse(
      R"(["c","text","v","s","text",false,"2024-05-01T08:30:00Z","",null,null,null,null,null,null,null,1])");
  EXPECT_EQ(ClipboardItem::from_value(array).error().text(),
            "invalid length 16, expected fewer elements in array");
  EXPECT_EQ(ClipboardItem::from_value(nlohmann::json::object()).error().text(), "missing field `id`");
}

// The head of a stored entry: its id and hash, the content skipped; text
// that is not a well-formed object is still refused.
TEST(ClipboardItemHead, ReadsTheIdAndHashOfAStoredEntry) {
  auto entry = ClipboardItem::make("e1", ClipboardItemType::kText, std::string(5000, 'x') + "\"\u00e9");
  entry.note = "a note";
  const auto head = ClipboardItemHead::from_json(entry.serialize());
  ASSERT_TRUE(head.has_value()) << head.error().text();
  EXPECT_EQ(head->id, "e1");
  EXPECT_EQ(head->hash, entry.hash);
  EXPECT_EQ(ClipboardItemHead::from_json(R"({"id":"old"})")->hash, "");

  for (const char* bad : {R"({"hash":"ab"})", R"({"id":"e","value":"cut)", R"(["e","text","v"])",
                          "{\"id\":\"e\",\"value\":\"\xff\"}"}) {
    EXPECT_FALSE(ClipboardItemHead::from_json(bad).has_value()) << bad;
  }
}

TEST(ClipboardHash, FirstEightDigestBytesInLowerCaseHex) {
  EXPECT_EQ(clipboard::compute_hash("abc"), "ba7816bf8f01cfea");
  EXPECT_EQ(clipboard::compute_hash(""), "e3b0c44298fc1c14");
  // Bytes exactly as given: no trimming, no line-end or case folding.
  EXPECT_NE(clipboard::compute_hash("abc\n"), clipboard::compute_hash("abc"));
  EXPECT_NE(clipboard::compute_hash("ABC"), clipboard::compute_hash("abc"));
  EXPECT_EQ(clipboard::compute_hash(std::string("a\0b", 3)).size(), 16u);
  EXPECT_NE(clipboard::compute_hash(std::string("a\0b", 3)), clipboard::compute_hash("a"));
}

TEST(ClipboardItem, NewEntryDerivesGroupSearchAndHash) {
  const struct {
    ClipboardItemType type;
    ClipboardGroup group;
  } cases[] = {{ClipboardItemType::kText, ClipboardGroup::kText},
               {ClipboardItemType::kHtml, ClipboardGroup::kText},
               {ClipboardItemType::kRtf, ClipboardGroup::kText},
               {ClipboardItemType::kImage, ClipboardGroup::kImage},
               {ClipboardItemType::kFiles, ClipboardGroup::kFiles}};
  const auto before = system_clock::now();
  for (const auto& c : cases) {
    const ClipboardItem item = ClipboardItem::make("clip_1", c.type, "/tmp/x.png");
    EXPECT_EQ(item.group, c.group) << to_string(c.type);
    EXPECT_EQ(item.type, c.type);
    EXPECT_EQ(item.value, "/tmp/x.png");
    EXPECT_EQ(item.search, "/tmp/x.png");
    EXPECT_FALSE(item.favorite);
    // The hash is over the content alone, whatever the type.
    EXPECT_EQ(item.hash, clipboard::compute_hash("/tmp/x.png"));
    EXPECT_GE(item.create_time, before);
    EXPECT_EQ(item.subtype, std::nullopt);
    EXPECT_EQ(item.path, std::nullopt);
    EXPECT_EQ(ClipboardItem::from_json(item.serialize()), item);
  }
}

TEST(ClipboardConfig, AbsentKeysTakeTheDefaults) {
  const ClipboardConfig defaults;
  EXPECT_EQ(defaults.auto_paste, "single");
  EXPECT_EQ(defaults.position, "cursor");
  EXPECT_EQ(defaults.max_count, 500u);
  EXPECT_EQ(defaults.duration, 30u);
  EXPECT_EQ(defaults.max_size, 50u);
  EXPECT_EQ(ClipboardConfig::from_json("{}"), defaults);
  EXPECT_EQ(ClipboardConfig::from_json("[]"), defaults);
  EXPECT_EQ(defaults.serialize(),
            R"({"enabled":true,"autoPaste":"single","copyPlain":false,"pastePlain":false,"autoSort":true,)"
            R"("maxCount":500,"duration":30,"position":"cursor","maxSize":50,"pasteThenReturnFocus":false,)"
            R"("preserveClipboardOnSelect":true,"alwaysOnTop":true})");

  auto only_count = ClipboardConfig::from_json(R"({"maxCount":0})");
  ASSERT_TRUE(only_count.has_value());
  ClipboardConfig expected;
  expected.max_count = 0;
  EXPECT_EQ(*only_count, expected);

  // A key in other letter case is an unknown key, skipped with its value.
  EXPECT_EQ(ClipboardConfig::from_json(R"({"MaxCount":7})"), defaults);

  auto three = ClipboardConfig::from_json(R"([false,"double",true])");
  ASSERT_TRUE(three.has_value());
  expected = ClipboardConfig{};
  expected.enabled = false;
  expected.auto_paste = "double";
  expected.copy_plain = true;
  EXPECT_EQ(*three, expected);
  EXPECT_EQ(ClipboardConfig::from_value(nlohmann::json::parse("[true]")), defaults);
  EXPECT_EQ(ClipboardConfig::from_value(defaults.to_value()), defaults);
}

TEST(ClipboardConfig, BadValuesFailTheWholeRecord) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"maxCount":null})", "invalid type: null, expected u32 at line 1 column 16"},
      {R"({"maxCount":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {R"({"duration":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {R"({"enabled":1})", "invalid type: integer `1`, expected a boolean at line 1 column 12"},
      {R"({"position":"center","position":"cursor"})", "duplicate field `position` at line 1 column 31"},
      {R"([true,"single",false,false,true,500,30,"cursor",50,false,true,true,true])",
       "trailing characters at line 1 column 68"},
      {"\"config\"", "invalid type: string \"config\", expected struct ClipboardConfig at line 1 column 8"},
  };
  for (const auto& [text, error] : cases) {
    auto config = ClipboardConfig::from_json(text);
    ASSERT_FALSE(config.has_value()) << text;
    EXPECT_EQ(config.error().text(), error);
  }
  EXPECT_EQ(ClipboardConfig::from_value(nlohmann::json::parse(
                                             "[true,\"s\",false,false,true,1,2,\"c\",3,false,true,true,true]"))
                .error()
                .text(),
            "invalid length 13, expected fewer elements in array");
}

}  // namespace clipboard_records_tests
}  // namespace
}  // namespace tvl_models
