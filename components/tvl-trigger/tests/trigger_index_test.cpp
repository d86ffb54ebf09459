#include "tvl_trigger/trigger_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tvl_trigger {
namespace {

using matching::CandidateText;
using matching::MatchSettings;

TriggerEntry entry(std::string abbr_prefix, std::optional<std::string> abbr_match = std::nullopt) {
  return TriggerEntry(
      tvl_models::TriggerEntryFields{.abbr_match = std::move(abbr_match), .abbr_prefix = std::move(abbr_prefix)});
}

TriggerList list_of(std::vector<TriggerEntry> entries) {
  return std::make_shared<const std::vector<TriggerEntry>>(std::move(entries));
}

std::vector<std::uint32_t> lookup(const TriggerIndex& index, std::string_view text,
                                  const MatchSettings& settings) {
  std::vector<std::uint32_t> out{99};  // cleared by the lookup
  index.candidates(CandidateText(text), settings, out);
  return out;
}

// The entries the rules accept for `text`, by a pass over the whole list
// and among the index's candidates: equal when the index hides none.
struct Accepted {
  std::vector<std::uint32_t> by_pass;
  std::vector<std::uint32_t> by_index;
};
Accepted accepted(const std::vector<TriggerEntry>& entries, const TriggerIndex& index, std::string_view text,
                  const MatchSettings& settings) {
  Accepted out;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    if (matching::match_trigger(entries[i], text, settings)) out.by_pass.push_back(i);
  }
  for (const auto i : lookup(index, text, settings)) {
    if (matching::match_trigger(entries[i], text, settings)) out.by_index.push_back(i);
  }
  return out;
}

