// The store's give-back of the pages its texts lie on: the pages of texts
// in its map go, and memory beside the map or where the map lay before it
// grew is never touched, while the map's place is remembered between
// calls. A read's finder finds what the read's own look-ups find, in any
// order of keys. A scan's key ranges, and a second read of one state.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <optional>
#include <vector>

#include "store.h"
#include "tvl_testing/resident_pages.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_db {
namespace {

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
constexpr std::size_t kMapBytes = std::size_t{1} << 22;
constexpr int kRecords = 64;
constexpr std::size_t kRecordBytes = 16 * 1024;

struct Range {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
};

// The one map of `file` in this process.
Range map_of(const std::string& file) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::vector<Range> found;
  while (std::getline(maps, line)) {
    if (!line.ends_with(file)) continue;
    unsigned long long start = 0;
    unsigned long long end = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx", &start, &end) == 2) found.push_back({start, end});
  }
  return found.size() == 1 ? found.front() : Range{};
}

// Memory of this process's own, written through, at `at` exactly; none
// where something else lies.
class Marked {
 public:
  // Where nothing lies; or, `over_held`, over room this test holds with no
  // access, which it holds again once done.
  Marked(std::uintptr_t at, std::size_t bytes, bool over_held = false) : bytes_(bytes), over_held_(over_held) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a place beside the store's map.
    void* got = ::mmap(reinterpret_cast<void*>(at), bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | (over_held ? MAP_FIXED : MAP_FIXED_NOREPLACE), -1, 0);
    if (got == MAP_FAILED) return;
    if (got != reinterpret_cast<void*>(at)) {
      ::munmap(got, bytes);
      return;
    }
    data_ = static_cast<char*>(got);
    std::fill(data_, data_ + bytes_, 'x');
  }
  Marked(const Marked&) = delete;
  Marked& operator=(const Marked&) = delete;
  ~Marked() {
    if (data_ == nullptr) return;
    if (over_held_) {
      ::mmap(data_, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    } else {
      ::munmap(data_, bytes_);
    }
  }
  bool made() const { return data_ != nullptr; }
  // Whether every byte still holds the mark.
  bool intact() const { return std::all_of(data_, data_ + bytes_, [](char c) { return c == 'x'; }); }

 private:
  char* data_ = nullptr;
  std::size_t bytes_;
  bool over_held_;
};

// Room of the test's own on both sides of the store's map, held with no
// access. The system puts other maps right beside a map (the store's lock
// file above it, the heap's blocks below), and a give-back reaching past
// the map's ends shows only in memory the test owns; the store's map is
// grown until it lies where that room is free.
class HeldRoom {
 public:
  static constexpr std::size_t kBytes = std::size_t{1} << 20;
  static constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

  HeldRoom() = default;
  HeldRoom(const HeldRoom&) = delete;
  HeldRoom& operator=(const HeldRoom&) = delete;
  ~HeldRoom() { let_go(); }

  // Grows the map of `file` into a place left free for it, and holds its
  // sides; false where no try found them free.
  bool take(Store& store, const std::string& file) {
    for (int tries = 0; tries < 6; ++tries) {
      const Range before = map_of(file);
      if (before.start >= before.end) return false;
      // Growing by the map's size doubles it. A place of that size and a
      // huge page more (the system may put a large map on a huge page's
      // edge) is made free between two of ours, where the system puts the
      // next map that fits when it finds no higher place.
      const std::size_t grown = 2 * (before.end - before.start);
      const std::size_t hole_bytes = grown + kHugePage;
      const std::size_t reserved = kBytes + kHugePage + hole_bytes + kBytes;
      void* place = ::mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (place == MAP_FAILED) return false;
      const auto at = reinterpret_cast<std::uintptr_t>(place);
      const std::uintptr_t hole = (at + kBytes + kHugePage - 1) & ~(kHugePage - 1);
      below_ = hole - kBytes;
      above_ = hole + hole_bytes;
      // NOLINTBEGIN(performance-no-int-to-ptr): parts of our own place.
      if (below_ > at) ::munmap(place, below_ - at);
      if (above_ + kBytes < at + reserved) {
        ::munmap(reinterpret_cast<void*>(above_ + kBytes), at + reserved - above_ - kBytes);
      }
      ::munmap(reinterpret_cast<void*>(hole), hole_bytes);
      // NOLINTEND(performance-no-int-to-ptr)
      const bool grew = static_cast<bool>(store.make_room(before.end - before.start));
      map_ = map_of(file);
      // The map's sides, taken at once: nothing between these calls maps.
      let_go();
      if (!grew || map_.start >= map_.end) return false;
      below_ = hold(map_.start - kBytes);
      above_ = hold(map_.end);
      if (below_ != 0 && above_ != 0) return true;
      let_go();
    }
    return false;
  }

