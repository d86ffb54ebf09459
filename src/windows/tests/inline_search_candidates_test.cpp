// The inline-search candidates: ranking by where the keyword stands (after
// full Unicode lower-casing), one candidate per file, at most five, ties in
// the trigger list's order, the preview cut at 4,096 characters, and an
// empty keyword ranked by the usage statistics of a real store.
#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>
#include <atomic>
#include <chrono>

#include "orvane_utils/text.h"
#include "tavrel_lib/stats/usage_stats.h"
#include "tavrel_lib/windows/inline_search.h"
#include "tvl_db/database.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::windows::inline_search {
namespace {

using Keys = std::vector<std::string>;

// The contents of the files of the entries made below, by file key, as a
// store would hold them: the list holds none.
std::map<std::string, std::string, std::less<>>& contents_by_key() {
  static std::map<std::string, std::string, std::less<>> contents;
  return contents;
}

Contents stored() {
  return [](const tvl_models::TriggerEntry& e) -> std::optional<std::string> {
    const auto found = contents_by_key().find(e.file_key());
    if (found == contents_by_key().end()) return std::nullopt;
    return found->second;
  };
}

tvl_models::TriggerEntry entry(std::string key, std::string abbr_prefix, std::string filename,
                              std::string content = "") {
  contents_by_key()[key] = std::move(content);
  return tvl_models::TriggerEntry(tvl_models::TriggerEntryFields{.key = std::move(key),
                                                                 .filename = std::move(filename),
                                                                 .env = "plain",
                                                                 .abbr_prefix = std::move(abbr_prefix)});
}

std::vector<InlineSearchCandidate> found_for(std::string_view keyword,
                                             const std::vector<tvl_models::TriggerEntry>& triggers) {
  return search_candidates(keyword, triggers, UsageMap{}, stored());
}

Keys keys_of(const std::vector<InlineSearchCandidate>& found) {
  Keys out;
  for (const auto& c : found) out.push_back(c.file_key);
  return out;
}

TEST(InlineSearchRanking, AbbreviationBeforeNameBeforeContentOneFileEach) {
  const std::vector<tvl_models::TriggerEntry> triggers = {
      entry("k1", ";ab", "note", "ab in a note"),
      entry("k2", ";x", "lab report", "zz"),
      entry("k3", ";y", "other", "the lab"),
      entry("k4", ";abab", "ab", "ab"),  // both abbreviation and name: 100, not 150
      entry("k5", ";z", "a", "a"),
      // The same file twice: a name match, then a better abbreviation match.
      entry("k6", ";q", "ab name"),
      entry("k6", ";qab", "ab name"),
  };
  struct Case {
    std::string keyword;
    Keys keys;
    std::string k6_abbr;
  };
  const Case cases[] = {
      {"AB", {"k1", "k4", "k6", "k2", "k3"}, ";qab"},
      {"lab", {"k2", "k3"}, ""},
      {"a", {"k1", "k4", "k6", "k2", "k5"}, ";qab"},  // one character: never the content
      {"the", {"k3"}, ""},                            // two or more: the content too
      {"nothing", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    const auto found = found_for(c.keyword, triggers);
    EXPECT_EQ(keys_of(found), c.keys);
    for (const auto& f : found) {
      if (f.file_key == "k6") {
        EXPECT_EQ(f.abbr_prefix, c.k6_abbr) << "filled from the entry with the best score";
      }
    }
  }
  // In the opposite order the first entry keeps the file.
  const std::vector<tvl_models::TriggerEntry> reversed = {entry("k6", ";qab", "ab one"), entry("k6", ";ab", "ab two")};
  const auto kept = found_for("ab", reversed);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].filename, "ab one");
  EXPECT_TRUE(found_for("ab", {}).empty());
}