TEST(TriggerIndex, FindsEveryEntryTheTextEndsWithInListOrder) {
  const TriggerIndex index(list_of({entry("tw"), entry("btw"), entry("BTW", "strict"),
                                    entry(""), entry("xyz"), entry("btw")}));
  const MatchSettings strict{.left_match = false, .adaptive_case = false};
  EXPECT_EQ(lookup(index, "hello btw", strict), (std::vector<std::uint32_t>{0, 1, 5}));
  EXPECT_EQ(lookup(index, "hello BTW", strict), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(lookup(index, "", strict), (std::vector<std::uint32_t>{}));

  const MatchSettings adaptive{.left_match = false, .adaptive_case = true};
  EXPECT_EQ(lookup(index, "hello BTW", adaptive), (std::vector<std::uint32_t>{0, 1, 2, 5}));

  const MatchSettings left{.left_match = true, .adaptive_case = true};
  EXPECT_EQ(lookup(index, "BtW", left), (std::vector<std::uint32_t>{1, 5}));
  EXPECT_EQ(lookup(index, "BTW", left), (std::vector<std::uint32_t>{1, 2, 5}));
}

TEST(TriggerIndex, NullOrEmptyListFindsNothing) {
  const TriggerIndex empty;
  EXPECT_TRUE(empty.list()->empty());
  EXPECT_TRUE(lookup(empty, "btw", {}).empty());
  const TriggerIndex null_list(nullptr);
  EXPECT_TRUE(lookup(null_list, "btw", {}).empty());
}

// The index must never hide an entry the rules accept: for random lists and
// texts over an alphabet with case pairs, multi-byte letters, a letter whose
// lower-case form is longer, and a sigma, the index's candidates filtered by
// the rules equal a pass over the whole list. Also for lists whose
// abbreviations are all their own lower-case forms, with modes left to the
// setting (most libraries: the index then keeps one table for both), and
// lists with one entry short of that, first, amid the others or last.
TEST(TriggerIndex, AgreesWithAFullPassOverTheList) {
  const std::vector<std::string> alphabet = {"a", "A", "b", "B", " ", ".", "\u00e9", "\u00c9",
                                             "\u00df", "\u03a3", "\u03c3", "\u0130", "i"};
  const std::vector<std::string> lower_case = {"a", "b", " ", ".", "\u00e9", "\u00df", "\u03c3", "i"};
  const std::vector<std::optional<std::string>> modes = {std::nullopt, "strict", "ignore",
                                                         "adapt", "inherit"};
  const std::vector<std::optional<std::string>> from_setting = {std::nullopt, "inherit"};
  const struct {
    const std::vector<std::string>& letters;
    const std::vector<std::optional<std::string>>& modes;
    std::optional<std::string> odd;  // the abbreviation and mode of one entry unlike the others
    std::optional<std::string> odd_mode;
    std::size_t odd_at = 60;  // where it goes among the 60 others
  } kinds[] = {{alphabet, modes, {}, {}},
               {lower_case, from_setting, {}, {}},
               {lower_case, from_setting, "B", std::nullopt},
               {lower_case, from_setting, "b", "strict"},
               {lower_case, from_setting, "b", "ignore"},
               {lower_case, from_setting, "\u00c9", std::nullopt},
               {lower_case, from_setting, "A", std::nullopt, 0},
               {lower_case, from_setting, "ab", "ignore", 30},
               {lower_case, from_setting, "b", "strict", 30},
               {lower_case, from_setting, "\u00c9", std::nullopt, 45}};
  std::mt19937 random(7);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  auto word_of = [&](const std::vector<std::string>& letters, std::size_t max_chars) {
    std::string s;
    const std::size_t chars = pick(max_chars + 1);
    for (std::size_t i = 0; i < chars; ++i) s += letters[pick(letters.size())];
    return s;
  };
  auto word = [&](std::size_t max_chars) { return word_of(alphabet, max_chars); };

  // Longer texts than abbreviations as well: the characters before the
  // longest abbreviation must not change what its end is compared with.
  const struct {
    std::size_t abbr_chars;
    std::size_t text_chars;
  } shapes[] = {{3, 6}, {4, 16}};
  for (int round = 0; round < 100; ++round) {
    const auto shape = shapes[round / std::size(kinds) % 2];
    const auto& kind = kinds[round % std::size(kinds)];
    std::vector<TriggerEntry> entries;
    for (int i = 0; i < 60; ++i) {
      entries.push_back(entry(word_of(kind.letters, shape.abbr_chars), kind.modes[pick(kind.modes.size())]));
    }
    if (kind.odd) entries.insert(entries.begin() + kind.odd_at, entry(*kind.odd, kind.odd_mode));
    const TriggerIndex index(list_of(entries));
    for (int t = 0; t < 200; ++t) {
      const std::string text = word(shape.text_chars);
      for (const bool left : {false, true}) {
        for (const bool adaptive : {false, true}) {
          const MatchSettings settings{.left_match = left, .adaptive_case = adaptive};
          const auto [expected, found] = accepted(entries, index, text, settings);
          ASSERT_EQ(found, expected) << "text '" << text << "' left=" << left
                                     << " adaptive=" << adaptive;
        }
      }
    }
  }
}

// Lists made to meet each way a key's text is kept: many entries under one
// key, a key first given by an abbreviation with capitals (its text then the
// index's own lower-case copy) and then by entries that are that form, the
// other way round, forms beyond ASCII whose lower-case and A-to-Z folded
// forms differ, and long keys alike but for one byte. Every entry's
// abbreviation is typed as stored, in capitals and in lower case, after
// other text and alone; the index's candidates filtered by the rules must
// equal a pass over the whole list.
TEST(TriggerIndex, AgreesWithAFullPassForEachWayAKeyIsKept) {
  const std::string long_key(300, 'k');
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> abbreviations;
  } cases[] = {
      {"many entries one key",
       {{"btw", {}}, {"btw", "strict"}, {"btw", {}}, {"btw", "ignore"}, {"tw", {}}, {"btw", {}}, {"btw", {}}}},
      {"capitals first, then the form",
       {{"BTW", "ignore"}, {"btw", {}}, {"Btw", {}}, {"btw", "strict"}, {"btw", {}}}},
      {"the form first, then capitals", {{"btw", {}}, {"btw", {}}, {"BTW", {}}, {"bTw", "ignore"}}},
      {"beyond ASCII",
       {{"\u00c9t\u00c9", {}}, {"\u00e9t\u00e9", {}}, {"\u00c9T\u00c9", "ignore"},
        {"\u03a3\u03b1\u03a3", {}}, {"\u03c3\u03b1\u03c2", {}}, {"\u0130x", {}}, {"ix", {}}}},
      {"long keys",
       {{long_key, {}}, {long_key + "x", {}}, {"x" + long_key, {}}, {long_key + "X", "ignore"}, {long_key, {}}}},
  };
  const auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& c : cases) {
    // Each case alone, then behind a thousand other entries, so that its
    // keys meet a full table.
    for (const int others : {0, 1000}) {
      std::vector<TriggerEntry> entries;
      for (int i = 0; i < others; ++i) entries.push_back(entry("o" + std::to_string(i)));
      for (const auto& [abbr, mode] : c.abbreviations) entries.push_back(entry(abbr, mode));
      const TriggerIndex index(list_of(entries));
      for (const auto& [abbr, mode] : c.abbreviations) {
        for (const std::string& typed : {abbr, upper(abbr), lower(abbr), "some text " + abbr, "x" + upper(abbr)}) {
          for (const bool left : {false, true}) {
            for (const bool adaptive : {false, true}) {
              const MatchSettings settings{.left_match = left, .adaptive_case = adaptive};
              const auto [expected, found] = accepted(entries, index, typed, settings);
              ASSERT_EQ(found, expected) << c.name << " (" << others << " others): typed '" << typed.substr(0, 40)
                                         << "' left=" << left << " adaptive=" << adaptive;
            }
          }
        }
      }
    }
  }
}