  Range map() const { return map_; }
  // Whether [at, at + bytes) lies in the room below or above the map.
  bool holds(std::uintptr_t at, std::size_t bytes) const {
    const auto in = [&](std::uintptr_t from) { return from != 0 && at >= from && at + bytes <= from + kBytes; };
    return in(below_) || in(above_);
  }

 private:
  static std::uintptr_t hold(std::uintptr_t at) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a side of the store's map.
    void* got = ::mmap(reinterpret_cast<void*>(at), kBytes, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == MAP_FAILED) return 0;
    if (got != reinterpret_cast<void*>(at)) {
      ::munmap(got, kBytes);
      return 0;
    }
    return at;
  }
  void let_go() {
    // NOLINTBEGIN(performance-no-int-to-ptr): our own room.
    if (below_ != 0) ::munmap(reinterpret_cast<void*>(below_), kBytes);
    if (above_ != 0) ::munmap(reinterpret_cast<void*>(above_), kBytes);
    // NOLINTEND(performance-no-int-to-ptr)
    below_ = above_ = 0;
  }

  std::uintptr_t below_ = 0;
  std::uintptr_t above_ = 0;
  Range map_;
};

std::string_view bytes_at(std::uintptr_t from, std::uintptr_t to) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a stretch the test made.
  return {reinterpret_cast<const char*>(from), to - from};
}

class StorePagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open(dir_.path().string(), kMapBytes);
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(*opened);
    for (int i = 0; i < kRecords; ++i) {
      ASSERT_TRUE(store_->put("record_" + std::to_string(100 + i), std::string(kRecordBytes, 'a' + i % 26)));
    }
  }

  std::string file() const { return (dir_.path() / "data.mdb").string(); }

  // Every record's text, read in `reader` so that its pages are resident.
  std::vector<std::string_view> records(const Store::Reader& reader) const {
    std::vector<std::string_view> texts;
    for (int i = 0; i < kRecords; ++i) {
      auto text = reader.get("record_" + std::to_string(100 + i));
      EXPECT_TRUE(text && *text);
      if (!text || !*text) continue;
      std::size_t sum = 0;
      for (std::size_t at = 0; at < (*text)->size(); at += kPage) sum += static_cast<unsigned char>((**text)[at]);
      EXPECT_GT(sum, 0U);
      texts.push_back(**text);
    }
    return texts;
  }

  // Gives back every record's pages in one read, and checks that they went.
  void give_back_records() {
    auto reader = store_->reader();
    ASSERT_TRUE(reader) << reader.error();
    const auto texts = records(*reader);
    const std::size_t before = tvl_testing::resident_kib_of_mapped(file());
    ASSERT_GE(before, kRecords * kRecordBytes / 1024);
    ASSERT_TRUE(store_->unmap_pages_of(texts));
    EXPECT_LE(tvl_testing::resident_kib_of_mapped(file()), before / 8) << "of " << before << " KiB";
    // The texts read the same.
    for (int i = 0; i < kRecords; ++i) EXPECT_EQ(texts[i], std::string(kRecordBytes, 'a' + i % 26));
  }

  tvl_testing::TempDir dir_;
  std::unique_ptr<Store> store_;
};