TEST(InlineSearchRanking, FullUnicodeLowerCasingOfBothSides) {
  struct Case {
    const char* name;
    std::string keyword;
    std::string text;  // the file name
    bool found;
  };
  const Case cases[] = {
      // Turkish capital I with dot lowers to i and a combining dot above.
      {"Turkish dotted capital", "\xC4\xB0stanbul", "i\xCC\x87stanbul.txt", true},
      {"Turkish dotted capital, plain i", "\xC4\xB0stanbul", "istanbul.txt", false},
      // German sharp s: its capital lowers back to it; "SS" does not.
      {"German capital sharp s", "STRA\xE1\xBA\x9E" "E", "stra\xC3\x9F" "e", true},
      {"German SS", "STRASSE", "stra\xC3\x9F" "e", false},
      {"Greek final sigma", "\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82 notes", true},
      {"Kelvin sign in the text", "k", "\xE2\x84\xAA" "elvin", true},
      {"accented capital", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(found_for(c.keyword, {entry("k", ";none", c.text)}).size(), c.found ? 1u : 0u);
  }
}

// The matcher folds texts for ASCII keywords byte by byte, which is exact
// only while no character but these two lowers to an ASCII letter.
TEST(InlineSearchRanking, OnlyTwoCharactersBeyondAsciiLowerToAscii) {
  std::vector<char32_t> lowering_to_ascii;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string utf8;
    if (c < 0x800) {
      utf8 = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      utf8 = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      utf8 = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    const std::string lowered = orvane_utils::text::to_lower(utf8);
    if (std::ranges::any_of(lowered, [](char b) { return (static_cast<unsigned char>(b) & 0x80) == 0; })) {
      lowering_to_ascii.push_back(c);
    }
  }
  EXPECT_EQ(lowering_to_ascii, (std::vector<char32_t>{0x130, 0x212A}));
}

TEST(InlineSearchRanking, AtMostFiveAndEqualScoresKeepTheListOrder) {
  std::vector<tvl_models::TriggerEntry> triggers;
  for (int i = 0; i < 7; ++i) triggers.push_back(entry("f" + std::to_string(i), ";sig" + std::to_string(i), "x"));
  triggers.insert(triggers.begin() + 2, entry("name", ";n", "sig by name"));
  const Keys first_five = {"f0", "f1", "f2", "f3", "f4"};
  for (int call = 0; call < 20; ++call) {
    ASSERT_EQ(keys_of(found_for("sig", triggers)), first_five) << "call " << call;
  }
  // A better score is not pushed out by earlier equals.
  triggers.push_back(entry("late", ";late", "x", ""));
  triggers.push_back(entry("best", ";sig-best", "x"));
  EXPECT_EQ(keys_of(found_for("sig", triggers)), first_five);
  EXPECT_EQ(keys_of(found_for("best", triggers)), Keys{"best"});
}

TEST(InlineSearchRanking, ContentMatchesFillTheRoomNamesLeaveInListOrder) {
  std::vector<tvl_models::TriggerEntry> triggers;
  for (int i = 0; i < 8; ++i) triggers.push_back(entry("c" + std::to_string(i), ";x", "x", "the word here"));
  triggers.push_back(entry("named", ";n", "word list"));
  triggers.push_back(entry("c0", ";word", "x"));  // a later entry of c0 by abbreviation
  EXPECT_EQ(keys_of(found_for("word", triggers)), (Keys{"c0", "named", "c1", "c2", "c3"}));
}

TEST(InlineSearchRanking, ThePreviewIsTheFirst4096Characters) {
  const std::string astral = "\xF0\x9F\x98\x80";  // one character outside the BMP
  std::string content;
  for (int i = 0; i < 5000; ++i) content += (i % 2 == 0) ? astral : "a";
  const std::string exact(4096, 'b');
  const auto found = found_for("", {entry("long", ";l", "l", content), entry("exact", ";e", "e", exact)});
  ASSERT_EQ(found.size(), 2u);
  std::string expected;
  for (int i = 0; i < 4096; ++i) expected += (i % 2 == 0) ? astral : "a";
  EXPECT_EQ(found[0].content_preview, expected);
  EXPECT_EQ(found[1].content_preview, exact);
}

using List = std::shared_ptr<const std::vector<tvl_models::TriggerEntry>>;

// The cache passes over contents by the pairs of characters they hold and
// keeps lower-cased names: every answer must be the one found afresh.
TEST(InlineSearchCache, AnswersAsTheSearchWithoutIt) {
  const List triggers = std::make_shared<const std::vector<tvl_models::TriggerEntry>>(std::vector{
      entry("plain", ";p", "plain", "Dear team, thanks for the update."),
      entry("upper", ";u", "upper", "HELLO WORLD, MEETING TOMORROW"),
      entry("kelvin", ";kv", "kelvin", "a \xE2\x84\xAA" "ey point"),           // Kelvin sign, then "ey"
      entry("dotted", ";dt", "dotted", "\xC4\xB0stanbul and \xC4\xB0s"),    // capital I with dot above
      entry("accent", ";ac", "accent", "caf\xC3\xA9 cr\xC3\xA8me \xC3\x89T\xC3\x89"),
      entry("punct", ";pu", "punct", "a+b=c; x_y|z {q} 12:30"),
      entry("digits", ";dg", "digits", "invoice 2026-12-18 #4711"),
      entry("twice", ";tw", "twice", "first entry of a file"),
      entry("twice", ";tw2", "twice", "second entry of a file, with deadline"),
      entry("named", ";deadline", "deadline list", "nothing here"),
      // Names that are not their own fold: capitals, letters beyond ASCII.
      entry("caps", ";Sig", "Signature FILE.txt", "nothing"),
      entry("folded", ";\xC3\x87" "a", "R\xC3\xA9sum\xC3\xA9 \xE2\x84\xAA" "elvin", "nothing either"),
  });
  const char* keywords[] = {
      "sig",       "e fi",      ";sig",    "\xC3\xA7",  "kelvin",      "sum\xC3\xA9", "R\xC3\x89SUM",
      "",          "e",         "de",      "team",    "hello world", "lo w",   "ey p", "key",   "key point",
      "istanbul",  "i\xCC\x87stanbul", "is", "\xC4\xB0S", "caf\xC3\xA9", "CAF\xC3\x89", "\xC3\xA9t\xC3\xA9",
      "c; x",      "{q}",       "12:30",   "2026-12", "#47",         "deadline", "of a", "zq",   "schedule",
      "rld, m",    "\xC3\xA8m", "qq"};
  CandidateCache cache(stored());
  // Another built ahead, as a rebuild of the list does.
  CandidateCache ahead(stored());
  ahead.prepare(triggers);
  EXPECT_TRUE(ahead.prepared(triggers));
  for (const char* keyword : keywords) {
    SCOPED_TRACE(keyword);
    const auto fresh = search_candidates(keyword, *triggers, UsageMap{}, stored());
    // Twice: the first search of the list builds what the second reuses.
    EXPECT_EQ(cache.search(keyword, triggers, nullptr, nullptr), fresh);
    EXPECT_EQ(cache.search(keyword, triggers, nullptr, nullptr), fresh);
    EXPECT_EQ(ahead.search(keyword, triggers, nullptr, nullptr), fresh);
  }
  EXPECT_TRUE(cache.prepared(triggers)) << "content keywords were searched";
  // Some rows must find something, or the comparison proves little.
  EXPECT_EQ(keys_of(cache.search("key point", triggers, nullptr, nullptr)), Keys{"kelvin"});
  EXPECT_EQ(keys_of(cache.search("lo w", triggers, nullptr, nullptr)), Keys{"upper"});
  EXPECT_EQ(keys_of(cache.search("istanbul", triggers, nullptr, nullptr)), Keys{});
  EXPECT_EQ(keys_of(cache.search("i\xCC\x87stanbul", triggers, nullptr, nullptr)), Keys{"dotted"});
  EXPECT_EQ(keys_of(cache.search("CAF\xC3\x89", triggers, nullptr, nullptr)), Keys{"accent"});
  EXPECT_EQ(keys_of(cache.search("deadline", triggers, nullptr, nullptr)), (Keys{"named", "twice"}));
  EXPECT_EQ(keys_of(cache.search("e fi", triggers, nullptr, nullptr)), Keys{"caps"});
  EXPECT_EQ(keys_of(cache.search("kelvin", triggers, nullptr, nullptr)), (Keys{"kelvin", "folded"}));
  EXPECT_TRUE(cache.search("e", nullptr, nullptr, nullptr).empty());
}

// The summaries a list keeps of its contents let a search pass over the
// contents that cannot hold a keyword; pairs of bytes with a digit or a
// sign share their room there. Whatever its bytes, every keyword a content
// holds finds it, and every other one finds what a search without the
// summaries finds.
TEST(InlineSearchCache, EveryKeywordAContentHoldsFindsIt) {
  std::string printable;
  for (char c = ' '; c <= '~'; ++c) printable += c;
  for (const std::size_t step : {1, 2, 3, 4, 6, 7}) {
    // Every printable byte once, in an order of its own, and one beyond ASCII.
    std::string content;
    for (std::size_t j = 0; j < printable.size(); ++j) content += printable[(j * step + step) % printable.size()];
    content.insert(step * 10, "\xC3\xA9");
    const std::string key = "bytes" + std::to_string(step);
    const List list = std::make_shared<const std::vector<tvl_models::TriggerEntry>>(
        std::vector{entry(key, ";\t", "\t", content)});
    CandidateCache cache(stored());
    cache.prepare(list);
    SCOPED_TRACE(content);
    for (std::size_t at = 0; at + 3 <= content.size(); ++at) {
      for (const std::size_t length : {2, 3}) {
        const std::string keyword = content.substr(at, length);
        if (std::ranges::any_of(keyword, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) continue;
        EXPECT_EQ(keys_of(cache.search(keyword, list, nullptr, nullptr)), Keys{key}) << keyword;
      }
    }
    EXPECT_EQ(keys_of(cache.search("\xC3\x89" + content.substr(step * 10 + 2, 1), list, nullptr, nullptr)),
              Keys{key});
    for (const char first : printable) {
      for (const char second : {'0', '7', 'q', '#', '~', ' '}) {
        const std::string keyword{first, second};
        EXPECT_EQ(cache.search(keyword, list, nullptr, nullptr), found_for(keyword, *list)) << keyword;
      }
    }
  }
}

// The summaries are kept by pair of bytes, each pair with the places of
// the contents that hold it: as numbers where few hold it, a bit a place
// where many do, whatever order the contents came in. A search walks only
// the places that hold every pair of its keyword, so a content is found
// wherever it lies in a long list: at its ends, on either side of a word
// of places, among places that hold only some of the keyword's pairs.
TEST(InlineSearchCache, AContentFewOfALongListHoldIsFoundWhereverItLies) {
  constexpr std::size_t kPlaces = 300;
  struct Case {
    std::vector<std::size_t> places;  // those whose content holds `text`
    std::string text;
    std::string keyword;
    std::vector<std::size_t> found;  // the places found, in the list's order
  };
  const auto holds_jk = [](std::size_t place) {
    return place % 2 == 0 && (place < 20 || (place >= 140 && place < 160) || place >= 280);
  };
  const std::vector<std::size_t> twelve = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const Case cases[] = {
      {{0}, "zqx", "zqx", {0}},
      {{63}, "zqx", "zqx", {63}},
      {{64}, "zqx", "zqx", {64}},
      {{299}, "zqx", "zqx", {299}},
      {{1, 64, 65, 190}, "zqx", "zqx", {1, 64, 65, 190}},
      {{62, 63, 126, 127, 128, 129, 200}, "zqx", "zqx", {62, 63, 126, 127, 128}},
      {twelve, "zqx", "zqx", {5, 6, 7, 8, 9}},
      // Every other content of three runs holds "jk" (`holds_jk`): its
      // pair's places have holes within a word of places and of whole words.
      {{1, 3, 62, 64, 65, 170, 299}, "zqx", "jk zq", {}},
      {{10, 100, 150, 170, 290}, "zqx", "jk zq", {10, 150, 290}},
      {{18, 60, 142, 299}, "zqx", "jk zq", {18, 142}},
      {twelve, "zqx", "jk zq", {6, 8, 10, 12, 14}},
      // Each pair of "zqx" held by some, the whole of it by one.
      {{3, 40, 64, 200}, "zq qx", "zqx", {}},
      {{3, 40, 64, 200}, "zq qx zqx", "qx z", {3, 40, 64, 200}},
      // A keyword beyond ASCII: the contents that hold a byte beyond it.
      {{0, 64, 128, 299}, "z\xC3\xA9x", "Z\xC3\x89", {0, 64, 128, 299}},
      {twelve, "z\xC3\xA9x", "\xC3\xA9x", {5, 6, 7, 8, 9}},
      {{7}, "z\xC3\xA9x", "\xC3\xA9y", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword + " in " + testing::PrintToString(c.places));
    std::vector<tvl_models::TriggerEntry> entries;
    for (std::size_t place = 0; place < kPlaces; ++place) {
      std::string content = "Dear team, thanks for the update.";
      if (holds_jk(place)) content += " jk";
      if (std::ranges::find(c.places, place) != c.places.end()) {
        content += " " + c.text;
      } else if (holds_jk(place)) {
        content += " ok";  // so that a "k" and a space follow every "jk"
      }
      const std::string n = std::to_string(place);
      entries.push_back(entry("long" + n, ";l" + n, "long " + n, content));
    }
    const List list = std::make_shared<const std::vector<tvl_models::TriggerEntry>>(entries);
    CandidateCache cache(stored());
    cache.prepare(list);
    // Built from the contents in another order than the list's, as the
    // store hands them over.
    CandidateCache reversed(stored(), [](const std::vector<tvl_models::TriggerEntry>& triggers,
                                         const EachContent& each) {
      for (std::size_t i = triggers.size(); i-- > 0;) each(i, *stored()(triggers[i]));
      return true;
    });
    reversed.prepare(list);
    // Handed over on four threads at once, as the store reads a large
    // list's contents side by side.
    CandidateCache side_by_side(stored(), [](const std::vector<tvl_models::TriggerEntry>& triggers,
                                             const EachContent& each) {
      std::vector<std::jthread> threads;
      for (std::size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
          for (std::size_t i = t; i < triggers.size(); i += 4) each(i, *stored()(triggers[i]));
        });
      }
      return true;
    });
    side_by_side.prepare(list);
    Keys expected;
    for (const std::size_t place : c.found) expected.push_back("long" + std::to_string(place));
    EXPECT_EQ(keys_of(found_for(c.keyword, entries)), expected);
    EXPECT_EQ(keys_of(cache.search(c.keyword, list, nullptr, nullptr)), expected);
    EXPECT_EQ(keys_of(reversed.search(c.keyword, list, nullptr, nullptr)), expected);
    EXPECT_EQ(keys_of(side_by_side.search(c.keyword, list, nullptr, nullptr)), expected);
  }
}

