#include "tvl_db/clipboard_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "tvl_db/database.h"
#include "tvl_models/clipboard_item.h"
#include "tvl_testing/resident_pages.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_db {
namespace {

using tvl_models::ClipboardItem;
using tvl_models::TimePoint;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TimePoint index_time(int seconds) {
  return TimePoint(std::chrono::seconds(1'700'000'000 + seconds));
}

TEST(Tokenize, WordsLettersAndLetterPairs) {
  const struct {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"Hello, World_42!", {"hello", "world", "42"}},
      {"你好世界", {"你", "好", "世", "界", "你好", "好世", "世界"}},
      {"naïve", {"na", "ï", "ve"}},
      {"ABC中文def", {"abc", "中", "文", "中文", "def"}},
      {"café", {"caf", "é"}},
      {"ÄRGER", {"ä", "rger"}},  // upper case outside ASCII is lower-cased too
      {"a-b a", {"a", "b"}},
      {"x\xff"
       "y",
       {"x", "y"}},          // a byte that is not UTF-8 only separates
      {"\xe2\x80\xa6", {}},  // a lone ellipsis
      {"  \t!!", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sorted(tokenize(c.text)), sorted(c.tokens)) << c.text;
  }
}

class ClipboardIndexTest : public testing::Test {
 protected:
  void add(const std::string& id, const std::string& text, int time,
           std::optional<std::string> note = std::nullopt, const std::string& group = "text",
           bool favorite = false) {
    ASSERT_TRUE(index_.upsert(id, text, note, group, favorite, index_time(time)).has_value());
  }
  std::vector<std::string> find(const std::string& query, std::size_t limit = 100) {
    auto ids = index_.search(query, limit);
    EXPECT_TRUE(ids.has_value());
    return ids ? *ids : std::vector<std::string>{};
  }
  std::vector<std::string> all() { return index_.get_sorted_ids(0, 0, std::nullopt, false); }

  ClipboardIndex index_;
};

// A read only counts while the index is ready throughout: one that a
// withdrawal overtakes, even with the index still whole, is to be dropped,
// and none is made while the index stays withdrawn, until it is built anew.
TEST_F(ClipboardIndexTest, AReadOvertakenByAWithdrawalDoesNotCount) {
  EXPECT_FALSE(index_.read_while_ready([](const ClipboardIndex&) { ADD_FAILURE() << "read while not ready"; }));
  index_.rebuild_from({{"a", "alpha", std::nullopt, "text", false, index_time(1)}});
  ASSERT_TRUE(index_.is_ready());
  std::vector<std::string> seen;
  EXPECT_TRUE(index_.read_while_ready([&](const ClipboardIndex& index) { seen = *index.search("alpha", 10); }));
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
  EXPECT_FALSE(index_.read_while_ready([&](const ClipboardIndex& index) {
    seen = *index.search("alpha", 10);
    index_.withdraw();
  }));
  EXPECT_FALSE(index_.is_ready());
  int reads = 0;
  EXPECT_FALSE(index_.read_while_ready([&](const ClipboardIndex&) { ++reads; }));
  EXPECT_EQ(reads, 0);
  // Changes made meanwhile are kept, as ever; the next build makes it ready.
  add("b", "beta", 2);
  index_.rebuild_from({{"c", "gamma", std::nullopt, "text", false, index_time(3)}});
  EXPECT_TRUE(index_.read_while_ready([&](const ClipboardIndex& index) { seen = *index.search("gamma", 10); }));
  EXPECT_EQ(seen, std::vector<std::string>{"c"});
}

TEST_F(ClipboardIndexTest, EveryQueryWordMustBePartOfSomeWord) {
  add("m", "Meeting notes", 1, "Q3");
  add("other", "lunch with Ann", 2);
  const struct {
    const char* query;
    std::vector<std::string> ids;
  } cases[] = {
      {"meet", {"m"}},       {"MEET q3", {"m"}}, {"meet q4", {}}, {"eting", {"m"}},
      {"n", {"other", "m"}}, {"", {}},           {"!!!", {}},     {"notes lunch", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.query), c.ids) << c.query;
}

// Counting a query sees every match, past any cap a search page has, and
// applies the page filters.
TEST_F(ClipboardIndexTest, CountsEveryMatchWithTheFilters) {
  for (int i = 0; i < 1200; ++i) {
    add("t" + std::to_string(i), "report " + std::to_string(i), i, std::nullopt,
        i % 3 == 0 ? "files" : "text", i % 2 == 0);
  }
  add("other", "lunch", 5000);
  const struct {
    const char* query;
    std::optional<std::string> group;
    bool favorites_only;
    std::size_t count;
  } cases[] = {
      {"report", std::nullopt, false, 1200},    {"report", "files", false, 400},
      {"report", std::nullopt, true, 600},      {"report", "files", true, 200},
      {"lunch report", std::nullopt, false, 0}, {"", std::nullopt, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index_.count_matches(c.query, c.group, c.favorites_only).value(), c.count)
        << c.query << " " << c.group.value_or("-") << " " << c.favorites_only;
  }
}

TEST_F(ClipboardIndexTest, UpsertReplacesTheWholeDocument) {
  add("m", "Meeting notes", 1, "Q3");
  add("m", "Lunch", 1);
  EXPECT_EQ(find("meet"), std::vector<std::string>{});
  EXPECT_EQ(find("q3"), std::vector<std::string>{});
  EXPECT_EQ(find("lunch"), std::vector<std::string>{"m"});
  EXPECT_EQ(all(), std::vector<std::string>{"m"});
  EXPECT_EQ(index_.get_count(std::nullopt, false), 1u);
}

TEST_F(ClipboardIndexTest, OrderedIdsWithFiltersOffsetAndLimit) {
  // Newest first: f5 f4 i3 f2 f1 t0; favourites: f5 f4 f2 f1.
  add("t0", "", 0, std::nullopt, "text", true);
  add("f1", "", 1, std::nullopt, "files", true);
  add("f2", "", 2, std::nullopt, "files", true);
  add("i3", "", 3, std::nullopt, "image", true);
  add("f4", "", 4, std::nullopt, "files", true);
  add("f5", "", 5, std::nullopt, "files", true);
  add("f6", "", 6, std::nullopt, "files", false);
  const struct {
    std::size_t limit, offset;
    std::optional<std::string> group;
    bool favorites_only;
    std::vector<std::string> ids;
  } cases[] = {
      {0, 0, "files", true, {"f5", "f4", "f2", "f1"}},
      {0, 2, "files", true, {"f2", "f1"}},
      {1, 1, "files", true, {"f4"}},
      {0, 4, "files", true, {}},
      {2, 0, std::nullopt, false, {"f6", "f5"}},
      {0, 0, "image", false, {"i3"}},
      {0, 6, std::nullopt, false, {"t0"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index_.get_sorted_ids(c.limit, c.offset, c.group, c.favorites_only), c.ids)
        << c.limit << " " << c.offset << " " << c.group.value_or("-");
  }
  EXPECT_EQ(index_.get_count("files", true), 4u);
  EXPECT_EQ(index_.get_count(std::nullopt, false), 7u);
}

TEST_F(ClipboardIndexTest, EqualTimesKeepTheOrderOfLastUpsert) {
  add("A", "a", 7);
  add("B", "b", 7);
  add("C", "c", 7);
  EXPECT_EQ(all(), (std::vector<std::string>{"A", "B", "C"}));
  add("B", "b again", 7);
  EXPECT_EQ(all(), (std::vector<std::string>{"A", "C", "B"}));
}

TEST_F(ClipboardIndexTest, RemoveKeepsTheOrderAndDropsTheWords) {
  for (int i = 0; i < 5; ++i) add("i" + std::to_string(i), "word" + std::to_string(i), i);
  ASSERT_TRUE(index_.remove("i2").has_value());
  ASSERT_TRUE(index_.remove("never-indexed").has_value());
  EXPECT_EQ(all(), (std::vector<std::string>{"i4", "i3", "i1", "i0"}));
  EXPECT_EQ(index_.get_count(std::nullopt, false), 4u);
  EXPECT_EQ(find("word2"), std::vector<std::string>{});
  EXPECT_EQ(find("word"), (std::vector<std::string>{"i4", "i3", "i1", "i0"}));
}

// Many items withdrawn at once leave exactly what withdrawing them one by
// one leaves: the others in order, with the words they share still found,
// and a word's slot free for reuse once its last item is gone.
TEST_F(ClipboardIndexTest, RemoveManyWithdrawsLikeOneByOne) {
  for (int i = 0; i < 6; ++i) {
    add("i" + std::to_string(i), "common word" + std::to_string(i), i,
        i == 1 ? std::optional<std::string>("noted") : std::nullopt);
  }
  ASSERT_TRUE(index_.remove_many({"i1", "i3", "never-indexed", "i3", "i5"}).has_value());
  EXPECT_EQ(all(), (std::vector<std::string>{"i4", "i2", "i0"}));
  EXPECT_EQ(index_.get_count(std::nullopt, false), 3u);
  EXPECT_EQ(find("common"), (std::vector<std::string>{"i4", "i2", "i0"}));
  EXPECT_EQ(find("word3"), std::vector<std::string>{});
  EXPECT_EQ(find("noted"), std::vector<std::string>{});
  add("i6", "noted again", 6);
  EXPECT_EQ(find("noted"), std::vector<std::string>{"i6"});
  ASSERT_TRUE(index_.remove_many({}).has_value());
  EXPECT_EQ(all(), (std::vector<std::string>{"i6", "i4", "i2", "i0"}));

  // One of many, withdrawn by its own words.
  for (int i = 10; i < 50; ++i) add("i" + std::to_string(i), "common filler" + std::to_string(i), i);
  ASSERT_TRUE(index_.remove_many({"i4", "i12"}).has_value());
  EXPECT_EQ(index_.get_count(std::nullopt, false), 42u);
  EXPECT_EQ(find("word4"), std::vector<std::string>{});
  EXPECT_EQ(find("filler12"), std::vector<std::string>{});
  EXPECT_EQ(find("filler13"), std::vector<std::string>{"i13"});
  EXPECT_EQ(find("word2"), std::vector<std::string>{"i2"});
}

TEST_F(ClipboardIndexTest, SearchKeepsTheNewestMatchesWhenCut) {
  // Upserted out of time order, so only an ordered cut gets this right.
  add("mid", "match", 5);
  add("new", "match", 9);
  add("old", "match", 1);
  add("newest-other", "different", 10);
  EXPECT_EQ(find("match", 1), std::vector<std::string>{"new"});
  EXPECT_EQ(find("match", 2), (std::vector<std::string>{"new", "mid"}));
  EXPECT_EQ(find("match", 0), std::vector<std::string>{});
}

TEST_F(ClipboardIndexTest, WordsOutsideAsciiMatchLetterByLetter) {
  add("zh", "今天的会议记录", 1);
  add("ru", "Привет мир", 2);
  EXPECT_EQ(find("会议"), std::vector<std::string>{"zh"});
  EXPECT_EQ(find("议会"), std::vector<std::string>{});  // the pair 议会 is nowhere
  EXPECT_EQ(find("ПРИВЕТ"), std::vector<std::string>{"ru"});
}

TEST(ClipboardIndexBuild, FromTheStoreSkippingWhatDoesNotRead) {
  tvl_testing::TempDir dir;
  auto db = Database::open(dir.path().string());
  ASSERT_TRUE(db.has_value()) << db.error().text();
  auto a = ClipboardItem::make("a", tvl_models::ClipboardItemType::kText, "alpha text");
  auto b = ClipboardItem::make("b", tvl_models::ClipboardItemType::kImage, "/tmp/alpha.png");
  b.note = "logo";
  ASSERT_TRUE((*db)->put("clipboard:a", a.serialize()).has_value());
  ASSERT_TRUE((*db)->put("clipboard:b", b.serialize()).has_value());
  ASSERT_TRUE((*db)->put("clipboard:broken", "{not json").has_value());
  ASSERT_TRUE((*db)->put("clipboard_hash:x", "a").has_value());

  ClipboardIndex index;
  ASSERT_TRUE(
      index.upsert("stale", "alpha", std::nullopt, "text", false, index_time(0)).has_value());
  EXPECT_FALSE(index.is_ready());
  auto built = index.rebuild(**db);
  ASSERT_TRUE(built.has_value()) << built.error().text();
  EXPECT_EQ(*built, 2u);
  EXPECT_TRUE(index.is_ready());
  // What was indexed before the build is gone; the image's path is not
  // searchable, its note is.
  EXPECT_EQ(index.search("alpha", 10).value(), std::vector<std::string>{"a"});
  EXPECT_EQ(index.search("logo", 10).value(), std::vector<std::string>{"b"});

  ASSERT_TRUE(index.clear().has_value());
  EXPECT_TRUE(index.is_ready());
  EXPECT_EQ(index.get_count(std::nullopt, false), 0u);
  EXPECT_EQ(index.get_sorted_ids(0, 0, std::nullopt, false), std::vector<std::string>{});
  EXPECT_EQ(index.search("alpha", 10).value(), std::vector<std::string>{});
}

// A rebuild replaces an index in use whole; two records naming one item
// count as a change of it (the later key wins); changes after the rebuild
// land in the new index.
TEST(ClipboardIndexBuild, ARebuildReplacesTheIndexAndLaterChangesApply) {
  tvl_testing::TempDir dir;
  auto db = Database::open(dir.path().string());
  ASSERT_TRUE(db.has_value()) << db.error().text();
  auto a = ClipboardItem::make("a", tvl_models::ClipboardItemType::kText, "alpha text");
  auto copy = ClipboardItem::make("a", tvl_models::ClipboardItemType::kText, "beta text");
  a.create_time = copy.create_time = index_time(1);
  ASSERT_TRUE((*db)->put("clipboard:a", a.serialize()).has_value());
  ASSERT_TRUE((*db)->put("clipboard:a-copy", copy.serialize()).has_value());

  ClipboardIndex index;
  ASSERT_TRUE(index.rebuild(**db).has_value());
  ASSERT_TRUE(index.upsert("only-in-memory", "alpha", std::nullopt, "text", false, index_time(3))
                  .has_value());
  auto built = index.rebuild(**db);
  ASSERT_TRUE(built.has_value()) << built.error().text();
  EXPECT_EQ(*built, 2u);
  EXPECT_EQ(index.search("beta", 10).value(), std::vector<std::string>{"a"});
  EXPECT_EQ(index.search("alpha", 10).value(), std::vector<std::string>{});
  EXPECT_EQ(index.get_sorted_ids(0, 0, std::nullopt, false), std::vector<std::string>{"a"});

  ASSERT_TRUE(
      index.upsert("b", "alpha beta", std::nullopt, "text", true, index_time(2)).has_value());
  EXPECT_EQ(index.search("beta", 10).value(), (std::vector<std::string>{"b", "a"}));
  ASSERT_TRUE(index.remove("a").has_value());
  EXPECT_EQ(index.search("text", 10).value(), std::vector<std::string>{});
  EXPECT_EQ(index.get_count(std::nullopt, true), 1u);
}

// Building the index at a start leaves none of the history's pages of the
// store's file in memory: every record is in the index or its pending texts
// once read, and nothing reads them in the map again while the words are
// filed and the start's other reads go on.
TEST(ClipboardIndexBuild, ReadingTheHistoryGivesBackItsPages) {
  tvl_testing::TempDir dir;
  auto db = Database::open(dir.path().string());
  ASSERT_TRUE(db.has_value()) << db.error().text();
  std::vector<KeyWrite> writes;
  std::size_t history_bytes = 0;
  for (int n = 0; n < 4000; ++n) {
    const std::string id = "item" + std::to_string(n);
    auto item = ClipboardItem::make(id, tvl_models::ClipboardItemType::kText,
                                    "word" + std::to_string(n) + " " + std::string(300, 'x'));
    item.create_time = index_time(n);
    writes.push_back({"clipboard:" + id, item.serialize()});
    history_bytes += writes.back().key.size() + writes.back().value->size();
  }
  ASSERT_TRUE((*db)->apply(writes).has_value());
  ASSERT_TRUE((*db)->flush().has_value());
  ASSERT_GE(history_bytes, std::size_t{1} << 20);
  // The run before wrote the order table, as every later start finds it.
  ASSERT_TRUE(ClipboardIndex().rebuild(**db).has_value());
  ASSERT_TRUE((*db)->release_read_memory().has_value());

  ClipboardIndex index;
  auto built = index.rebuild(**db);
  ASSERT_TRUE(built.has_value()) << built.error().text();
  EXPECT_EQ(*built, 4000u);
  EXPECT_EQ(index.search("word3999", 10).value(), std::vector<std::string>{"item3999"});
  // What stays is the tree's inner pages and the order table.
  EXPECT_LE(tvl_testing::resident_kib_of_mapped(dir.path() / "data.mdb"), history_bytes / 1024 / 4);
}

// A history long enough to be read in several runs indexes exactly as its
// items put in one by one in store order would: words, order (equal times
// in store order), filters, an unreadable record skipped, a record that is
// not UTF-8 repaired, and a record at the far end naming an early item
// indexed as a later change of it.
TEST(ClipboardIndexBuild, ALongHistoryIndexesAsItsItemsOneByOne) {
  tvl_testing::TempDir dir;
  auto db = Database::open(dir.path().string());
  ASSERT_TRUE(db.has_value()) << db.error().text();
  const char* vocabulary[] = {"alpha", "beta", "gamma", "délta", "中文"};
  std::vector<KeyWrite> writes;
  std::vector<ClipboardItem> in_store_order;
  char id[16];
  for (int n = 0; n < 9000; ++n) {
    std::snprintf(id, sizeof id, "i%04d", n);
    std::string text = std::string(vocabulary[n % 5]) + " u" + std::to_string(n) + " " +
                       vocabulary[n % 3] + " " + vocabulary[n % 5];
    const bool image = n % 7 == 0;
    auto item = ClipboardItem::make(
        id, image ? tvl_models::ClipboardItemType::kImage : tvl_models::ClipboardItemType::kText,
        text);
    if (n % 4 == 0) item.note = "logo " + std::string(vocabulary[n % 5]);
    item.favorite = n % 5 == 0;
    item.create_time = index_time(n % 1000);
    std::string record = item.serialize();
    if (n == 200) {
      // "gamma" becomes "ga\xffma": the record is stored with a byte that is not UTF-8.
      for (auto pos = record.find("gamma"); pos != std::string::npos;
           pos = record.find("gamma", pos)) {
        record.replace(pos, 5, "ga\xffma");
      }
      item.search.replace(item.search.find("gamma"), 5, "ga\xef\xbf\xbdma");
    }
    writes.push_back({"clipboard:" + std::string(id), record});
    in_store_order.push_back(item);
    if (n == 4500) writes.push_back({"clipboard:i4500x", "{not json"});
  }
  auto late = ClipboardItem::make("i0100", tvl_models::ClipboardItemType::kText, "omega text");
  late.create_time = index_time(100);
  writes.push_back({"clipboard:zz-i0100", late.serialize()});
  in_store_order.push_back(late);
  ASSERT_TRUE((*db)->apply(writes).has_value());

  ClipboardIndex built;
  auto count = built.rebuild(**db);
  ASSERT_TRUE(count.has_value()) << count.error().text();
  EXPECT_EQ(*count, 9001u);
  ClipboardIndex one_by_one;
  for (const auto& item : in_store_order) {
    const std::string_view text = item.group == tvl_models::ClipboardGroup::kText
                                      ? std::string_view(item.search)
                                      : std::string_view();
    ASSERT_TRUE(one_by_one
                    .upsert(item.id, text, item.note, tvl_models::to_string(item.group),
                            item.favorite, item.create_time)
                    .has_value());
  }

  EXPECT_EQ(built.get_sorted_ids(0, 0, std::nullopt, false),
            one_by_one.get_sorted_ids(0, 0, std::nullopt, false));
  const std::optional<std::string> groups[] = {std::nullopt, "image"};
  for (const char* query :
       {"alpha", "u100", "u8999", "omega", "logo délta", "gamma alpha", "ga", "文", "beta u4"}) {
    EXPECT_EQ(built.search(query, 100'000).value(), one_by_one.search(query, 100'000).value())
        << query;
    for (const auto& group : groups) {
      for (const bool favorites : {false, true}) {
        EXPECT_EQ(built.count_matches(query, group, favorites).value(),
                  one_by_one.count_matches(query, group, favorites).value())
            << query << " " << group.value_or("all") << " " << favorites;
      }
    }
  }
  EXPECT_EQ(built.search("omega", 10).value(), std::vector<std::string>{"i0100"});
  // i0100's own words went with its change.
  const auto u100 = built.search("u100", 100'000).value();
  EXPECT_EQ(std::count(u100.begin(), u100.end(), "i0100"), 0);
  EXPECT_EQ(u100.size(), 8u);  // u1000 to u1009 less the images
}

// A history for the builds in steps: words in several scripts and cases,
// notes, images and file lists, favourites, many equal times, a record
// that does not read, one that is not UTF-8, and an item given by two
// records (the later key a change of it, which goes after the other items
// of its time).
std::unique_ptr<Database> stepped_history(const tvl_testing::TempDir& dir) {
  auto db = Database::open(dir.path().string());
  EXPECT_TRUE(db.has_value());
  const char* vocabulary[] = {"alpha", "Beta", "gámma", "DÉLTA", "中文字", "Ελλάδα", "e-mail_42"};
  std::vector<KeyWrite> writes;
  char id[16];
  for (int n = 0; n < 700; ++n) {
    std::snprintf(id, sizeof id, "s%03d", n);
    const auto type = n % 9 == 0   ? tvl_models::ClipboardItemType::kImage
                      : n % 11 == 0 ? tvl_models::ClipboardItemType::kFiles
                                    : tvl_models::ClipboardItemType::kText;
    std::string text = std::string(vocabulary[n % 7]) + " w" + std::to_string(n) + " " +
                       vocabulary[(n * 3) % 7];
    if (n % 50 == 0) {
      for (int i = 0; i < 300; ++i) text += " filler";
    }
    auto item = ClipboardItem::make(id, type, text);
    if (n % 6 == 0) item.note = std::string("Note ") + vocabulary[(n + 2) % 7];
    item.favorite = n % 8 == 0;
    item.create_time = index_time(n % 40);
    std::string record = item.serialize();
    if (n == 77) record.replace(record.find("w77"), 3, "w\xff" "7");
    writes.push_back({"clipboard:" + std::string(id), record});
  }
  writes.push_back({"clipboard:s500x", "{not json"});
  auto change = ClipboardItem::make("s100", tvl_models::ClipboardItemType::kText, "omega Beta");
  change.create_time = index_time(100 % 40);
  writes.push_back({"clipboard:s100~", change.serialize()});
  EXPECT_TRUE((*db)->apply(writes).has_value());
  return std::move(*db);
}

// Everything the history asks the index, as one text.
std::string answers_of(const ClipboardIndex& index) {
  std::string out;
  const auto add = [&](const std::vector<std::string>& ids) {
    for (const auto& i : ids) out += i + " ";
    out += "|";
  };
  add(index.get_sorted_ids(0, 0, std::nullopt, false));
  add(index.get_sorted_ids(7, 30, "text", true));
  out += std::to_string(index.get_count("image", false)) + "|";
  const std::optional<std::string> groups[] = {std::nullopt, "text", "image", "files"};
  for (const char* query : {"alpha", "beta w1", "gá", "délta", "中文", "文字", "λλ", "mail 42",
                            "note", "w7", "w77", "omega", "w100", "filler beta", "zzz", ""}) {
    add(index.search(query, 100'000).value());
    add(index.search(query, 3).value());
    for (const auto& group : groups) {
      for (const bool favorites : {false, true}) {
        out += std::to_string(index.count_matches(query, group, favorites).value()) + " ";
      }
    }
    out += "\n";
  }
  return out;
}

// While a build files its words, every answer is the finished index's: an
// item not yet filed is found by its own words.
TEST(ClipboardIndexBuild, InStepsEveryAnswerIsTheFinishedIndexs) {
  tvl_testing::TempDir dir;
  auto db = stepped_history(dir);
  ClipboardIndex finished;
  ASSERT_TRUE(finished.rebuild(*db).has_value());
  const std::string expected = answers_of(finished);
  // The item given twice takes its later record's place after the others
  // of its time, and its words.
  const auto all = finished.get_sorted_ids(0, 0, std::nullopt, false);
  const auto at_time_20 = std::find(all.begin(), all.end(), "s100");
  ASSERT_NE(at_time_20, all.end());
  EXPECT_EQ(*std::prev(at_time_20), "s660");
  EXPECT_EQ(*std::next(at_time_20), "s019");

  for (const std::size_t step : {std::size_t{1}, std::size_t{97}, std::size_t{100'000}}) {
    ClipboardIndex index;
    ASSERT_TRUE(
        index.upsert("old", "alpha", std::nullopt, "text", true, index_time(1)).has_value());
    std::vector<std::size_t> seen;
    ClipboardIndex::BuildSteps steps;
    steps.items_per_step = step;
    steps.after_step = [&](std::size_t filed, std::size_t total) {
      EXPECT_EQ(total, 700u);
      EXPECT_TRUE(index.is_ready());
      seen.push_back(filed);
      // Every answer at every step would take long one item at a time.
      if (step != 1 || filed % 101 == 0 || filed == total) {
        EXPECT_EQ(answers_of(index), expected) << "step " << step << ", filed " << filed;
      }
    };
    auto built = index.rebuild(*db, steps);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(*built, 701u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0u);
    EXPECT_EQ(seen.back(), 700u);
    EXPECT_EQ(seen.size(), 1 + (700 + step - 1) / step);
    EXPECT_EQ(answers_of(index), expected);
  }
}

// The history as a plain list, answering by reading every item: what the
// index must answer after any run of changes.
class PlainHistory {
 public:
  struct Item {
    std::string id, text;
    std::optional<std::string> note;
    std::string group;
    bool favorite = false;
    int time = 0;
    long last_upsert = 0;
  };
  void upsert(const Item& item) {
    remove(item.id);
    items_.push_back(item);
    items_.back().last_upsert = ++upserts_;
  }
  void remove(const std::string& id) {
    std::erase_if(items_, [&](const Item& i) { return i.id == id; });
  }
  void clear() { items_.clear(); }
  // Newest first; of one time, the earliest upserted first.
  std::vector<const Item*> ordered() const {
    std::vector<const Item*> out;
    for (const auto& i : items_) out.push_back(&i);
    std::ranges::sort(out, [](const Item* a, const Item* b) {
      return a->time != b->time ? a->time > b->time : a->last_upsert < b->last_upsert;
    });
    return out;
  }
  static bool matches(const Item& item, const std::vector<std::string>& parts) {
    auto words = tokenize(item.text);
    if (item.note) {
      auto more = tokenize(*item.note);
      words.insert(words.end(), more.begin(), more.end());
    }
    return !parts.empty() && std::ranges::all_of(parts, [&](const std::string& part) {
      return std::ranges::any_of(words, [&](const std::string& w) { return w.find(part) != std::string::npos; });
    });
  }
  static bool passes(const Item& item, const std::optional<std::string>& group, bool favorites_only) {
    return (!group || item.group == *group) && (!favorites_only || item.favorite);
  }
  const std::vector<Item>& items() const { return items_; }

 private:
  std::vector<Item> items_;
  long upserts_ = 0;
};

// Every page, count and search of `index` against the plain history's.
void expect_same_answers(const ClipboardIndex& index, const PlainHistory& plain, const std::string& when) {
  const auto ordered = plain.ordered();
  const std::optional<std::string> groups[] = {std::nullopt, "text", "image", "files", "none"};
  for (const auto& group : groups) {
    for (const bool favorites : {false, true}) {
      std::vector<std::string> ids;
      for (const auto* i : ordered) {
        if (PlainHistory::passes(*i, group, favorites)) ids.push_back(i->id);
      }
      const std::string what = when + " group " + group.value_or("all") + (favorites ? " favourites" : "");
      ASSERT_EQ(index.get_sorted_ids(0, 0, group, favorites), ids) << what;
      ASSERT_EQ(index.get_count(group, favorites), ids.size()) << what;
      const std::vector<std::string> page(ids.begin() + std::min<std::size_t>(ids.size(), 3),
                                          ids.begin() + std::min<std::size_t>(ids.size(), 8));
      ASSERT_EQ(index.get_sorted_ids(5, 3, group, favorites), page) << what;
    }
  }
  for (const char* query : {"alpha", "ALPHA", "al", "pha beta", "straße", "STRASSE", "ß", "中", "中文", "文字",
                            "δ", "Ελλ", "é", "caf", "n42", "42", "logo", "note", "x", "zzz", "", "!!", "9", "u1", "u29", "k7", "k42", "k149"}) {
    const auto parts = tokenize(query);
    std::vector<std::string> found;
    for (const auto* i : ordered) {
      if (PlainHistory::matches(*i, parts)) found.push_back(i->id);
    }
    const std::string what = when + " query '" + query + "'";
    ASSERT_EQ(index.search(query, 100'000).value(), found) << what;
    const std::vector<std::string> cut(found.begin(), found.begin() + std::min<std::size_t>(found.size(), 4));
    ASSERT_EQ(index.search(query, 4).value(), cut) << what;
    for (const auto& group : groups) {
      for (const bool favorites : {false, true}) {
        const auto expected = std::ranges::count_if(ordered, [&](const PlainHistory::Item* i) {
          return PlainHistory::matches(*i, parts) && PlainHistory::passes(*i, group, favorites);
        });
        ASSERT_EQ(index.count_matches(query, group, favorites).value(), static_cast<std::size_t>(expected))
            << what << " group " << group.value_or("all") << " " << favorites;
      }
    }
  }
  std::vector<std::string> listed;
  for (const auto& l : index.listing()) listed.push_back(l.id);
  ASSERT_EQ(listed, index.get_sorted_ids(0, 0, std::nullopt, false)) << when;
}

// A seeded run of what a user's history goes through (copies of texts in
// several scripts and cases, empty texts, images and file lists with
// notes, pins, an item copied again, deletes, clean-ups of many at once, a
// clear), long enough for the words to be swept of the items gone many
// times: every answer is the plain history's all along.
TEST(ClipboardIndexAnswers, AsAPlainScanThroughEveryKindOfChange) {
  const char* vocabulary[] = {"alpha", "Beta", "ALPHABET", "Straße", "中文字", "Ελλάδα", "café", "n42",
                              "logo", "x", "", "  ", "e-mail_9", "ÄRGER"};
  const char* groups[] = {"text", "text", "text", "image", "files"};
  std::mt19937 rng(11);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  ClipboardIndex index;
  PlainHistory plain;
  int clock = 0;
  // Items that stay through the changes, each with a word of its own that
  // the others come to hold too, and then lose again.
  for (int n = 0; n < 150; ++n) {
    PlainHistory::Item item{.id = "s" + std::to_string(n), .text = "k" + std::to_string(n) + " alpha", .group = "text"};
    ASSERT_TRUE(
        index
            .upsert(item.id, item.text, item.note, item.group, item.favorite, index_time(item.time))
            .has_value());
    plain.upsert(item);
  }
  for (int step = 1; step <= 30'000; ++step) {
    const std::string id = "c" + std::to_string(pick(step < 20'000 ? 600 : 40));
    const std::size_t what = pick(100);
    if (what < 80) {
      PlainHistory::Item item{.id = id, .group = groups[pick(std::size(groups))]};
      // The index is given no text for an image or a file list, as the history gives it.
      if (item.group == "text") {
        for (std::size_t n = pick(4); n > 0; --n) item.text += std::string(vocabulary[pick(std::size(vocabulary))]) + " ";
        // A word of its own now and then, as a number or a name is.
        if (pick(3) == 0) item.text += "u" + std::to_string(step);
        if (pick(2) == 0) item.text += " k" + std::to_string(pick(150));
      }
      if (pick(4) == 0) item.note = std::string(vocabulary[pick(std::size(vocabulary))]) + " note";
      item.favorite = pick(6) == 0;
      // Times go forward mostly, with many equal and some earlier.
      clock += static_cast<int>(pick(3));
      item.time = pick(10) == 0 ? clock - static_cast<int>(pick(50)) : clock;
      ASSERT_TRUE(index
                      .upsert(item.id, item.text, item.note, item.group, item.favorite,
                              index_time(item.time))
                      .has_value());
      plain.upsert(item);
    } else if (what < 96) {
      ASSERT_TRUE(index.remove(id).has_value());
      plain.remove(id);
    } else if (what < 99) {
      std::vector<std::string> ids;
      for (const auto& i : plain.items()) {
        if (pick(3) == 0 && i.id.starts_with('c')) ids.push_back(i.id);
      }
      ids.push_back("never-indexed");
      ASSERT_TRUE(index.remove_many(ids).has_value());
      for (const auto& gone : ids) plain.remove(gone);
    }
    if (step == 25'100) {
      ASSERT_TRUE(index.clear().has_value());
      plain.clear();
    }
    if (step % 1'500 == 0) {
      expect_same_answers(index, plain, "step " + std::to_string(step));
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

// Writers and readers of every kind at once: no deadlock, no torn list, and
// the end state is what the last writes say.
TEST(ClipboardIndexThreads, ConcurrentWritersAndReaders) {
  ClipboardIndex index;
  constexpr int kThreads = 4;
  constexpr int kRounds = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i % 10);
        (void)index.upsert(id, "shared word" + std::to_string(i), std::nullopt, "text", i % 2 == 0,
                           index_time(i));
        if (i % 3 == 0) (void)index.remove(id);
        (void)index.search("shared word", 20);
        (void)index.get_sorted_ids(5, 1, "text", true);
        (void)index.get_count(std::nullopt, false);
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto ids = index.get_sorted_ids(0, 0, std::nullopt, false);
  EXPECT_EQ(ids.size(), index.get_count(std::nullopt, false));
  auto unique = sorted(ids);
  EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end());
  EXPECT_EQ(index.search("shared", 1000).value().size(), ids.size());
}

}  // namespace
}  // namespace tvl_db