TEST_F(StorePagesTest, TheRecordsPagesGoAndMemoryBesideTheMapIsLeftAlone) {
  HeldRoom room;
  ASSERT_TRUE(room.take(*store_, file())) << "no free room beside the store's map";
  // Once to find where the map lies, and again where it is known.
  ASSERT_NO_FATAL_FAILURE(give_back_records());
  ASSERT_NO_FATAL_FAILURE(give_back_records());
  const Range map = map_of(file());
  ASSERT_LT(map.start, map.end);
  ASSERT_EQ(map.start, room.map().start);
  struct Case {
    const char* name;
    std::uintptr_t marked;  // where the test's own memory lies
    std::size_t marked_bytes;
    std::uintptr_t from, to;  // the stretch given back
  };
  const std::uintptr_t page = kPage;
  // A give-back of the block around each text too stops at the map's ends.
  constexpr std::size_t kBlock = std::size_t{64} << 10;
  const std::uintptr_t block = kBlock;
  const Case cases[] = {
      {"before the map, into it", map.start - 8 * page, 8 * page, map.start - 4 * page, map.start + 4 * page},
      {"from the map on past its end", map.end, kBlock, map.end - 4 * page, map.end + 4 * page},
      {"in no map of the store's", map.start - 64 * page, kBlock, map.start - 60 * page, map.start - 56 * page},
      {"the map's first page, its block reaching before", map.start - block, kBlock, map.start, map.start + page},
      {"the map's last page, its block reaching past", map.end, kBlock, map.end - page, map.end},
  };
  for (const std::size_t around : {std::size_t{0}, kBlock}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (around == 0 ? "" : ", with its block"));
      ASSERT_TRUE(room.holds(c.marked, c.marked_bytes));
      Marked mine(c.marked, c.marked_bytes, /*over_held=*/true);
      ASSERT_TRUE(mine.made());
      auto reader = store_->reader();
      ASSERT_TRUE(reader) << reader.error();
      const std::string_view stretch = bytes_at(c.from, c.to);
      ASSERT_TRUE(store_->unmap_pages_of(std::span(&stretch, 1), around));
      EXPECT_TRUE(mine.intact());
    }
  }
}

// A text's block goes with it: the pages the system mapped in around a
// page read, which hold other records.
TEST_F(StorePagesTest, ATextsBlockGoesWithItAndTheRecordsReadTheSame) {
  ASSERT_NO_FATAL_FAILURE(give_back_records());
  auto reader = store_->reader();
  ASSERT_TRUE(reader) << reader.error();
  const auto texts = records(*reader);
  const std::size_t before = tvl_testing::resident_kib_of_mapped(file());
  // One record of every four, each four pages of the sixteen of a block.
  std::vector<std::string_view> some;
  for (std::size_t i = 0; i < texts.size(); i += 4) some.push_back(texts[i]);
  ASSERT_TRUE(store_->unmap_pages_of(some, std::size_t{64} << 10));
  EXPECT_LE(tvl_testing::resident_kib_of_mapped(file()), before / 4) << "of " << before << " KiB";
  for (int i = 0; i < kRecords; ++i) EXPECT_EQ(texts[i], std::string(kRecordBytes, 'a' + i % 26));
}

TEST_F(StorePagesTest, WhereTheMapLayBeforeItGrewIsLeftAlone) {
  ASSERT_NO_FATAL_FAILURE(give_back_records());
  const Range old = map_of(file());
  ASSERT_LT(old.start, old.end);
  // Taken on either side of the map where free, so that the grown map
  // cannot take the old one's place and stretch out from it.
  const Marked below(old.start - 4 * kMapBytes, 4 * kMapBytes);
  const Marked above(old.end, 4 * kMapBytes);
  ASSERT_TRUE(store_->make_room(4 * kMapBytes));
  const Range grown = map_of(file());
  ASSERT_TRUE(grown.end <= old.start || grown.start >= old.end) << "the grown map is where the old one was";

  Marked mine(old.start, old.end - old.start);
  ASSERT_TRUE(mine.made());
  {
    auto reader = store_->reader();
    ASSERT_TRUE(reader) << reader.error();
    const std::string_view stretch = bytes_at(old.start, old.end);
    ASSERT_TRUE(store_->unmap_pages_of(std::span(&stretch, 1)));
    EXPECT_TRUE(mine.intact());
  }
  // The grown map's pages still go.
  ASSERT_NO_FATAL_FAILURE(give_back_records());
}