TEST(InlineSearchCache, ANewListIsSearchedAsItIs) {
  CandidateCache cache(stored());
  auto first = std::make_shared<const std::vector<tvl_models::TriggerEntry>>(
      std::vector{entry("a", ";a", "a", "alpha words"), entry("b", ";b", "b")});
  EXPECT_EQ(keys_of(cache.search("", first, nullptr, nullptr)), (Keys{"a", "b"}));
  EXPECT_EQ(keys_of(cache.search("alpha", first, nullptr, nullptr)), Keys{"a"});
  // The library changed: a rebuilt list, perhaps where the old one was.
  first.reset();
  const auto second = std::make_shared<const std::vector<tvl_models::TriggerEntry>>(
      std::vector{entry("c", ";c", "c", "gamma words"), entry("a", ";a", "a", "no longer")});
  EXPECT_EQ(keys_of(cache.search("", second, nullptr, nullptr)), (Keys{"c", "a"}));
  EXPECT_EQ(keys_of(cache.search("alpha", second, nullptr, nullptr)), Keys{});
  EXPECT_EQ(keys_of(cache.search("gamma", second, nullptr, nullptr)), Keys{"c"});
}

// A list built ahead serves the searches that follow; one built while
// another was searched is dropped for it.
TEST(InlineSearchCache, AListIsBuiltAheadForTheSearchesThatFollow) {
  CandidateCache cache(stored());
  const List old_list = std::make_shared<const std::vector<tvl_models::TriggerEntry>>(
      std::vector{entry("a", ";a", "a", "alpha words")});
  const List new_list = std::make_shared<const std::vector<tvl_models::TriggerEntry>>(
      std::vector{entry("b", ";b", "b", "beta words")});
  EXPECT_FALSE(cache.prepared(old_list));
  cache.prepare(nullptr);
  cache.prepare(old_list);
  EXPECT_TRUE(cache.prepared(old_list));
  EXPECT_EQ(keys_of(cache.search("words", old_list, nullptr, nullptr)), Keys{"a"});
  // Names searched first; the contents are read ahead afterwards.
  EXPECT_EQ(keys_of(cache.search("b", new_list, nullptr, nullptr)), Keys{"b"});
  EXPECT_FALSE(cache.prepared(new_list));
  cache.prepare(new_list);
  EXPECT_TRUE(cache.prepared(new_list));
  EXPECT_FALSE(cache.prepared(old_list));
  EXPECT_EQ(keys_of(cache.search("words", new_list, nullptr, nullptr)), Keys{"b"});
}

