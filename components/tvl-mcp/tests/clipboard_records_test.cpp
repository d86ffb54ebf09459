// The clipboard tools' records: what each group of entry gives of its
// value, the time stamps, and the search over a real store.

#include "tvl_mcp/clipboard_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "temp_store.h"

namespace tvl_mcp {
namespace {

using nlohmann::json;
using tvl_models::ClipboardGroup;
using tvl_models::ClipboardItem;
using tvl_models::ClipboardItemType;

using namespace std::chrono_literals;
const tvl_models::TimePoint kSecond =
    std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + 9h + 5min + 7s;

ClipboardItem item(ClipboardItemType type, std::string value) {
  ClipboardItem out = ClipboardItem::make("clip_1", type, std::move(value));
  out.create_time = kSecond;
  return out;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ClipboardRecords, TextIsCutAtTwoThousandCharacters) {
  const struct {
    std::string value;
    std::string kept;
    bool truncated;
  } cases[] = {
      {repeated("a", 2000), repeated("a", 2000), false},
      {repeated("a", 2001), repeated("a", 2000), true},
      // CJK: 2,001 characters of 3 bytes each, cut between characters.
      {repeated("字", 2001), repeated("字", 2000), true},
      {repeated("字", 1999) + "😀", repeated("字", 1999) + "😀", false},
      {repeated("é", 1999) + "😀x", repeated("é", 1999) + "😀", true},
      {"", "", false},
  };
  for (const auto& c : cases) {
    const json record = clipboard_item_record(item(ClipboardItemType::kText, c.value));
    EXPECT_EQ(record["value"].get<std::string>(), c.kept) << c.value.size();
    EXPECT_EQ(record["truncated"], c.truncated) << c.value.size();
  }
  // The group decides, not the type: html in the text group is cut alike.
  const json html = clipboard_item_record(item(ClipboardItemType::kHtml, repeated("<b>", 1000)));
  EXPECT_EQ(html["value"].get<std::string>().size(), 2000u);
  EXPECT_EQ(html["type"], "html");
}

TEST(ClipboardRecords, EachGroupsKeysInOrder) {
  ClipboardItem text = item(ClipboardItemType::kText, "hi");
  text.note = "keep";
  text.favorite = true;
  text.search = "not written";
  text.subtype = tvl_models::ClipboardSubtype::kUrl;
  ClipboardItem image = item(ClipboardItemType::kImage, "iVBORw0KGgo=");
  image.width = 1440;
  image.height = 900;
  image.x = 3;
  image.path = "/tmp/shot.png";
  ClipboardItem sizeless = item(ClipboardItemType::kImage, "iVBORw0KGgo=");
  ClipboardItem files = item(ClipboardItemType::kFiles, "/home/u/" + repeated("a", 5000));
  const std::string time = R"("createTime":"2025-03-01T09:05:07+00:00")";
  EXPECT_EQ(
      clipboard_item_record(text).dump(),
      "{" + time +
          R"(,"favorite":true,"group":"text","id":"clip_1","note":"keep","truncated":false,"type":"text","value":"hi"})");
  EXPECT_EQ(
      clipboard_item_record(image).dump(),
      "{" + time +
          R"(,"favorite":false,"group":"image","height":900,"id":"clip_1","note":null,"type":"image","valueOmitted":true,"width":1440})");
  EXPECT_EQ(
      clipboard_item_record(sizeless).dump(),
      "{" + time +
          R"(,"favorite":false,"group":"image","height":null,"id":"clip_1","note":null,"type":"image","valueOmitted":true,"width":null})");
  EXPECT_EQ(
      clipboard_item_record(files).dump(),
      "{" + time +
          R"(,"favorite":false,"group":"files","id":"clip_1","note":null,"type":"files","value":")" +
          files.value + R"("})");
}

TEST(ClipboardRecords, CreationTimeInRfc3339) {
  const struct {
    tvl_models::TimePoint time;
    const char* text;
  } cases[] = {
      {kSecond, "2025-03-01T09:05:07+00:00"},
      {kSecond + 500ms, "2025-03-01T09:05:07.500+00:00"},
      {kSecond + 250us, "2025-03-01T09:05:07.000250+00:00"},
      {kSecond + 1ms + 1ns, "2025-03-01T09:05:07.001000001+00:00"},
  };
  for (const auto& c : cases) {
    ClipboardItem entry = item(ClipboardItemType::kText, "x");
    entry.create_time = c.time;
    EXPECT_EQ(clipboard_item_record(entry)["createTime"], c.text);
  }
}

class ClipboardSearch : public testing::TempStore {
 protected:
  void add(int i, std::string text) {
    ClipboardItem entry =
        ClipboardItem::make("clip_" + std::to_string(i), ClipboardItemType::kText, std::move(text));
    entry.create_time = kSecond + std::chrono::seconds(i);
    ASSERT_TRUE(db_->insert_clipboard_item(entry).has_value());
  }
};

TEST_F(ClipboardSearch, TrimmedQueryLimitAndOrder) {
  for (int i = 0; i < 30; ++i) add(i, "report " + std::to_string(i));
  add(30, "other");
  const struct {
    const char* query;
    std::optional<std::uint64_t> limit;
    std::size_t count;
  } cases[] = {
      {"report", std::nullopt, 20},
      {" \t report\u3000\n", 5, 5},
      {"report", 0, 30},  // 0 is no limit
      {"report", 18446744073709551615ULL, 30},
      {"missing", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto reply = run_clipboard_search(*db_, {c.query, c.limit});
    ASSERT_TRUE(reply.has_value()) << c.query << ": " << reply.error().text();
    EXPECT_EQ((*reply)["count"], c.count) << c.query;
    EXPECT_EQ((*reply)["items"].size(), c.count) << c.query;
  }
  auto newest = run_clipboard_search(*db_, {"report", 2});
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(
      newest->dump(),
      R"({"count":2,"items":[{"createTime":"2025-03-01T09:05:36+00:00","favorite":false,"group":"text","id":"clip_29","note":null,"truncated":false,"type":"text","value":"report 29"},)"
      R"({"createTime":"2025-03-01T09:05:35+00:00","favorite":false,"group":"text","id":"clip_28","note":null,"truncated":false,"type":"text","value":"report 28"}]})");
}

TEST_F(ClipboardSearch, BlankQueryIsRefused) {
  add(1, "   ");
  for (const char* query : {"", "   ", "\u00a0\u2028\t"}) {
    auto reply = run_clipboard_search(*db_, {query, std::nullopt});
    ASSERT_FALSE(reply.has_value()) << query;
    EXPECT_EQ(reply.error().text(), "query must not be empty");
    EXPECT_EQ(reply.error().kind, ToolError::Kind::kFailed);
  }
}

}  // namespace
}  // namespace tvl_mcp
