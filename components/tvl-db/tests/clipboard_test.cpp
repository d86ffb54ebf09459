#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "tvl_db/database.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_db {
namespace {

using tvl_models::ClipboardItemType;
using tvl_models::TimePoint;
namespace clipboard = tvl_models::clipboard;

constexpr std::int64_t kDay = 86400;

TimePoint clip_time(std::int64_t seconds) {
  return TimePoint(std::chrono::seconds(1'700'000'000 + seconds));
}

std::vector<std::string> ids_of(const DbResult<std::vector<ClipboardItem>>& items) {
  EXPECT_TRUE(items.has_value()) << (items ? "" : items.error().text());
  std::vector<std::string> ids;
  if (items) {
    for (const auto& item : *items) ids.push_back(item.id);
  }
  return ids;
}

class ClipboardTest : public testing::Test {
 protected:
  void SetUp() override {
    OpenOptions options;
    options.clock = [this] { return TimePoint(std::chrono::nanoseconds(now_ns_.load())); };
    auto opened = Database::open(dir_.path().string(), options);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    db_ = std::move(*opened);
  }

  void set_now(TimePoint t) { now_ns_ = t.time_since_epoch().count(); }

  static ClipboardItem item(const std::string& id, const std::string& content, std::int64_t time,
                            ClipboardItemType type = ClipboardItemType::kText) {
    auto made = ClipboardItem::make(id, type, content);
    made.create_time = clip_time(time);
    return made;
  }

  void insert(const ClipboardItem& it) {
    auto done = db_->insert_clipboard_item(it);
    ASSERT_TRUE(done.has_value()) << done.error().text();
  }

  // Writes records and their hash entries straight into the store in one
  // batch, as an earlier run of the program left them: quick for long
  // histories.
  void seed(const std::vector<ClipboardItem>& items) {
    std::vector<KeyWrite> writes;
    for (const auto& it : items) {
      writes.push_back({"clipboard:" + it.id, it.serialize()});
      writes.push_back({"clipboard_hash:" + clipboard::compute_hash(it.value), it.id});
    }
    ASSERT_TRUE(db_->apply(writes).has_value());
  }

  void make_index_ready() {
    auto built = db_->rebuild_clipboard_index();
    ASSERT_TRUE(built.has_value()) << built.error().text();
  }

  std::optional<std::string> duplicate_id(const std::string& value) {
    auto found = db_->find_duplicate_clipboard(value);
    EXPECT_TRUE(found.has_value());
    if (!found || !*found) return std::nullopt;
    return (*found)->id;
  }

  std::optional<std::string> raw(const std::string& key) { return db_->get(key).value(); }

  std::vector<std::string> all_ids() {
    return ids_of(db_->get_clipboard_history(0, 0, std::nullopt, false));
  }

  tvl_testing::TempDir dir_;
  std::atomic<std::int64_t> now_ns_{clip_time(0).time_since_epoch().count()};
  std::unique_ptr<Database> db_;
};

TEST_F(ClipboardTest, InsertStoresTheHashOfTheValueWhateverWasGiven) {
  const std::string right = clipboard::compute_hash("hello");
  std::string upper = right;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string given[] = {"", "wrong", upper, right};
  int n = 0;
  for (const auto& hash : given) {
    ++n;
    auto it = item("i" + std::to_string(n), "hello", n);
    it.hash = hash;
    insert(it);
    auto stored = db_->get_clipboard_item(it.id).value();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->hash, right) << hash;
    EXPECT_EQ(raw("clipboard_hash:" + right), it.id) << hash;
    EXPECT_EQ(raw("clipboard_hash:" + hash), hash == right ? std::optional(it.id) : std::nullopt);
  }
  EXPECT_EQ(right.size(), 16u);
}

// Whatever happens to one of two items with the same content, the other one
// is still found as the earlier copy of that content.
TEST_F(ClipboardTest, ContentStaysFindableWhileAnyItemHoldsIt) {
  enum class Step {
    kDeleteFirst,
    kDeleteSecond,
    kDeleteBoth,
    kSecondTakesNewValue,
    kFirstTakesNewValue
  };
  const struct {
    Step step;
    std::optional<std::string> found;  // "first" or "second"
  } cases[] = {
      {Step::kDeleteFirst, "second"},        {Step::kDeleteSecond, "first"},
      {Step::kDeleteBoth, std::nullopt},     {Step::kSecondTakesNewValue, "first"},
      {Step::kFirstTakesNewValue, "second"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string content = "same content " + std::to_string(n);
    const std::string first = "first" + std::to_string(n);
    const std::string second = "second" + std::to_string(n);
    ++n;
    insert(item(first, content, 1));
    insert(item(second, content, 2));
    // Both records kept; the entry names the later insert.
    EXPECT_EQ(duplicate_id(content), second);
    switch (c.step) {
      case Step::kDeleteFirst:
        ASSERT_TRUE(db_->delete_clipboard_item(first).has_value());
        break;
      case Step::kDeleteSecond:
        ASSERT_TRUE(db_->delete_clipboard_item(second).has_value());
        break;
      case Step::kDeleteBoth:
        ASSERT_TRUE(db_->delete_clipboard_item(second).has_value());
        ASSERT_TRUE(db_->delete_clipboard_item(first).has_value());
        EXPECT_EQ(raw("clipboard_hash:" + clipboard::compute_hash(content)), std::nullopt);
        break;
      case Step::kSecondTakesNewValue:
        ASSERT_TRUE(
            db_->update_clipboard_item(second, {}, {}, false, "new " + content, {}).has_value());
        EXPECT_EQ(duplicate_id("new " + content), second);
        break;
      case Step::kFirstTakesNewValue:
        ASSERT_TRUE(
            db_->update_clipboard_item(first, {}, {}, false, "new " + content, {}).has_value());
        EXPECT_EQ(duplicate_id("new " + content), first);
        break;
    }
    const std::optional<std::string> expected =
        c.found ? std::optional(*c.found + std::to_string(n - 1)) : std::nullopt;
    EXPECT_EQ(duplicate_id(content), expected) << n - 1;
  }
}

TEST_F(ClipboardTest, DuplicateLookupChecksTheNamedItem) {
  insert(item("a", "kept", 1));
  // An entry naming a missing item, and one naming an item with another
  // content, find nothing and stay in place.
  const std::string missing = clipboard::compute_hash("orphan");
  const std::string other = clipboard::compute_hash("not kept");
  ASSERT_TRUE(db_->put("clipboard_hash:" + missing, "gone").has_value());
  ASSERT_TRUE(db_->put("clipboard_hash:" + other, "a").has_value());
  EXPECT_EQ(duplicate_id("orphan"), std::nullopt);
  EXPECT_EQ(duplicate_id("not kept"), std::nullopt);
  EXPECT_EQ(duplicate_id("kept"), "a");
  EXPECT_EQ(raw("clipboard_hash:" + missing), "gone");
}

TEST_F(ClipboardTest, InsertUnderAnExistingIdReplacesTheItem) {
  for (bool ready : {false, true}) {
    SCOPED_TRACE(ready);
    if (ready) make_index_ready();
    const std::string id = ready ? "r" : "s";
    insert(item(id, "old words", 1));
    insert(item(id, "new words", 2));
    EXPECT_EQ(db_->get_clipboard_count(std::nullopt, false, std::nullopt).value(), 1u);
    EXPECT_EQ(ids_of(db_->search_clipboard_history("old", 0, 0)), std::vector<std::string>{});
    EXPECT_EQ(ids_of(db_->search_clipboard_history("new", 0, 0)), std::vector<std::string>{id});
    EXPECT_EQ(duplicate_id("old words"), std::nullopt);
    EXPECT_EQ(duplicate_id("new words"), id);
    ASSERT_TRUE(db_->clear_clipboard_history().has_value());
  }
}

TEST_F(ClipboardTest, UpdateChangesOnlyWhatIsGiven) {
  make_index_ready();
  insert(item("a", "alpha", 1));
  insert(item("b", "beta", 2));
  EXPECT_EQ(all_ids(), (std::vector<std::string>{"b", "a"}));

  set_now(clip_time(100));
  ASSERT_TRUE(db_->update_clipboard_item("a", {}, {}, true, {}, {}).has_value());
  EXPECT_EQ(all_ids(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(db_->get_clipboard_item("a").value()->create_time, clip_time(100));

  ASSERT_TRUE(db_->update_clipboard_item("b", true, "a note", false, {}, "searchable").has_value());
  auto b = db_->get_clipboard_item("b").value().value();
  EXPECT_TRUE(b.favorite);
  EXPECT_EQ(b.note, "a note");
  EXPECT_EQ(b.search, "searchable");
  EXPECT_EQ(b.value, "beta");
  EXPECT_EQ(ids_of(db_->search_clipboard_history("searchable note", 0, 0)),
            std::vector<std::string>{"b"});
  EXPECT_EQ(ids_of(db_->search_clipboard_history("beta", 0, 0)), std::vector<std::string>{});

  ASSERT_TRUE(db_->update_clipboard_item("b", {}, {}, false, "gamma", {}).has_value());
  EXPECT_EQ(raw("clipboard_hash:" + clipboard::compute_hash("beta")), std::nullopt);
  EXPECT_EQ(duplicate_id("gamma"), "b");
  EXPECT_EQ(duplicate_id("beta"), std::nullopt);

  ASSERT_TRUE(db_->update_clipboard_item("nobody", true, "x", true, "y", "z").has_value());
  EXPECT_EQ(raw("clipboard:nobody"), std::nullopt);
  EXPECT_EQ(duplicate_id("y"), std::nullopt);
}

class ClipboardHistoryTest : public ClipboardTest {
 protected:
  void SetUp() override {
    ClipboardTest::SetUp();
    // Newest first: f6 i5 i4 f3 t2 i1 t0; favourites: i5 i1 f3.
    auto i1 = item("i1", "/tmp/1.png", 1, ClipboardItemType::kImage);
    i1.favorite = true;
    i1.note = "logo draft";
    auto f3 = item("f3", "/tmp/a.txt", 3, ClipboardItemType::kFiles);
    f3.favorite = true;
    auto i4 = item("i4", "/tmp/logo.png", 4, ClipboardItemType::kImage);
    auto i5 = item("i5", "/tmp/5.png", 5, ClipboardItemType::kImage);
    i5.favorite = true;
    auto t2 = item("t2", "Meeting notes", 2);
    t2.note = "quarterly";
    for (const auto& it : {item("t0", "lunch order", 0), i1, t2, f3, i4, i5,
                           item("f6", "/tmp/b.txt", 6, ClipboardItemType::kFiles)}) {
      insert(it);
    }
  }
};

TEST_F(ClipboardHistoryTest, PagesTheSameWithAndWithoutTheIndex) {
  const struct {
    std::size_t limit, offset;
    std::optional<ClipboardGroup> group;
    bool favorites_only;
    std::vector<std::string> ids;
  } cases[] = {
      {0, 0, std::nullopt, false, {"f6", "i5", "i4", "f3", "t2", "i1", "t0"}},
      {0, 5, std::nullopt, false, {"i1", "t0"}},
      {2, 1, std::nullopt, false, {"i5", "i4"}},
      {0, 7, std::nullopt, false, {}},
      {3, 9, std::nullopt, false, {}},
      {0, 0, ClipboardGroup::kImage, true, {"i5", "i1"}},
      {1, 1, ClipboardGroup::kImage, true, {"i1"}},
      {0, 0, ClipboardGroup::kFiles, false, {"f6", "f3"}},
      {0, 0, std::nullopt, true, {"i5", "f3", "i1"}},
  };
  for (bool ready : {false, true}) {
    if (ready) make_index_ready();
    for (const auto& c : cases) {
      EXPECT_EQ(ids_of(db_->get_clipboard_history(c.limit, c.offset, c.group, c.favorites_only)),
                c.ids)
          << "ready " << ready << " limit " << c.limit << " offset " << c.offset;
      if (c.limit == 0 && c.offset == 0) {
        EXPECT_EQ(db_->get_clipboard_count(c.group, c.favorites_only, std::nullopt).value(),
                  c.ids.size());
        EXPECT_EQ(db_->get_clipboard_count(c.group, c.favorites_only, "").value(), c.ids.size());
      }
    }
  }
}

TEST_F(ClipboardHistoryTest, SearchByScanUntilTheIndexIsReady) {
  // ready: words of the query each part of a word of the search text (text
  // items) or the note (every item); not ready: the query as one piece of
  // the search text (text items) or the note (other items).
  const struct {
    const char* query;
    std::vector<std::string> by_scan;
    std::vector<std::string> by_index;
  } cases[] = {
      {"", {"t2", "i1", "t0"}, {}}, {"MEETING", {"t2"}, {"t2"}},
      {"ng no", {"t2"}, {"t2"}},    {"notes meeting", {}, {"t2"}},
      {"quarterly", {}, {"t2"}},  // the note of a text item
      {"logo", {"i1"}, {"i1"}},   // i4's path holds "logo", but a path is not searched
      {"ord", {"t0"}, {"t0"}},      {"!!!", {}, {}},
  };
  for (bool ready : {false, true}) {
    if (ready) make_index_ready();
    for (const auto& c : cases) {
      const auto& expected = ready ? c.by_index : c.by_scan;
      EXPECT_EQ(ids_of(db_->search_clipboard_history(c.query, 0, 0)), expected)
          << "ready " << ready << " query " << c.query;
      EXPECT_EQ(db_->get_clipboard_count(std::nullopt, false, c.query).value(),
                c.query[0] == '\0' ? 7u : expected.size())
          << "ready " << ready << " query " << c.query;
    }
  }
  EXPECT_EQ(db_->get_clipboard_count(ClipboardGroup::kImage, true, "logo").value(), 1u);
  EXPECT_EQ(db_->get_clipboard_count(ClipboardGroup::kText, false, "logo").value(), 0u);
}

// A history of mixed case, accents, scripts without spaces, a long text,
// images, file lists, notes, favourites and equal times, as users copy it.
class SeededHistoryTest : public ClipboardTest {
 protected:
  struct Seed {
    const char* id;
    ClipboardItemType type;
    std::string content;
    std::int64_t time;
    std::optional<std::string> note;
    bool favorite;
  };

  static std::vector<ClipboardItem> seeded() {
    std::string long_text;
    for (int i = 0; i < 2000; ++i) long_text += "lorem ipsum dolor ";
    long_text += "needle42 Ünïcødé";
    const Seed seeds[] = {
        {"t01", ClipboardItemType::kText, "Meeting notes for Q3 review", 10, "Board", false},
        {"t02", ClipboardItemType::kText, "MEETING at Café Zürich", 20, std::nullopt, true},
        {"t03", ClipboardItemType::kText, "naïve résumé draft", 30, std::nullopt, false},
        {"t04", ClipboardItemType::kText, "你好世界 hello world", 40, std::nullopt, false},
        {"t05", ClipboardItemType::kText, long_text, 50, std::nullopt, false},
        {"i01", ClipboardItemType::kImage, "/tmp/meeting.png", 60, "Logo draft", true},
        {"i02", ClipboardItemType::kImage, "data:image/png;base64,meetingAAA", 70, std::nullopt, false},
        {"f01", ClipboardItemType::kFiles, "/home/u/report-meeting.pdf", 80, "Quarterly report", false},
        {"t06", ClipboardItemType::kText, "meet-up_2024 #plans", 20, std::nullopt, false},
        {"t07", ClipboardItemType::kText, "ÄRGER über Straße", 90, std::nullopt, true},
        {"t08", ClipboardItemType::kText, "Ελληνικά γράμματα", 15, std::nullopt, false},
        {"t09", ClipboardItemType::kText, "HELLO again, World!", 40, std::nullopt, false},
        {"t10", ClipboardItemType::kHtml, "<b>Bold</b> meeting", 100, "draft", false},
        {"t11", ClipboardItemType::kText, "   ...   ", 5, std::nullopt, true},
        {"f02", ClipboardItemType::kFiles, "/tmp/hello.txt", 40, std::nullopt, true},
    };
    std::vector<ClipboardItem> items;
    for (const auto& s : seeds) {
      auto it = item(s.id, s.content, s.time, s.type);
      it.note = s.note;
      it.favorite = s.favorite;
      items.push_back(std::move(it));
    }
    return items;
  }

  // Every answer the history window can ask for about `query`: all its
  // matches, a page of them, and its counts under three filters.
  std::string answers(const std::string& query) {
    std::string out;
    for (const auto& id : ids_of(db_->search_clipboard_history(query, 0, 0))) out += id + " ";
    out += "|";
    for (const auto& id : ids_of(db_->search_clipboard_history(query, 2, 1))) out += id + " ";
    out += "|";
    const auto q = std::optional<std::string>(query);
    out += std::to_string(db_->get_clipboard_count(std::nullopt, false, q).value()) + " " +
           std::to_string(db_->get_clipboard_count(ClipboardGroup::kText, true, q).value()) + " " +
           std::to_string(db_->get_clipboard_count(ClipboardGroup::kImage, false, q).value());
    return out;
  }

  std::string pages() {
    std::string out;
    const struct {
      std::size_t limit, offset;
      std::optional<ClipboardGroup> group;
      bool favorites_only;
    } asked[] = {{0, 0, std::nullopt, false}, {4, 3, std::nullopt, false},
                 {0, 0, ClipboardGroup::kText, false}, {0, 0, std::nullopt, true},
                 {0, 1, ClipboardGroup::kFiles, false}};
    for (const auto& a : asked) {
      for (const auto& id : ids_of(db_->get_clipboard_history(a.limit, a.offset, a.group, a.favorites_only))) {
        out += id + " ";
      }
      out += "|";
    }
    return out;
  }

  struct Pinned {
    const char* query;
    const char* answers;
  };
  // The answers of the index, each query's matches newest first (equal
  // times in the order the items were indexed).
  static constexpr std::string_view kPages =
      "t10 t07 f01 i02 i01 t05 f02 t04 t09 t03 t02 t06 t08 t01 t11 |i02 i01 t05 f02 |t10 t07 t05 t04 t09 t03 t02 t06 t08 t01 t11 |t07 i01 f02 t02 t11 |f02 |";
  static constexpr Pinned kPinned[] = {
      {"meet", "t10 t02 t06 t01 |t02 t06 |4 1 0"},
      {"MEETING", "t10 t02 t01 |t02 t01 |3 1 0"},
      {"meeting notes", "t01 ||1 0 0"},
      {"eting q3", "t01 ||1 0 0"},
      {"q4 meeting", "||0 0 0"},
      {"board", "t01 ||1 0 0"},
      {"logo", "i01 ||1 0 1"},
      {"draft", "t10 i01 t03 |i01 t03 |3 0 1"},
      {"Draft LOGO", "i01 ||1 0 1"},
      {"café", "t02 ||1 1 0"},
      {"é", "t05 t03 t02 |t03 t02 |3 1 0"},
      {"caf", "t02 ||1 1 0"},
      {"zür", "t02 ||1 1 0"},
      {"ü", "t07 t05 t02 |t05 t02 |3 2 0"},
      {"你好", "t04 ||1 0 0"},
      {"好", "t04 ||1 0 0"},
      {"世界 hello", "t04 ||1 0 0"},
      {"hello", "t04 t09 |t09 |2 0 0"},
      {"world", "t04 t09 |t09 |2 0 0"},
      {"lorem needle42", "t05 ||1 0 0"},
      {"needle", "t05 ||1 0 0"},
      {"ünï", "t05 ||1 0 0"},
      {"ärger", "t07 ||1 1 0"},
      {"ÄRGER", "t07 ||1 1 0"},
      {"straße", "t07 ||1 1 0"},
      {"ß", "t07 ||1 1 0"},
      {"ελ", "t08 ||1 0 0"},
      {"γρ", "t08 ||1 0 0"},
      {"ά", "t08 ||1 0 0"},
      {"2024", "t06 ||1 0 0"},
      {"up", "t06 ||1 0 0"},
      {"quarterly", "f01 ||1 0 0"},
      {"report", "f01 ||1 0 0"},
      {"png", "||0 0 0"},
      {"aaa", "||0 0 0"},
      {"b", "t10 t07 t01 |t07 t01 |3 1 0"},
      {"bold meet", "t10 ||1 0 0"},
      {"o", "t10 f01 i01 t05 t04 t09 t01 |f01 i01 |7 0 1"},
      {"", "||15 3 2"},
      {"!!!", "||0 0 0"},
      {"...", "||0 0 0"},
  };

  void expect_pinned(const std::string& when) {
    EXPECT_EQ(pages(), kPages) << when;
    for (const auto& p : kPinned) EXPECT_EQ(answers(p.query), p.answers) << when << " query " << p.query;
  }
};

TEST_F(SeededHistoryTest, TheIndexAnswersEveryQueryAsPinned) {
  seed(seeded());
  make_index_ready();
  expect_pinned("built from the store");
}

// A restore replaces the history and its index with the document's, in the
// document's order (an item given twice takes the place and the text of
// its last copy), whatever the index held before.
TEST_F(SeededHistoryTest, ARestoreAnswersAsPinned) {
  seed(seeded());
  make_index_ready();
  expect_pinned("before the restore");
  auto document = nlohmann::json::parse(db_->backup_with_options({.include_clipboard = true}).value());
  ASSERT_TRUE(db_->restore(document.dump()).has_value());
  expect_pinned("restored");

  auto& items = document["clipboardItems"];
  auto first_copy = items[0];  // t10, newest
  first_copy["value"] = first_copy["search"] = "yak wool";
  auto last_copy = items[7];  // t04, of three at one time
  last_copy["value"] = last_copy["search"] = "zebra crossing";
  auto moved_copy = items[6];  // f02, the first of those three
  moved_copy["note"] = "moved copy";
  items.insert(items.begin(), first_copy);
  items.push_back(last_copy);
  // Given again between the other two of its time.
  items.insert(items.begin() + 9, moved_copy);
  ASSERT_TRUE(db_->restore(document.dump()).has_value());
  EXPECT_EQ(pages(), "t10 t07 f01 i02 i01 t05 f02 t09 t04 t03 t02 t06 t08 t01 t11 |i02 i01 t05 f02 |t10 t07 t05 t09 t04 t03 t02 t06 t08 t01 t11 |t07 i01 f02 t02 t11 |f02 |") << "restored with copies";
  const Pinned with_copies[] = {
      {"yak", "||0 0 0"},
      {"bold", "t10 ||1 0 0"},
      {"zebra", "t04 ||1 0 0"},
      {"hello", "t09 ||1 0 0"},
      {"meet", "t10 t02 t06 t01 |t02 t06 |4 1 0"},
      {"o", "t10 f01 i01 t05 f02 t09 t04 t01 |f01 i01 |8 0 1"},
      {"moved", "f02 ||1 0 0"},
  };
  for (const auto& p : with_copies) {
    EXPECT_EQ(answers(p.query), p.answers) << "restored with copies, query " << p.query;
  }
}

TEST_F(ClipboardTest, SearchPagesTheNewestMatches) {
  // 800 matches written in an order unrelated to their times.
  std::vector<ClipboardItem> items;
  for (int i = 0; i < 800; ++i) {
    const int time = (i * 337) % 800;
    items.push_back(item("m" + std::to_string(time), "common match " + std::to_string(i), time));
  }
  items.push_back(item("zz-other", "unrelated", 5000));
  seed(items);
  const auto newest = [](int count, int skip) {
    std::vector<std::string> ids;
    for (int t = 799 - skip; t > 799 - skip - count; --t) ids.push_back("m" + std::to_string(t));
    return ids;
  };

  EXPECT_EQ(ids_of(db_->search_clipboard_history("match", 0, 0)).size(), 800u);
  EXPECT_EQ(ids_of(db_->search_clipboard_history("match", 20, 0)), newest(20, 0));
  make_index_ready();
  EXPECT_EQ(ids_of(db_->search_clipboard_history("match", 20, 0)), newest(20, 0));
  EXPECT_EQ(ids_of(db_->search_clipboard_history("common match", 10, 600)), newest(10, 600));
  EXPECT_EQ(ids_of(db_->search_clipboard_history("match", 0, 0)), newest(500, 0));
  EXPECT_EQ(db_->get_clipboard_count(std::nullopt, false, "match").value(), 800u);
}

TEST_F(ClipboardTest, CleanupKeepsTheNewestAndTheFavourites) {
  // Item i (newest first) is i tenths of a day old: from item 301 on older
  // than 30 days; item 300 is exactly 30 days old and stays.
  set_now(clip_time(1000 * kDay));
  std::vector<ClipboardItem> items;
  for (int i = 0; i < 600; ++i) {
    auto it = item("c" + std::to_string(1000 + i), "content " + std::to_string(i),
                   1000 * kDay - i * kDay / 10);
    it.favorite = i == 400 || i == 550;
    if (i == 10 || i == 599) {
      it.value = "shared content";
      it.hash = clipboard::compute_hash(it.value);
    }
    items.push_back(it);
  }
  for (bool ready : {false, true}) {
    SCOPED_TRACE(ready);
    ASSERT_TRUE(db_->clear_clipboard_history().has_value());
    seed(items);
    if (ready) make_index_ready();
    // Seeded last, the item that goes is the one the entry names.
    ASSERT_EQ(raw("clipboard_hash:" + clipboard::compute_hash("shared content")), "c1599");

    auto removed = db_->cleanup_clipboard_history(500, 30);
    ASSERT_TRUE(removed.has_value()) << removed.error().text();
    EXPECT_EQ(*removed, 99u + 198u);
    const auto left = all_ids();
    EXPECT_EQ(left.size(), 303u);
    EXPECT_EQ(db_->get_clipboard_count(std::nullopt, false, std::nullopt).value(), 303u);
    EXPECT_EQ(left[300], "c1300");
    EXPECT_EQ(left[301], "c1400");
    EXPECT_EQ(left[302], "c1550");
    // Item 599 had the shared content and went; item 10 still holds it.
    EXPECT_EQ(raw("clipboard:c1599"), std::nullopt);
    EXPECT_EQ(duplicate_id("shared content"), "c1010");
    EXPECT_EQ(raw("clipboard_hash:" + clipboard::compute_hash("content 580")), std::nullopt);
  }
}

// A removed item's hash entry passes only to a kept item with the same
// content: one whose stored hash merely matches does not take it, and an
// entry naming a removed item under some other hash goes too.
TEST_F(ClipboardTest, CleanupHandsAContentsEntryOnlyToTheSameContent) {
  auto kept_same = item("kept-same", "shared", 20);
  auto kept_forged = item("kept-forged", "something else", 19);
  kept_forged.hash = clipboard::compute_hash("lookalike");
  auto gone_shared = item("gone-shared", "shared", 2);
  auto gone_lookalike = item("gone-lookalike", "lookalike", 1);
  for (bool ready : {false, true}) {
    SCOPED_TRACE(ready);
    ASSERT_TRUE(db_->clear_clipboard_history().has_value());
    std::vector<KeyWrite> writes;
    for (const auto& it : {kept_same, kept_forged, gone_shared, gone_lookalike}) {
      writes.push_back({"clipboard:" + it.id, it.serialize()});
    }
    writes.push_back({"clipboard_hash:" + clipboard::compute_hash("shared"), "gone-shared"});
    writes.push_back({"clipboard_hash:" + clipboard::compute_hash("lookalike"), "gone-lookalike"});
    writes.push_back({"clipboard_hash:" + clipboard::compute_hash("something else"), "kept-forged"});
    writes.push_back({"clipboard_hash:stale", "gone-shared"});
    ASSERT_TRUE(db_->apply(writes).has_value());
    if (ready) make_index_ready();

    EXPECT_EQ(db_->cleanup_clipboard_history(2, 0).value(), 2u);
    EXPECT_EQ(all_ids(), (std::vector<std::string>{"kept-same", "kept-forged"}));
    EXPECT_EQ(duplicate_id("shared"), "kept-same");
    EXPECT_EQ(raw("clipboard_hash:" + clipboard::compute_hash("lookalike")), std::nullopt);
    EXPECT_EQ(raw("clipboard_hash:stale"), std::nullopt);
    EXPECT_EQ(duplicate_id("something else"), "kept-forged");
  }
}

TEST_F(ClipboardTest, CleanupLimits) {
  set_now(clip_time(100 * kDay));
  // xi is 100 - i days old.
  for (int i = 0; i < 5; ++i) insert(item("x" + std::to_string(i), std::to_string(i), i * kDay));
  const struct {
    std::uint32_t max_count, max_days;
    std::uint32_t removed;
  } cases[] = {
      {0, 0, 0},  {0, 0xffffffffu, 0},  // reaches back before the earliest time there is
      {10, 0, 0}, {4, 0, 1},            // x0
      {0, 98, 1},                       // x1; x2 is exactly 98 days old
      {2, 97, 1},                       // x2 by count; x3 is exactly 97 days old
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db_->cleanup_clipboard_history(c.max_count, c.max_days).value(), c.removed)
        << c.max_count << " " << c.max_days;
  }
  EXPECT_EQ(all_ids(), (std::vector<std::string>{"x4", "x3"}));
}

TEST_F(ClipboardTest, HashMigrationRunsOncePerMarker) {
  auto good = item("good", "one", 1);
  auto wrong = item("wrong", "two", 2);
  wrong.hash = "0000000000000000";
  auto empty = item("empty", "three", 3);
  empty.hash.clear();
  for (const auto& it : {good, wrong, empty}) {
    ASSERT_TRUE(db_->put("clipboard:" + it.id, it.serialize()).has_value());
  }
  ASSERT_TRUE(db_->put("clipboard_hash:stale", "good").has_value());

  EXPECT_EQ(db_->migrate_clipboard_hashes().value(), 2u);
  EXPECT_EQ(raw("clipboard_hash_version"), "sha256-v1");
  EXPECT_EQ(raw("clipboard_hash:stale"), std::nullopt);
  for (const auto& it : {good, wrong, empty}) {
    EXPECT_EQ(db_->get_clipboard_item(it.id).value()->hash, clipboard::compute_hash(it.value));
    EXPECT_EQ(duplicate_id(it.value), it.id);
  }

  // With the marker current nothing is touched.
  ASSERT_TRUE(db_->put("clipboard:wrong", wrong.serialize()).has_value());
  EXPECT_EQ(db_->migrate_clipboard_hashes().value(), 0u);
  EXPECT_EQ(db_->get_clipboard_item("wrong").value()->hash, "0000000000000000");

  ASSERT_TRUE(db_->remove_key("clipboard_hash_version").has_value());
  EXPECT_EQ(db_->migrate_clipboard_hashes().value(), 1u);
  EXPECT_EQ(db_->get_clipboard_item("wrong").value()->hash, clipboard::compute_hash("two"));
}

TEST_F(ClipboardTest, ClearRemovesItemsAndEntriesOnly) {
  ASSERT_TRUE(db_->set_clipboard_config({}).has_value());
  ASSERT_TRUE(db_->migrate_clipboard_hashes().has_value());
  for (bool ready : {false, true}) {
    SCOPED_TRACE(ready);
    if (ready) make_index_ready();
    insert(item("a", "alpha", 1));
    insert(item("b", "beta", 2));
    // A key that is not UTF-8 reads back under another name; it goes all the same.
    ASSERT_TRUE(db_->put("clipboard:\xff", item("odd", "odd", 3).serialize()).has_value());
    EXPECT_EQ(db_->clear_clipboard_history().value(), 3u);
    EXPECT_EQ(db_->get_with_prefix("clipboard:", 10).value(), std::vector<std::string>{});
    EXPECT_EQ(db_->get_with_prefix("clipboard_hash:", 10).value(), std::vector<std::string>{});
    EXPECT_TRUE(raw("clipboard_config").has_value());
    EXPECT_EQ(raw("clipboard_hash_version"), "sha256-v1");
    EXPECT_EQ(all_ids(), std::vector<std::string>{});
    EXPECT_EQ(db_->get_clipboard_count(std::nullopt, false, std::nullopt).value(), 0u);
    EXPECT_EQ(ids_of(db_->search_clipboard_history("alpha", 0, 0)), std::vector<std::string>{});
    EXPECT_EQ(duplicate_id("alpha"), std::nullopt);
  }
}

TEST_F(ClipboardTest, DamagedRecordsAreSkippedAndReportedByTheirOwnText) {
  insert(item("fine", "fine text", 1));
  ASSERT_TRUE(db_->put("clipboard:broken", R"({"id":"broken"})").has_value());
  const auto reader_text = ClipboardItem::from_json(R"({"id":"broken"})").error().text();

  auto read = db_->get_clipboard_item("broken");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text(), reader_text);
  for (bool ready : {false, true}) {
    if (ready) make_index_ready();
    EXPECT_EQ(all_ids(), std::vector<std::string>{"fine"}) << ready;
    EXPECT_EQ(ids_of(db_->search_clipboard_history("fine", 0, 0)),
              std::vector<std::string>{"fine"});
  }
  // A damaged record under the id of a new item is simply replaced.
  insert(item("broken", "mended", 2));
  EXPECT_EQ(all_ids(), (std::vector<std::string>{"broken", "fine"}));
}

TEST_F(ClipboardTest, InsertRefusesAnIdThatIsNotUtf8) {
  auto done = db_->insert_clipboard_item(item("bad\xff", "x", 1));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().text(), "clipboard item id is not valid UTF-8");
  EXPECT_EQ(db_->get_with_prefix("clipboard", 10).value(), std::vector<std::string>{});
}

TEST_F(ClipboardTest, SettingsDefaultStoredAndDamaged) {
  EXPECT_EQ(db_->get_clipboard_config().value(), ClipboardConfig{});
  ClipboardConfig changed;
  changed.max_count = 0;
  changed.position = "center";
  ASSERT_TRUE(db_->set_clipboard_config(changed).has_value());
  EXPECT_EQ(db_->get_clipboard_config().value(), changed);

  ASSERT_TRUE(db_->put("clipboard_config", "{oops").has_value());
  auto damaged = db_->get_clipboard_config();
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().text(), ClipboardConfig::from_json("{oops").error().text());
}

// Concurrent copies of one content, some deleted again: the lookup always
// finds a surviving copy, and the index agrees with the store.
TEST_F(ClipboardTest, ConcurrentWritersKeepEntriesAndIndexInStep) {
  make_index_ready();
  constexpr int kThreads = 4;
  constexpr int kItems = 6;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i) {
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(db_->insert_clipboard_item(item(id, "same", t * 100 + i)).has_value());
        if (i % 2 == 0) {
          EXPECT_TRUE(db_->delete_clipboard_item(id).has_value());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto found = duplicate_id("same");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(db_->get_clipboard_item(*found).value().has_value());
  EXPECT_EQ(db_->get_clipboard_count(std::nullopt, false, std::nullopt).value(),
            static_cast<std::size_t>(kThreads * kItems / 2));
  EXPECT_EQ(db_->get_with_prefix("clipboard:", 999999).value().size(),
            static_cast<std::size_t>(kThreads * kItems / 2));
}

}  // namespace
}  // namespace tvl_db