// Building a list ahead reads every content once, all at once where the
// reader of them all is given, one by one where it is not or fails; a
// second build ahead of the same list started meanwhile (start-up asks
// twice) waits for the first instead of reading them all again. The
// answers are the same every way.
TEST(InlineSearchCache, AListBuiltAheadReadsEachContentOnce) {
  std::vector<tvl_models::TriggerEntry> entries;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    entries.push_back(entry("once" + n, ";o" + n, "once " + n, i % 3 == 0 ? "some words " + n : "other text"));
  }
  const List list = std::make_shared<const std::vector<tvl_models::TriggerEntry>>(entries);
  enum class All { None, Works, Fails };
  for (const All all : {All::None, All::Works, All::Fails}) {
    SCOPED_TRACE(static_cast<int>(all));
    std::atomic<int> one_by_one{0};
    std::atomic<int> at_once{0};
    Contents counted = [&, read = stored()](const tvl_models::TriggerEntry& e) {
      // The first read is slow, so that the second build ahead starts
      // while the first still reads.
      if (one_by_one++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
      return read(e);
    };
    AllContents every;
    if (all != All::None) {
      every = [&, works = all == All::Works](const std::vector<tvl_models::TriggerEntry>& triggers,
                                             const EachContent& each) {
        ++at_once;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (!works) return false;
        // In another order than the list's, as the store's keys are.
        for (std::size_t i = triggers.size(); i-- > 0;) {
          const auto found = contents_by_key().find(triggers[i].file_key());
          if (found != contents_by_key().end()) each(i, found->second);
        }
        return true;
      };
    }
    CandidateCache cache(counted, every);
    std::thread first([&] { cache.prepare(list); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    cache.prepare(list);
    first.join();
    EXPECT_TRUE(cache.prepared(list));
    EXPECT_EQ(at_once.load(), all == All::None ? 0 : 1);
    EXPECT_EQ(one_by_one.load(), all == All::Works ? 0 : static_cast<int>(entries.size()));
    for (const char* keyword : {"words", "so", "other", "zq", "3"}) {
      EXPECT_EQ(cache.search(keyword, list, nullptr, nullptr), found_for(keyword, entries)) << keyword;
    }
  }
}

class InlineSearchUsageTest : public testing::Test {
 protected:
  void SetUp() override {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = tvl_db::Database::open(dir_.path().string(), options);
    ASSERT_TRUE(opened) << opened.error().text();
    db_ = std::shared_ptr<tvl_db::Database>(std::move(*opened));
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
      triggers_.push_back(entry(std::string("file_") + name, std::string(";") + name, name));
    }
  }
  void store(std::string_view text) { ASSERT_TRUE(db_->put(stats::kStatsKey, text)); }
  Keys empty_keyword() { return keys_of(search_candidates("", triggers_, db_.get(), db_.get())); }

  tvl_testing::TempDir dir_;
  std::shared_ptr<tvl_db::Database> db_;
  std::vector<tvl_models::TriggerEntry> triggers_;
};

TEST_F(InlineSearchUsageTest, TheMostUsedComeFirstUnderTheirPrefixedAbbreviation) {
  const Keys list_order = {"file_a", "file_b", "file_c", "file_d", "file_e"};
  EXPECT_EQ(empty_keyword(), list_order) << "no record: list order";
  EXPECT_EQ(keys_of(search_candidates("", triggers_, nullptr, nullptr)), list_order);

  struct Case {
    const char* name;
    std::string record;
    Keys keys;
  };
  const std::vector<Case> cases{
      {"the whole record",
       R"({"total_expansions":13,"total_chars_saved":99,"last_used":null,"daily_usage":[{"date":"2026-01-01","count":1}],)"
       R"("snippet_usage":{";f":9,";c":4,"f":100,";unknown":50}})",
       {"file_f", "file_c", "file_a", "file_b", "file_d"}},
      {"counts alone", R"({"snippet_usage":{";h":1}})", {"file_h", "file_a", "file_b", "file_c", "file_d"}},
      {"the array form", R"([{";g":2}])", {"file_g", "file_a", "file_b", "file_c", "file_d"}},
      {"no counts", R"({"total_expansions":3})", list_order},
      {"an empty array", "[]", list_order},
      {"not JSON", "{", list_order},
      {"a repeated member", R"({"snippet_usage":{";h":1},"snippet_usage":{";h":1}})", list_order},
      {"not an object", "12", list_order},
      {"a second element", R"([{";h":1},1])", list_order},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.record);
    EXPECT_EQ(empty_keyword(), c.keys);
  }
}

