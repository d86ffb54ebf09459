#include "tvl_trigger/matching.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tvl_testing/log_capture.h"

namespace tvl_trigger::matching {
namespace {

using Opt = std::optional<std::string>;

TriggerEntry entry(std::string abbr_prefix, Opt abbr_match = std::nullopt,
                   Opt expand_when = std::nullopt) {
  return TriggerEntry(tvl_models::TriggerEntryFields{.abbr = abbr_prefix,
                                                     .abbr_match = std::move(abbr_match),
                                                     .abbr_prefix = abbr_prefix},
                      std::make_shared<const tvl_models::TriggerContext>(
                          tvl_models::TriggerContext{.expand_when = std::move(expand_when)}));
}

constexpr MatchSettings kSuffixStrict{
    .left_match = false, .adaptive_case = false, .word_boundary = true};
constexpr MatchSettings kSuffixAdaptive{
    .left_match = false, .adaptive_case = true, .word_boundary = true};
constexpr MatchSettings kLeftStrict{
    .left_match = true, .adaptive_case = false, .word_boundary = true};
constexpr MatchSettings kLeftAdaptive{
    .left_match = true, .adaptive_case = true, .word_boundary = true};

TEST(MatchSettings, OnlyLeftSelectsWholeTextMatching) {
  EXPECT_TRUE(MatchSettings::of("left", true, true).left_match);
  EXPECT_FALSE(MatchSettings::of("right", true, true).left_match);
  EXPECT_FALSE(MatchSettings::of("Left", true, true).left_match);
  EXPECT_FALSE(MatchSettings::of("", true, true).left_match);
}

TEST(EffectiveAbbrCase, NamedModesWinAndEverythingElseFollowsTheSetting) {
  const struct {
    Opt abbr_match;
    bool adaptive_case;
    AbbrCase expected;
  } cases[] = {
      {"strict", true, AbbrCase::CaseSensitive},
      {"caseSensitive", true, AbbrCase::CaseSensitive},
      {"ignore", false, AbbrCase::IgnoreCase},
      {"  ignore\t", false, AbbrCase::IgnoreCase},
      {"\u00a0ignoreCase\u3000", false, AbbrCase::IgnoreCase},  // Unicode white space trimmed
      {"adapt", false, AbbrCase::Adaptive},
      {"adaptive", false, AbbrCase::Adaptive},
      {"Ignore", false, AbbrCase::CaseSensitive},  // letter case matters
      {"Ignore", true, AbbrCase::Adaptive},
      {"inherit", true, AbbrCase::Adaptive},
      {"", false, AbbrCase::CaseSensitive},
      {std::nullopt, true, AbbrCase::Adaptive},
      {std::nullopt, false, AbbrCase::CaseSensitive},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(effective_abbr_case(c.abbr_match, c.adaptive_case), c.expected)
        << c.abbr_match.value_or("(none)") << " adaptive=" << c.adaptive_case;
  }
}

TEST(MatchTrigger, ComparesByModeAndReturnsTheAbbreviationAsTyped) {
  const struct {
    const char* name;
    TriggerEntry entry;
    std::string text;
    MatchSettings settings;
    Opt expected;
  } cases[] = {
      {"empty abbreviation", entry(""), "anything", kSuffixStrict, std::nullopt},
      {"empty abbreviation, empty text", entry(""), "", kLeftStrict, std::nullopt},
      {"sensitive suffix", entry("btw"), "hello btw", kSuffixStrict, "btw"},
      {"sensitive suffix refuses other case", entry("btw"), "hello BTW", kSuffixStrict,
       std::nullopt},
      {"insensitive suffix keeps typed case", entry("btw"), "hello BTW", kSuffixAdaptive, "BTW"},
      {"text before plays no part", entry("btw"), "Hello btw", kSuffixAdaptive, "btw"},
      {"explicit ignore beats strict setting", entry("btw", "ignore"), "xBtW", kSuffixStrict,
       "BtW"},
      {"explicit strict beats adaptive setting", entry("btw", "strict"), "xBTW", kSuffixAdaptive,
       std::nullopt},
      {"lower-case forms, not case folding", entry("SSE", "ignore"), "Stra\u00dfe", kSuffixStrict,
       std::nullopt},
      {"non-ASCII letters compare without case", entry("\u00e9t\u00e9", "ignore"),
       "un \u00c9T\u00c9", kSuffixStrict, "\u00c9T\u00c9"},
      {"result counts characters, not bytes", entry("\u00e9", "ignore"), "x\u00c9", kSuffixStrict,
       "\u00c9"},
      {"text shorter than abbreviation", entry("btw", "ignore"), "tw", kSuffixStrict, std::nullopt},
      {"final sigma: both sides lower-cased alike", entry("\u039f\u03a3", "ignore"), "\u039f\u03a3",
       kSuffixStrict, "\u039f\u03a3"},
      {"left: whole text only", entry("btw"), "xbtw", kLeftStrict, std::nullopt},
      {"left: equal", entry("btw"), "btw", kLeftStrict, "btw"},
      {"left: upper case refused when sensitive", entry("btw"), "BTW", kLeftStrict, std::nullopt},
      {"left: upper case accepted without case", entry("btw"), "BTW", kLeftAdaptive, "BTW"},
      {"left: only A to Z fold", entry("\u00e9"), "\u00c9", kLeftAdaptive, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_trigger(c.entry, c.text, c.settings), c.expected) << c.name;
  }
}

TEST(ExpandWhenAllows, JudgesTheCharacterBeforeTheLastOccurrence) {
  const struct {
    const char* name;
    std::string text;
    Opt expand_when;
    bool word_boundary;
    bool allowed;
  } cases[] = {
      {"full stop", "end.btw", std::nullopt, true, true},
      {"space", "hello btw", std::nullopt, true, true},
      {"each listed boundary", "a|btw", std::nullopt, true, true},
      {"low line", "a_btw", std::nullopt, true, false},
      {"apostrophe", "it'btw", std::nullopt, true, false},
      {"equals sign", "a=btw", std::nullopt, true, false},
      {"letter", "abtw", std::nullopt, true, false},
      {"non-ASCII letter", "\u00e9btw", std::nullopt, true, false},
      {"non-ASCII punctuation is no boundary", "\u00abbtw", std::nullopt, true, false},
      {"start of text", "btw", std::nullopt, true, true},
      {"only the last occurrence counts", "btw xbtw", std::nullopt, true, false},
      {"trigger character after it", "x btw ", std::nullopt, true, true},
      {"absent abbreviation allows", "hello", std::nullopt, true, true},
      {"setting off means any", "abtw", std::nullopt, false, true},
      {"inherit is like absent", "abtw", "inherit", true, false},
      {"any allows whatever the setting", "abtw", "any", true, true},
      {"whitespace: space", "a btw", "space", false, true},
      {"whitespace: no-break space", "a\u00a0btw", "whitespace", false, true},
      {"whitespace: full stop refused", "a.btw", " whitespace ", false, false},
      {"non_alnum: low line", "a_btw", "non_alnum", false, true},
      {"non-alnum: digit refused", "1btw", "non-alnum", false, false},
      {"punct: non-ASCII letter refused", "\u00e9btw", "punct", false, false},
      {"punct: non-ASCII digit refused", "\u0663btw", "punct", false, false},
  };
  for (const auto& c : cases) {
    const MatchSettings settings{
        .left_match = false, .adaptive_case = false, .word_boundary = c.word_boundary};
    EXPECT_EQ(expand_when_allows(c.text, "btw", c.expand_when, settings, false), c.allowed)
        << c.name;
  }
}

TEST(ExpandWhenAllows, LeftMatchingSwitchesTheRuleOff) {
  EXPECT_TRUE(expand_when_allows("abtw", "btw", "space", kLeftStrict, false));
}

TEST(ExpandWhenAllows, CaseInsensitiveFindsTheOccurrenceInLowerCase) {
  EXPECT_FALSE(expand_when_allows("xBTW", "btw", std::nullopt, kSuffixAdaptive, true));
  EXPECT_TRUE(expand_when_allows("x.BTW", "btw", std::nullopt, kSuffixAdaptive, true));
  EXPECT_TRUE(expand_when_allows("xBTW", "btw", std::nullopt, kSuffixAdaptive, false))
      << "case-sensitive search finds no occurrence, which allows";
}

TEST(ExpansionPrefixAllows, UsesTheEntrysRuleAndCaseMode) {
  EXPECT_FALSE(expansion_prefix_allows("xBTW", entry("btw", "ignore"), kSuffixStrict));
  EXPECT_TRUE(expansion_prefix_allows("xBTW", entry("btw", "strict"), kSuffixStrict));
  EXPECT_TRUE(expansion_prefix_allows("xbtw", entry("btw", std::nullopt, "any"), kSuffixStrict));
}

TEST(ExpandWhenAllows, LogsTheRuleAndAbbreviationButNotTheTypedCharacter) {
  tvl_testing::LogCapture log;
  EXPECT_FALSE(expand_when_allows("zbtw", "btw", std::nullopt, kSuffixStrict, false));
  ASSERT_TRUE(log.contains(
      "[DEBUG][tvl_trigger::matching] [Trigger] Expand when WordBoundary failed for 'btw'"));
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("z"), std::string::npos) << line;
}

TEST(TriggerKeys, PunctuationSpaceReturnAndTabHaveCharactersAndNames) {
  const struct {
    std::string key;
    Opt character;
    std::string name;
  } cases[] = {
      {"\u2423", " ", "spacebar"},  {"\u23ce", "\n", "enter"}, {"\u21b9", "\t", "tab"},
      {"Alt", std::nullopt, "alt"}, {".", ".", "period"},      {"/", "/", "slash"},
      {",", ",", "comma"},          {";", ";", "semi-colon"},  {"-", "-", "minus"},
      {"\\", "\\", "back slash"},   {"=", "=", "equal sign"},  {"`", "`", "backquote"},
      {"+", "+", "plus"},           {"_", "_", "underscore"},  {":", ":", "colon"},
      {"?", "?", "question mark"},  {"<", "<", "less than"},   {">", ">", "greater than"},
      {"|", "|", "pipe"},           {"a", std::nullopt, "a"},  {"'", std::nullopt, "'"},
      {"F5", std::nullopt, "F5"},
  };
  for (const auto& c : cases) {
    const auto character = trigger_key_to_char(c.key);
    EXPECT_EQ(character ? Opt(std::string(*character)) : std::nullopt, c.character) << c.key;
    EXPECT_EQ(normalize_trigger_key(c.key), c.name) << c.key;
  }
}

TEST(TriggerKeys, ListedNamesCompareWithoutCase) {
  const std::vector<std::string> names = {"Enter", "SPACEBAR", "Question Mark"};
  EXPECT_TRUE(trigger_key_listed("\u23ce", names));
  EXPECT_TRUE(trigger_key_listed("\u2423", names));
  EXPECT_TRUE(trigger_key_listed("?", names));
  EXPECT_FALSE(trigger_key_listed("\u21b9", names));
  EXPECT_FALSE(trigger_key_listed("\u2423", {}));
  EXPECT_TRUE(trigger_key_listed("F5", std::vector<std::string>{"f5"}));
}

TEST(ExpandInAllows, ScopeRulesAskTheWindowLayerOnlyForAList) {
  const struct {
    const char* name;
    tvl_models::ExpandIn scope;
    std::optional<bool> active_matches;  // none: the active application is unknown
    bool allowed;
    bool asks;
  } cases[] = {
      {"whitelist empty", {"@", {}}, false, true, false},
      {"whitelist match", {"@", {"gedit"}}, true, true, true},
      {"whitelist miss", {"@", {"gedit"}}, false, false, true},
      {"whitelist, application unknown", {"@", {"gedit"}}, std::nullopt, false, true},
      {"blacklist empty", {"-", {}}, true, true, false},
      {"blacklist match", {"-", {"xterm"}}, true, false, true},
      {"blacklist miss", {"-", {"xterm"}}, false, true, true},
      {"blacklist, application unknown", {"-", {"xterm"}}, std::nullopt, true, true},
      {"nowhere", {"^", {"gedit"}}, true, false, false},
      {"nowhere, empty", {"^", {}}, true, false, false},
      {"everywhere", {"*", {"gedit"}}, false, true, false},
      {"empty type", {"", {"gedit"}}, false, true, false},
      {"two bytes", {"@-", {"gedit"}}, false, true, false},
  };
  for (const auto& c : cases) {
    int asked = 0;
    std::vector<std::string> seen;
    const ActiveAppMatcher matcher = [&](std::span<const std::string> apps) {
      ++asked;
      seen.assign(apps.begin(), apps.end());
      return c.active_matches.value_or(false);
    };
    EXPECT_EQ(expand_in_allows(c.scope, matcher), c.allowed) << c.name;
    EXPECT_EQ(asked, c.asks ? 1 : 0) << c.name;
    if (c.asks) {
      EXPECT_EQ(seen, c.scope.value) << c.name << ": entries are passed as stored";
    }
  }
}

TEST(ExpandInAllows, WithoutAWindowLayerTheActiveApplicationIsUnknown) {
  EXPECT_FALSE(expand_in_allows({"@", {"gedit"}}, nullptr));
  EXPECT_TRUE(expand_in_allows({"-", {"gedit"}}, nullptr));
}

TEST(ExpandInAllows, LogsTheCheckWithTheQuotedList) {
  tvl_testing::LogCapture log;
  expand_in_allows({"@", {"gedit", "Code"}}, [](auto) { return true; });
  expand_in_allows({"-", {}}, [](auto) { return true; });
  expand_in_allows({"^", {"x"}}, [](auto) { return true; });
  EXPECT_TRUE(
      log.contains("[Trigger] ExpandIn whitelist check: matched=true, apps=[\"gedit\", \"Code\"]"));
  EXPECT_TRUE(log.contains("[Trigger] ExpandIn blacklist empty, allowing"));
  EXPECT_EQ(log.lines().size(), 2u) << "nowhere logs nothing";
}

}  // namespace
}  // namespace tvl_trigger::matching