// Many pages of keys sharing long beginnings, some the beginning of
// another, asked through one finder in the orders a caller may ask them:
// each answer, found or not, is the read's own look-up of that key, also
// after a miss before the first key, between two and after the last.
TEST(StoreFinder, FindsWhatTheReadFindsInAnyOrder) {
  tvl_testing::TempDir dir;
  auto opened = Store::open(dir.path().string(), std::size_t{1} << 24);
  ASSERT_TRUE(opened) << opened.error();
  Store& store = **opened;
  std::vector<std::string> stored;
  std::vector<std::string> asked = {"", "a", "record_", "record_00000000", "zzz"};
  for (int i = 0; i < 3000; ++i) {
    // Eight bytes alike after "record_" for most of them, told apart later.
    std::string key = "record_0000000" + std::to_string(i % 7) + "_" + std::to_string(i);
    stored.push_back(key);
    asked.push_back(key);
    asked.push_back(key + "_missing");
    asked.push_back(key.substr(0, key.size() - 1) + "~");
  }
  stored.push_back("record_0000000");  // the beginning of many others
  asked.push_back("record_0000000");
  ASSERT_TRUE(store.write([&](Store::Batch& batch) -> Store::Result<void> {
    for (const auto& key : stored) {
      if (auto put = batch.put(key, "value of " + key + std::string(key.size() % 5 * 40, '.')); !put) return put;
    }
    return {};
  }));
  auto reader = store.reader();
  ASSERT_TRUE(reader) << reader.error();
  const auto in_order = [](std::vector<std::string> keys, bool ascending) {
    std::sort(keys.begin(), keys.end());
    if (!ascending) std::reverse(keys.begin(), keys.end());
    return keys;
  };
  std::vector<std::string> shuffled = asked;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(94));
  const std::vector<std::pair<std::string, std::vector<std::string>>> orders = {
      {"ascending", in_order(asked, true)},
      {"descending", in_order(asked, false)},
      {"at random", shuffled},
      {"as written", asked},
  };
  for (const auto& [name, keys] : orders) {
    SCOPED_TRACE(name);
    auto finder = reader->finder();
    ASSERT_TRUE(finder) << finder.error();
    std::size_t found = 0;
    for (const auto& key : keys) {
      const auto expected = reader->get(key);
      const auto got = finder->get(key);
      ASSERT_TRUE(expected && got) << key;
      ASSERT_EQ(*got, *expected) << key;
      if (*got) ++found;
    }
    EXPECT_EQ(found, stored.size());
  }
}

// A finder steps from the record its last key left it on to a key a few
// records on, and searches for any other: wherever the last key left it
// (past a gap wider than its steps, past the last record, before the
// first), it answers each key as the read does.
TEST(StoreFinder, AnswersAsTheReadWhereverTheLastKeyLeftIt) {
  tvl_testing::TempDir dir;
  auto opened = Store::open(dir.path().string(), std::size_t{1} << 22);
  ASSERT_TRUE(opened) << opened.error();
  Store& store = **opened;
  const auto key = [](int i) {
    std::string n = std::to_string(i);
    return "k" + std::string(5 - n.size(), '0') + n;
  };
  ASSERT_TRUE(store.write([&](Store::Batch& batch) -> Store::Result<void> {
    for (int i = 0; i < 1000; i += 2) {
      if (auto put = batch.put(key(i), "value " + key(i)); !put) return put;
    }
    return {};
  }));
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"every fortieth, then the ones between", {key(0), key(40), key(80), key(82), key(84), key(86)}},
      {"a missing key between two, then the next", {key(10), key(11), key(12), key(13), key(14)}},
      {"the same key twice, then one before it", {key(20), key(20), key(18), key(22)}},
      {"the last, past it, then the first", {key(998), key(999), "zz", key(0), key(2)}},
      {"past the last twice, then the last", {"zz", "zzz", key(998)}},
      {"before the first, then the first", {"a", key(0)}},
  };
  auto reader = store.reader();
  ASSERT_TRUE(reader) << reader.error();
  for (const auto& [name, keys] : cases) {
    SCOPED_TRACE(name);
    auto finder = reader->finder();
    ASSERT_TRUE(finder) << finder.error();
    for (const auto& asked : keys) {
      const auto expected = reader->get(asked);
      const auto got = finder->get(asked);
      ASSERT_TRUE(expected && got) << asked;
      EXPECT_EQ(*got, *expected) << asked;
    }
  }
}