TEST_F(InlineSearchUsageTest, TheCountsAreOnlyForTheEmptyKeyword) {
  store(R"({"snippet_usage":{";h":1}})");
  const auto usage = get_snippet_usage_map(db_.get());
  EXPECT_EQ(usage, (UsageMap{{";h", 1}}));
  EXPECT_TRUE(search_candidates("", {}, db_.get(), db_.get()).empty());
  EXPECT_EQ(keys_of(search_candidates("h", triggers_, db_.get(), db_.get())), Keys{"file_h"});
}

// The store writes a rebuilt list over one nobody holds any more: a list
// rebuilt twice after a search may stand where the searched one stood,
// and must be searched as it is.
TEST_F(InlineSearchUsageTest, AListRebuiltWhereASearchedOneStoodIsSearchedAsItIs) {
  auto root = db_->create_root_group();
  ASSERT_TRUE(root) << root.error().text();
  auto group = db_->create_group("g", *root);
  ASSERT_TRUE(group) << group.error().text();
  const auto add = [&](const std::string& abbr, const std::string& content) {
    auto made = db_->create_snippet(
        group->key, R"({"description":"s","public":false,"files":[{"filename":")" + abbr +
                        R"(","content":")" + content + R"(","env":"plain","abbr":")" + abbr +
                        R"("}]})");
    ASSERT_TRUE(made) << made.error().text();
  };
  CandidateCache cache(stored_contents(db_.get()));
  add("one", "first words");
  int added = 0;
  // After one, two and three rebuilds: the store reuses its lists in turn.
  for (int rebuilds = 1; rebuilds <= 3; ++rebuilds) {
    SCOPED_TRACE(rebuilds);
    auto searched = db_->reset_triggers();
    ASSERT_TRUE(searched);
    EXPECT_EQ(cache.search("words", *searched, db_.get(), db_.get()),
              search_candidates("words", **searched, UsageMap{}, stored_contents(db_.get())));
    searched->reset();
    add("more" + std::to_string(++added), "more words");
    tvl_db::TriggerList rebuilt;
    for (int i = 0; i < rebuilds; ++i) {
      auto made = db_->reset_triggers();
      ASSERT_TRUE(made);
      rebuilt = *made;
    }
    for (const char* keyword : {"words", "mo", "or"}) {
      EXPECT_EQ(cache.search(keyword, rebuilt, db_.get(), db_.get()),
                search_candidates(keyword, *rebuilt, UsageMap{}, stored_contents(db_.get())))
          << keyword;
    }
  }
}

