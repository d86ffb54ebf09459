// Spoken matching: the normaliser, equality with the CJK repeat rule, the
// abbreviation's case modes, one-edit fuzzy equality, the stages over an
// index of trigger entries, the vocabulary hint, and the index kept with a
// real store's trigger rebuilds.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>

#include "keyboard_test_support.h"
#include "tavrel_lib/voice/spoken_alias.h"
#include "tvl_db/database.h"
#include "tvl_db/subscriptions.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::voice::expand {
namespace {

TEST(SpokenText, Normalizer) {
  const struct {
    std::string in, out;
  } cases[] = {
      {" Hello,  World! ", "Hello, World"},
      {"#sig.", "#sig"},
      {"\u3000\u4f60\u597d\uff0c\u3002", "\u4f60\u597d"},  // ideographic space, full-width comma and stop
      {"?!...", ""},
      {"\t a \n\n b \t", "a b"},
      {"(@home)", "@home"},
      {"\uff21\uff11", "\uff21\uff11"},  // full-width letters and digits stay
      {"x+y=z", "x+y=z"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_text(c.in), c.out) << c.in;
}

TEST(SpokenText, EqualityAndTheCjkRepeatRule) {
  const struct {
    std::string spoken, target;
    bool fold, equal;
  } cases[] = {
      {"hello", "hello", false, true},
      {"Hello", "hello", false, false},
      {"Hello", "hello", true, true},
      {"\u00c9t\u00e9", "\u00e9t\u00e9", true, false},  // only A to Z fold
      {"\u4f60\u597d", "\u4f60\u597d", false, true},
      {"\u4f60\u597d\u4f60\u597d", "\u4f60\u597d", false, true},  // said twice
      {"\u4f60 \u597d \u4f60\u597d", "\u4f60\u597d", false, true},  // spaces ignored
      {"\u4f60\u597d\u4f60", "\u4f60\u597d", false, false},          // one and a half times
      {"\u4f60", "", false, false},
      {"", "\u4f60", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(text_equals(c.spoken, c.target, c.fold), c.equal) << c.spoken << "|" << c.target;
}

TEST(SpokenText, AbbreviationsFollowTheFilesCaseMode) {
  const struct {
    std::optional<std::string> mode;
    bool adaptive, matches;
  } cases[] = {
      {"ignoreCase", false, true}, {"ignore", false, true},     {"adaptive", false, true}, {"adapt", false, true},
      {"caseSensitive", true, false}, {"strict", true, false}, {std::nullopt, true, true}, {"inherit", false, false},
      {std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(abbr_matches("HELLO.", "hello", c.mode, c.adaptive), c.matches) << c.mode.value_or("none") << c.adaptive;
  }
  EXPECT_FALSE(abbr_matches("...", "...", std::nullopt, true)) << "both normalise to empty";
}

TEST(SpokenText, FuzzyAllowsOneInnerEdit) {
  const struct {
    std::string spoken, target;
    bool fold, equal;
  } cases[] = {
      {"hallo", "hello", false, true},   // one substitution
      {"helo", "hello", false, true},    // one deleted inside
      {"heello", "hello", false, true},  // one inserted inside
      {"hell", "hello", false, false},   // one missing at the end
      {"ohello", "hello", false, false}, // one extra at the start
      {"hel", "hello", false, false},    // two apart
      {"HALLO", "hello", true, true},
      {"HALLO", "hello", false, false},
      {"hello", "  hello  ", false, true},
      {"x", "   ", false, false},
      {"\u4f60 \u5979", "\u4f60\u597d", false, true},  // CJK, spaces ignored, one substitution
  };
  for (const auto& c : cases) EXPECT_EQ(fuzzy_equals(c.spoken, c.target, c.fold), c.equal) << c.spoken << "|" << c.target;
}

struct EntryText {
  std::string abbr;
  std::string title;
  std::vector<std::string> aliases;
  std::string env = "plain";
  tvl_models::ExpandIn scope{"*", {}};
  std::string filename = "note.txt";
};

tvl_models::TriggerEntry entry(const EntryText& t) {
  auto e = keyboard::test::make_entry({.abbr_prefix = t.abbr, .filename = t.filename, .expand_in = t.scope});
  keyboard::test::edit(e, [&](tvl_models::TriggerEntryFields& f) {
    f.key = "k-" + t.abbr;
    f.snippet_title = t.title;
    f.voice_alias = t.aliases;
    f.env = t.env;
  });
  return e;
}

std::unique_ptr<SpokenAliasIndex> index_of(const std::vector<EntryText>& texts) {
  std::vector<tvl_models::TriggerEntry> triggers;
  for (const auto& t : texts) triggers.push_back(entry(t));
  auto index = std::make_unique<SpokenAliasIndex>();
  index->rebuild(triggers);
  return index;
}

std::string outcome(const SpokenMatch& m) {
  std::string out;
  switch (m.kind) {
    case SpokenMatch::Kind::None:
      return "none";
    case SpokenMatch::Kind::MasterOff:
      return "master-off";
    case SpokenMatch::Kind::Unique:
      out = m.runs_code ? "code" : "unique";
      break;
    case SpokenMatch::Kind::Multiple:
      out = "multiple";
      break;
  }
  for (const auto& p : m.pills) out += " " + p.label;
  return out;
}

TEST(MatchSpoken, StagesScopesAndTheMasterSwitch) {
  const auto index = index_of({
      {.abbr = "sig", .title = "Signature"},
      {.abbr = "addr", .title = "sig"},  // a title equal to another's abbreviation
      {.abbr = "hw", .title = "Greeting", .aliases = {"hello world"}},
      {.abbr = "hw2", .title = "Other greeting", .aliases = {"hello world", "hi"}},
      {.abbr = "bye", .title = "Farewell", .aliases = {"see you"}},
      {.abbr = "run", .title = "Deploy", .aliases = {"ship it"}, .env = "python"},
      {.abbr = "nope", .title = "Hidden", .aliases = {"secret"}, .scope = {"^", {}}},
  });
  const struct {
    std::string spoken;
    MatchSettings settings;
    std::string result;
  } cases[] = {
      {"sig", {}, "unique Signature"},             // the abbreviation stage wins over the title
      {"Farewell!", {}, "unique Farewell"},
      {"farewell", {}, "unique Farewell"},             // no title hit; one letter apart from nothing else
      {"farewell", {.allow_fuzzy = false}, "none"},    // case differs: titles do not fold
      {"see you.", {}, "unique Farewell"},
      {"hello world", {}, "multiple Greeting Other greeting"},
      {"see yuo", {}, "none"},                          // two edits
      {"see yoo", {}, "unique Farewell"},               // one substitution
      {"see yoo", {.allow_fuzzy = false}, "none"},
      {"ship it", {}, "code Deploy"},
      {"secret", {}, "none"},                           // its scope rules it out
      {"sig", {.enable_shortcut = false}, "master-off"},
      {"nothing like it", {.enable_shortcut = false}, "none"},
      {"?!", {}, "none"},
  };
  const ScopeTest admits = [](const tvl_models::ExpandIn& scope) { return scope.type != "^"; };
  for (const auto& c : cases) EXPECT_EQ(outcome(match_spoken(*index, c.spoken, c.settings, admits)), c.result) << c.spoken;
}

// An abbreviation keeps its file's case mode inside the index, in the
// exact stage and in the fuzzy one, with the adaptive-case setting off and
// on: folded for "ignoreCase" and "adaptive", never for "strict", and as
// the setting says otherwise.
TEST(MatchSpoken, AbbreviationsFollowTheirFilesCaseModeInTheIndex) {
  const struct {
    std::optional<std::string> mode;
    bool folds_off, folds_on;  // with the adaptive-case setting off, on
  } cases[] = {{std::nullopt, false, true},  {"inherit", false, true}, {"strict", false, false},
               {"caseSensitive", false, false}, {"ignoreCase", true, true}, {"adaptive", true, true}};
  for (const auto& c : cases) {
    auto e = keyboard::test::make_entry({.abbr_prefix = "Hello", .filename = "f.txt", .abbr_match = c.mode});
    SpokenAliasIndex index;
    index.rebuild(std::span(&e, 1));
    for (const bool adaptive : {false, true}) {
      const bool folds = adaptive ? c.folds_on : c.folds_off;
      const std::string name = c.mode.value_or("none") + (adaptive ? ", adaptive" : "");
      EXPECT_EQ(match_spoken(index, "HELLO", {.adaptive_case = adaptive}, {}).kind == SpokenMatch::Kind::Unique, folds)
          << name;
      EXPECT_EQ(match_spoken(index, "HELLX", {.adaptive_case = adaptive}, {}).kind == SpokenMatch::Kind::Unique, folds)
          << name << ", one letter off";
      EXPECT_EQ(match_spoken(index, "Hello", {.adaptive_case = adaptive}, {}).kind, SpokenMatch::Kind::Unique) << name;
    }
  }
}

// The stricter stage wins even where its entry comes after another
// stage's hit in the index.
TEST(MatchSpoken, AStricterStageWinsWhereverItsEntryIs) {
  const auto index = index_of({
      {.abbr = "a1", .title = "First", .aliases = {"go", "run"}},
      {.abbr = "b2", .title = "run"},
      {.abbr = "go", .title = "Third"},
  });
  const struct {
    std::string spoken;
    std::string result;
  } cases[] = {
      {"go", "unique Third"},  // abbreviation after an alias
      {"run", "unique run"},   // title after an alias
      {"First", "unique First"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(match_spoken(*index, c.spoken, {}, {})), c.result) << c.spoken;
}

TEST(MatchSpoken, TheLogCountsButNeverQuotes) {
  tvl_testing::LogCapture log;
  const auto index = index_of({{.abbr = "hw", .title = "Private title", .aliases = {"secret phrase"}}});
  (void)match_spoken(*index, "secret phrase", {}, {});
  (void)match_spoken(*index, "unrelated words", {}, {});
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("Private"), std::string::npos) << line;
    EXPECT_EQ(line.find("unrelated"), std::string::npos) << line;
  }
  EXPECT_TRUE(log.contains("[voice] stages: alias_hits=1"));
}

// A miss lists the candidates that share a character with the transcript,
// by key, the first 20 of them.
TEST(MatchSpoken, AMissNamesTheRelatedCandidatesByKey) {
  std::vector<EntryText> many;
  for (int i = 0; i < 25; ++i) many.push_back({.abbr = fmt::format("q{:02}", i), .title = "", .filename = ""});
  std::vector<EntryText> mixed = {{.abbr = "zz", .title = "", .filename = ""},
                                  {.abbr = "xy", .title = "", .aliases = {"quiet"}, .filename = ""},
                                  {.abbr = "ww", .title = "", .filename = ""}};
  const struct {
    const char* name;
    std::vector<EntryText> files;
    std::string spoken;
    MatchSettings settings;
    std::size_t related;
    std::string first, more;
  } cases[] = {
      {"capped at 20", many, "q", {}, 20, "k-q00", "[voice] miss cand: ... 5 more not shown"},
      {"by an alias, case kept", mixed, "Q u", {}, 1, "k-xy", ""},
      {"nothing shared", mixed, "abc", {}, 0, "", "[voice] miss cand: none related among 3 candidates"},
      {"expansion off: none listed", mixed, "q", {.enable_shortcut = false}, 0, "", ""},
  };
  for (const auto& c : cases) {
    tvl_testing::LogCapture log;
    const auto index = index_of(c.files);
    const auto m = match_spoken(*index, c.spoken, c.settings, {});
    EXPECT_EQ(m.kind, SpokenMatch::Kind::None) << c.name;
    ASSERT_EQ(m.related.size(), c.related) << c.name;
    if (c.related > 0) {
      EXPECT_EQ(m.related.front(), c.first) << c.name;
    }
    EXPECT_EQ(log.count("[voice] miss cand key="), c.related) << c.name;
    if (!c.more.empty()) {
      EXPECT_TRUE(log.contains(c.more)) << c.name;
    }
  }
}

TEST(Lexicon, BoundedUniqueShortAndMostUsedFirst) {
  std::vector<EntryText> texts = {
      {.abbr = "zz", .title = "Zeta", .aliases = {"used term"}},
      {.abbr = "aa", .title = "a title far longer than sixteen", .aliases = {"zz"}},  // "zz" again
      {.abbr = "gone", .title = "Excluded", .scope = {"-", {"firefox"}}},
  };
  for (int i = 0; i < 40; ++i) texts.push_back({.abbr = "term" + std::to_string(100 + i)});
  const auto index = index_of(texts);
  const ScopeTest admits = [](const tvl_models::ExpandIn& scope) { return scope.type != "-"; };
  const auto lexicon = build_lexicon(*index, admits, {{"used term", 7}, {"aa", 3}});
  ASSERT_TRUE(lexicon);
  EXPECT_TRUE(lexicon->starts_with("used term, aa, Zeta, term100, term101")) << *lexicon;
  EXPECT_LE(lexicon->size(), 240U);
  EXPECT_GT(lexicon->size(), 240U - 9) << "stops only when the next term would not fit";
  EXPECT_EQ(lexicon->find("sixteen"), std::string::npos);
  EXPECT_EQ(lexicon->find("gone"), std::string::npos);
  EXPECT_EQ(lexicon->find("zz"), lexicon->rfind("zz"));
  EXPECT_EQ(build_lexicon(SpokenAliasIndex{}, {}, {}), std::nullopt);
}

TEST(SpokenAliasIndexTest, FollowsTheStoresTriggerRebuilds) {
  tvl_testing::TempDir dir;
  auto store = keyboard::test::open_store_with_snippet(
      dir.path(), "g", R"({"filename":"a.txt","env":"plain","content":"Hi there","abbr":"hw","voiceAlias":["hello world"]})");
  ASSERT_TRUE(store.db);
  SpokenAliasIndex index;
  const auto held = store.db->on_triggers_rebuilt(
      [&](std::span<const tvl_models::TriggerEntry> triggers) { index.rebuild(triggers); });
  EXPECT_FALSE(index.built());
  ASSERT_TRUE(store.db->reset_triggers());
  ASSERT_TRUE(index.built());
  EXPECT_EQ(outcome(match_spoken(index, "Hello world", {}, {})), "unique s");

  auto file = store.db->get_file(store.files[0]).value().value();
  file.voice_alias = {"good morning"};
  ASSERT_TRUE(store.db->update_file(store.files[0], file));
  ASSERT_TRUE(store.db->reset_triggers());
  EXPECT_EQ(outcome(match_spoken(index, "hello world", {}, {})), "none");
  EXPECT_EQ(outcome(match_spoken(index, "good morning", {}, {})), "unique s");
}

}  // namespace
}  // namespace tavrel_lib::voice::expand