// A range of a prefix is its keys from `from` on, before `to`: cut at
// ascending keys, a prefix's ranges visit each of its keys once.
TEST(StoreRanges, ARangeIsTheKeysOfItsPrefixFromItsStartToBeforeItsEnd) {
  tvl_testing::TempDir dir;
  auto opened = Store::open(dir.path().string(), std::size_t{1} << 22);
  ASSERT_TRUE(opened) << opened.error();
  Store& store = **opened;
  for (const char* key : {"0_before", "a_", "a_0", "a_1", "a_10", "a_2", "a_9", "a_\xff", "a`", "b_0"}) {
    ASSERT_TRUE(store.put(key, std::string("value of ") + key));
  }
  auto reader = store.reader();
  ASSERT_TRUE(reader) << reader.error();
  const auto range = [&](std::string_view from, std::string_view to) {
    std::string met;
    EXPECT_TRUE(reader->scan_range("a_", from, to, [&](std::string_view key, std::string_view value) {
      EXPECT_EQ(value, "value of " + std::string(key));
      met += std::string(key) + " ";
      return true;
    }));
    return met;
  };
  const struct {
    std::string_view from, to, met;
  } cases[] = {
      {"", "", "a_ a_0 a_1 a_10 a_2 a_9 a_\xff "},  // from before the prefix: its start
      {"a_", "", "a_ a_0 a_1 a_10 a_2 a_9 a_\xff "},
      {"a_1", "a_2", "a_1 a_10 "},  // from a key itself, to before another
      {"a_10", "a_9", "a_10 a_2 "},
      {"a_11", "", "a_2 a_9 a_\xff "},  // from between keys
      {"a_9", "a_9", ""},
      {"a_9", "a_1", ""},                // an end before the start
      {"a_\xff", "", "a_\xff "},         // to the prefix's end, not past it
      {"a_\xff\xff", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(range(c.from, c.to), c.met) << c.from << " .. " << c.to;
  // Cut at ascending keys, the ranges are the whole prefix once.
  EXPECT_EQ(range("", "a_1") + range("a_1", "a_10") + range("a_10", "a_5") + range("a_5", ""), range("", ""));
}

// A read of the same state is had on another thread while nothing was
// written since the first read began, and it sees the same pages; never
// on the thread holding the first, nor once a write landed.
TEST(StoreRanges, AReadAlikeSeesTheSamePagesUntilAWriteLands) {
  tvl_testing::TempDir dir;
  auto opened = Store::open(dir.path().string(), std::size_t{1} << 22);
  ASSERT_TRUE(opened) << opened.error();
  Store& store = **opened;
  ASSERT_TRUE(store.put("k", "the first text"));
  auto reader = store.reader();
  ASSERT_TRUE(reader) << reader.error();
  const std::string_view seen = reader->get("k").value().value();
  const auto on_another_thread = [&] {
    std::optional<std::string_view> got;
    bool had = false;
    std::thread([&] {
      auto alike = reader->alike();
      had = alike.has_value();
      if (alike) got = alike->get("k").value();
    }).join();
    return std::pair{had, got};
  };
  const auto [had, got] = on_another_thread();
  ASSERT_TRUE(had);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data(), seen.data());
  EXPECT_EQ(*got, "the first text");
  // This thread holds a read already.
  EXPECT_FALSE(reader->alike());
  ASSERT_TRUE(store.put("k", "a later text"));
  EXPECT_FALSE(on_another_thread().first);
  EXPECT_EQ(seen, "the first text");
}

}  // namespace
}  // namespace tvl_db