// The counts are parsed once per change of the record, and a change is
// seen at the next keystroke whatever else was written meanwhile.
TEST_F(InlineSearchUsageTest, TheCacheSeesEveryChangeOfTheCounts) {
  CandidateCache cache(stored());
  const auto list = std::make_shared<const std::vector<tvl_models::TriggerEntry>>(triggers_);
  const auto cached = [&] { return keys_of(cache.search("", list, db_.get(), db_.get())); };
  EXPECT_EQ(cached(), (Keys{"file_a", "file_b", "file_c", "file_d", "file_e"}));
  struct Step {
    const char* name;
    std::function<void()> write;
    Keys keys;
  };
  const std::vector<Step> steps{
      {"a record appears", [&] { store(R"({"snippet_usage":{";h":1}})"); },
       {"file_h", "file_a", "file_b", "file_c", "file_d"}},
      {"another key is written", [&] { ASSERT_TRUE(db_->put("other", "1")); },
       {"file_h", "file_a", "file_b", "file_c", "file_d"}},
      {"a count rises", [&] { store(R"({"snippet_usage":{";h":1,";g":2}})"); },
       {"file_g", "file_h", "file_a", "file_b", "file_c"}},
      {"the same record again", [&] { store(R"({"snippet_usage":{";h":1,";g":2}})"); },
       {"file_g", "file_h", "file_a", "file_b", "file_c"}},
      {"the record cannot be read", [&] { store("{"); }, {"file_a", "file_b", "file_c", "file_d", "file_e"}},
      {"the record comes back", [&] { store(R"({"snippet_usage":{";e":3}})"); },
       {"file_e", "file_a", "file_b", "file_c", "file_d"}},
      {"the record is removed", [&] { ASSERT_TRUE(db_->remove_key(stats::kStatsKey)); },
       {"file_a", "file_b", "file_c", "file_d", "file_e"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.write();
    EXPECT_EQ(cached(), step.keys);
    EXPECT_EQ(cached(), empty_keyword()) << "as found afresh";
  }
  // Another store through the same cache is read for itself.
  store(R"({"snippet_usage":{";b":5}})");
  EXPECT_EQ(cached()[0], "file_b");
  EXPECT_EQ(keys_of(cache.search("", list, nullptr, nullptr)),
            (Keys{"file_a", "file_b", "file_c", "file_d", "file_e"}));
}

}  // namespace
}  // namespace tavrel_lib::windows::inline_search