// A table that few entries have keys in (a case mode named by most of the
// others) is laid out again for those keys alone, in far fewer slots than
// the list's size: every key still found, also where keys crowd the last
// slots and their probe goes on from the first. Many lists of each shape,
// few keys in the lower-case table or in the table as stored, so that the
// runs of taken slots meet the table's end often.
TEST(TriggerIndex, FindsEveryKeyOfATableLaidOutForFewKeys) {
  const std::string letters = "abcxyz017";
  std::mt19937 random(5);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const struct {
    const char* few;   // the mode of the entries the table laid out again holds
    const char* rest;  // the mode of all the others
  } shapes[] = {{"ignore", "strict"}, {"strict", "ignore"}};
  for (int round = 0; round < 80; ++round) {
    const auto& shape = shapes[round % 2];
    const std::size_t few = 1 + round / 2 % 40;
    std::vector<TriggerEntry> entries;
    std::vector<std::uint32_t> laid_out;
    for (std::size_t i = 0; i < 300; ++i) {
      std::string abbr;
      for (std::size_t c = 1 + pick(6); c > 0; --c) abbr += letters[pick(letters.size())];
      const bool in_few = i % (300 / few) == 0 && laid_out.size() < few;
      if (in_few) laid_out.push_back(static_cast<std::uint32_t>(i));
      entries.push_back(entry(abbr, std::string(in_few ? shape.few : shape.rest)));
    }
    const TriggerIndex index(list_of(entries));
    for (const std::uint32_t i : laid_out) {
      std::string capitals(entries[i].abbr_prefix());
      for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (const std::string& typed : {std::string(entries[i].abbr_prefix()), "some text " + capitals}) {
        for (const bool left : {false, true}) {
          const MatchSettings settings{.left_match = left, .adaptive_case = false};
          const auto [expected, found] = accepted(entries, index, typed, settings);
          ASSERT_EQ(found, expected) << few << " " << shape.few << " among " << shape.rest << ": entry " << i
                                     << " typed '" << typed << "' left=" << left;
        }
      }
    }
  }
}

// In a list of many thousands, every entry is found behind a long text,
// typed as stored and, where its case mode allows, in capitals; also where
// nearly every entry is case-sensitive, so that few keys are without case.
TEST(TriggerIndex, FindsEveryEntryOfALargeList) {
  const std::vector<std::string> alphabet = {"a", "b", "c", "x", "y", "z", "0", "7", ";", "/",
                                             "A", "Q", "é", "É", "Σ", "ß"};
  const std::vector<std::optional<std::string>> mixed = {std::nullopt, "strict", "ignore"};
  std::vector<std::optional<std::string>> mostly_strict(30, "strict");
  mostly_strict.push_back("ignore");
  for (const auto& modes : {mixed, mostly_strict}) {
    std::mt19937 random(11);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::vector<TriggerEntry> entries;
    for (int i = 0; i < 8'000; ++i) {
      std::string abbr;
      for (std::size_t c = 1 + pick(12); c > 0; --c) abbr += alphabet[pick(alphabet.size())];
      entries.push_back(entry(abbr, modes[pick(modes.size())]));
    }
    const TriggerIndex index(list_of(entries));
    const std::string before = "the text typed before it, Été ";
    std::vector<std::uint32_t> found;
    for (const bool adaptive : {false, true}) {
      const MatchSettings settings{.left_match = false, .adaptive_case = adaptive};
      for (std::uint32_t i = 0; i < entries.size(); ++i) {
        const std::string abbr(entries[i].abbr_prefix());
        const bool insensitive =
            matching::effective_abbr_case(entries[i].abbr_match(), adaptive) != matching::AbbrCase::CaseSensitive;
        std::string capitals = abbr;
        for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& typed : insensitive ? std::vector{abbr, capitals} : std::vector{abbr}) {
          const std::string text = before + typed;
          ASSERT_TRUE(matching::match_trigger(entries[i], text, settings)) << "entry " << i;
          index.candidates(CandidateText(text), settings, found);
          ASSERT_TRUE(std::ranges::find(found, i) != found.end())
              << "entry " << i << " '" << abbr << "' typed '" << typed << "' adaptive=" << adaptive;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tvl_trigger
