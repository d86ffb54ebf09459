// Trigger evaluation against an in-memory store: what a released key
// expands, in which order entries win, and the guards that keep a key from
// expanding twice or in the wrong place.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <random>
#include <span>
#include <thread>
#include <variant>
#include <vector>

#include "keyboard_test_support.h"
#include "keyhook/headless_hook.h"
#include "trigger.h"
#include "tvl_db/database.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::keyboard::trigger {
namespace {

using tvl_trigger::detector::DetectorEvent;
using test::EntrySpec;
using test::make_entry;
using Expand = executor::action::Expand;

constexpr std::string_view kSpace = "\u2423";
constexpr std::string_view kReturn = "\u23ce";
constexpr std::string_view kTab = "\u21b9";

class TriggerTest : public testing::Test {
 protected:
  TriggerTest() {
    evaluator.set_db_instance(source);
  }

  TriggerPorts ports() {
    return {
        .is_self_focused = [this] { return self_focused; },
        .fillin_window_focused = [this] { return fillin_focused; },
        .active_app_matches = [this](std::span<const std::string>) { return active_app_listed; },
        .tabstops_pending = [this] { return tabstops_pending; },
        .send_action = [this](executor::ExecutorAction a) { sent.push_back(std::move(a)); },
    };
  }

  // Types `text` into the buffer: a space is the space bar.
  void type(std::string_view text) {
    for (const char c : text) {
      state.process_key_event(c == ' ' ? tvl_trigger::detector::key_event(DetectorEvent::Kind::Space)
                                       : tvl_trigger::detector::char_event(static_cast<unsigned char>(c)));
    }
  }

  std::vector<Expand> expansions() const {
    std::vector<Expand> out;
    for (const auto& a : sent) {
      if (const auto* e = std::get_if<Expand>(&a)) out.push_back(*e);
    }
    return out;
  }

  test::LogLines log;
  listener::ListenerState state;
  std::shared_ptr<test::MemorySource> source = std::make_shared<test::MemorySource>();
  bool self_focused = false;
  bool fillin_focused = false;
  bool active_app_listed = false;
  bool tabstops_pending = false;
  std::vector<executor::ExecutorAction> sent;
  TriggerEvaluator evaluator{state, ports()};
};

// The match alone, a plain function of the buffer, the released key, the
// settings and the trigger list: no desktop, no store, no clock.
TEST(TriggerMatch, TheBufferTheKeyAndTheSettingsDecideTheWinner) {
  using Specs = std::vector<EntrySpec>;
  struct Settings {
    bool enabled = true;
    std::string match_type = "right";
    bool adaptive_case = true;
    bool word_boundary = true;
  };
  const EntrySpec btw{.abbr_prefix = "btw", .filename = "btw"};
  const EntrySpec btw_on_space{.abbr_prefix = "btw", .filename = "on space", .need_trigger_key = true};
  const struct {
    const char* name;
    std::string buffer;
    std::string_view released;
    Settings settings;
    Specs entries;
    std::optional<std::string> winner;  // its file name
    std::string input_abbr;
  } cases[] = {
      {"the abbreviation's last key", "say btw", "w", {}, {btw}, "btw", "btw"},
      {"not its last key", "say bt", "t", {}, {btw}, std::nullopt, ""},
      {"a trigger key's character is not part of it", "say btw ", kSpace, {}, {btw_on_space}, "on space", "btw"},
      {"a key that is not the trigger key", "say btw", "w", {}, {btw_on_space}, std::nullopt, ""},
      {"another key listed", "btw\t", kTab, {}, {{.abbr_prefix = "btw", .filename = "tab", .need_trigger_key = true,
                                                  .trigger_keys = {"spacebar", "Tab"}}},
       "tab", "btw"},
      {"inside a word", "xbtw", "w", {}, {btw}, std::nullopt, ""},
      {"inside a word, boundaries off", "xbtw", "w", {.word_boundary = false}, {btw}, "btw", "btw"},
      {"the typed case kept", "say BTW", "w", {}, {btw}, "btw", "BTW"},
      {"case-sensitive", "say BTW", "w", {.adaptive_case = false}, {btw}, std::nullopt, ""},
      {"left: the whole buffer only", "say btw", "w", {.match_type = "left"}, {btw}, std::nullopt, ""},
      {"left: the whole buffer", "btw", "w", {.match_type = "left"}, {btw}, "btw", "btw"},
      {"the first of equal ones", "btw", "w", {},
       {{.abbr_prefix = "btw", .filename = "first"}, {.abbr_prefix = "btw", .filename = "second"}}, "first", "btw"},
      {"the whole buffer before its shorter form", "btw.", ".", {.word_boundary = false},
       {{.abbr_prefix = "btw", .filename = "short"}, {.abbr_prefix = "w.", .filename = "whole"}}, "whole", "w."},
      {"a refused boundary tries the next", "x.btw", "w", {},
       {{.abbr_prefix = "btw", .filename = "after space", .expand_when = "space"}, btw}, "btw", "btw"},
      // A scope is not the match's to judge: the winner stands whatever
      // application is in front.
      {"a scope", "btw", "w", {}, {{.abbr_prefix = "btw", .filename = "gedit only", .expand_in = {"@", {"gedit"}}}},
       "gedit only", "btw"},
      {"expansion off", "btw", "w", {.enabled = false}, {btw}, std::nullopt, ""},
      {"an empty buffer", "", "w", {}, {btw}, std::nullopt, ""},
      {"an empty list", "btw", "w", {}, {}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = tvl_models::Config::defaults();
    settings.enable_shortcut = c.settings.enabled;
    settings.enable_need_trigger_key = false;
    settings.trigger_match_type = c.settings.match_type;
    settings.adaptive_case = c.settings.adaptive_case;
    settings.word_boundary = c.settings.word_boundary;
    std::vector<tvl_trigger::TriggerEntry> entries;
    for (const auto& spec : c.entries) entries.push_back(make_entry(spec));
    const tvl_trigger::TriggerIndex index(std::make_shared<const std::vector<tvl_trigger::TriggerEntry>>(entries));
    const auto won = match(c.buffer, c.released, settings, index);
    ASSERT_EQ(won.has_value(), c.winner.has_value());
    if (!won) continue;
    EXPECT_EQ(won->entry->filename(), *c.winner);
    EXPECT_EQ(won->input_abbr, c.input_abbr);
  }
}

// The winner as a pass over the whole list finds it: the candidates in
// order, each against every entry in list order, with the trigger-key, case
// and boundary rules. What the lookup must answer for every buffer.
struct Winner {
  std::string filename;
  std::string input_abbr;
  std::string typed_after;
  bool operator==(const Winner&) const = default;
};

void PrintTo(const Winner& winner, std::ostream* out) {
  *out << "'" << winner.filename << "' typed '" << winner.input_abbr << "' then '" << winner.typed_after << "'";
}

std::optional<Winner> winner_by_whole_list(std::string_view buffer, std::string_view key,
                                           const tvl_models::Config& settings,
                                           const std::vector<tvl_trigger::TriggerEntry>& entries) {
  namespace matching = tvl_trigger::matching;
  if (!settings.enable_shortcut || buffer.empty()) return std::nullopt;
  const auto rules =
      matching::MatchSettings::of(settings.trigger_match_type, settings.adaptive_case, settings.word_boundary);
  std::vector<std::string_view> candidates{buffer};
  if (const auto typed = matching::trigger_key_to_char(key); typed && buffer.ends_with(*typed)) {
    const std::string_view shorter = buffer.substr(0, buffer.size() - typed->size());
    if (!shorter.empty()) candidates.push_back(shorter);
  }
  for (const std::string_view candidate : candidates) {
    for (const auto& entry : entries) {
      if (entry.effective_enable_trigger_key() &&
          !matching::trigger_key_listed(key, entry.effective_trigger_keys())) {
        continue;
      }
      const auto input = matching::match_trigger(entry, candidate, rules);
      if (!input || !matching::expansion_prefix_allows(buffer, entry, rules)) continue;
      return Winner{std::string(entry.filename()), *input, std::string(buffer.substr(candidate.size()))};
    }
  }
  return std::nullopt;
}

// Seeded libraries where abbreviations repeat, end one another and differ
// only in case, over letters whose case forms differ in length or depend on
// their neighbours, with every case mode, boundary rule and trigger-key
// need (and libraries of ASCII letters only); typed as stored, in capitals,
// after words or inside them, with and without the trigger key's character.
// The lookup's winner is the whole list's under every combination of the
// matching settings.
TEST(TriggerMatch, TheLookupChoosesAsAPassOverTheWholeListDoes) {
  const std::vector<std::string> unicode = {"b", "t", "w", "B", "T", "x", "\u00e9", "\u00c9", "\u00df",
                                            "\u03a3", "\u03c3", "\u0130", "i", "7"};
  const std::vector<std::string> ascii = {"b", "t", "w", "B", "T", "x", "i", "7"};
  const std::vector<std::string> prefixes = {"", "", ";", "x-"};
  const std::vector<std::optional<std::string>> modes = {std::nullopt, std::nullopt, "strict", "ignore", "adapt"};
  const std::vector<std::optional<std::string>> rules = {std::nullopt, std::nullopt, "any", "space", "punct"};
  const std::vector<std::string> between = {" ", ".", "x", "\u00e9", "\t", ""};
  const struct {
    std::string_view key;
    std::string_view typed;  // what the key adds to the buffer
  } trigger_keys[] = {{kSpace, " "}, {".", "."}, {kTab, "\t"}};

  int matched = 0;
  int tried = 0;
  // Libraries of ASCII letters only as well: their folded and lower-case
  // forms are the same.
  for (const auto& [seed, letters] : {std::pair{3u, unicode}, {17u, unicode}, {29u, ascii}}) {
    std::mt19937 random(seed);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    auto word = [&](std::size_t most) {
      std::string s;
      for (std::size_t c = 1 + pick(most); c > 0; --c) s += letters[pick(letters.size())];
      return s;
    };
    std::vector<tvl_trigger::TriggerEntry> entries;
    for (int i = 0; i < 150; ++i) {
      // One in four repeats an earlier abbreviation or ends like one.
      std::string abbr = prefixes[pick(prefixes.size())] + word(3);
      if (!entries.empty() && pick(4) == 0) {
        const std::string earlier(entries[pick(entries.size())].abbr_prefix());
        abbr = pick(2) == 0 ? earlier : word(2) + earlier;
      }
      entries.push_back(test::make_entry({.abbr_prefix = abbr,
                                          .filename = "entry " + std::to_string(i),
                                          .need_trigger_key = pick(3) == 0,
                                          .trigger_keys = pick(2) == 0 ? std::vector<std::string>{"spacebar"}
                                                                       : std::vector<std::string>{"Tab", "period"},
                                          .abbr_match = modes[pick(modes.size())],
                                          .expand_when = rules[pick(rules.size())]}));
    }
    const tvl_trigger::TriggerIndex index(std::make_shared<const std::vector<tvl_trigger::TriggerEntry>>(entries));

    for (int t = 0; t < 250; ++t) {
      std::string abbr(entries[pick(entries.size())].abbr_prefix());
      if (pick(3) == 0) {
        for (char& c : abbr) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      std::string buffer = (pick(4) == 0 ? "" : word(4)) + between[pick(between.size())] + abbr;
      // The key that typed the abbreviation's last character is labelled with it.
      std::size_t last = abbr.size() - 1;
      while (last > 0 && (static_cast<unsigned char>(abbr[last]) & 0xC0) == 0x80) --last;
      std::string key = abbr.substr(last);
      if (pick(2) == 0) {
        const auto& trigger = trigger_keys[pick(std::size(trigger_keys))];
        buffer += trigger.typed;
        key = trigger.key;
      }
      for (const char* match_type : {"right", "left"}) {
        for (const bool adaptive : {true, false}) {
          for (const bool boundary : {true, false}) {
            auto settings = tvl_models::Config::defaults();
            settings.enable_shortcut = true;
            settings.trigger_match_type = match_type;
            settings.adaptive_case = adaptive;
            settings.word_boundary = boundary;
            const auto expected = winner_by_whole_list(buffer, key, settings, entries);
            const auto won = match(buffer, key, settings, index);
            std::optional<Winner> found;
            if (won) found = Winner{std::string(won->entry->filename()), won->input_abbr, won->typed_after};
            ++tried;
            matched += expected ? 1 : 0;
            ASSERT_EQ(found, expected) << "buffer '" << buffer << "' key '" << key << "' " << match_type
                                       << " adaptive=" << adaptive << " boundary=" << boundary << " seed " << seed;
          }
        }
      }
    }
  }
  // A table where nothing matched would prove nothing.
  EXPECT_GT(matched, tried / 5);
}

TEST_F(TriggerTest, WithoutTriggerKeyTheLastCharacterExpands) {
  source->set_triggers({make_entry({.abbr_prefix = "btw", .filename = "by the way.txt"})});
  type("b");
  evaluator.check_trigger("b");
  type("t");
  evaluator.check_trigger("t");
  EXPECT_TRUE(sent.empty());
  type("w");
  evaluator.check_trigger("w");

  const auto done = expansions();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].input_abbr, "btw");
  EXPECT_EQ(done[0].entry.filename(), "by the way.txt");
  EXPECT_TRUE(done[0].config && done[0].config->enable_shortcut) << "the settings travel with the action";
  EXPECT_FALSE(done[0].in_fillin_window);
  EXPECT_EQ(state.get_buffer(), "");
  EXPECT_EQ(log.count("[Trigger] Matched: btw -> by the way.txt (candidate: 3 bytes, input: \"btw\")"), 1u);
}

// The user's keys are held from the moment of the match, before the
// executor even starts: what is typed right after an abbreviation must not
// reach the application before the abbreviation is gone.
TEST(TriggerHold, TheKeysAreHeldFromTheMatchOnAndOnlyThen) {
  keyhook::HeadlessHook desktop;
  int holds = 0;
  std::vector<executor::ExecutorAction> sent;
  listener::ListenerState state;
  TriggerEvaluator evaluator(state, {.send_action = [&](auto a) { sent.push_back(std::move(a)); },
                                     .hold_user_keys =
                                         [&]() -> std::shared_ptr<keyhook::KeyHold> {
                                           ++holds;
                                           return std::shared_ptr(std::move(*desktop.hold_user_keys()));
                                         }});
  auto source = std::make_shared<test::MemorySource>();
  source->set_triggers({make_entry({.abbr_prefix = "btw"})});
  evaluator.set_db_instance(source);
  for (const char c : std::string_view("btw")) {
    state.process_key_event(tvl_trigger::detector::char_event(static_cast<unsigned char>(c)));
    evaluator.check_trigger(std::string(1, c));
  }
  EXPECT_EQ(holds, 1) << "only a match holds the keys";
  ASSERT_EQ(sent.size(), 1u);
  auto& expand = std::get<Expand>(sent[0]);
  ASSERT_NE(expand.hold, nullptr);
  EXPECT_TRUE(desktop.holding());
  sent.clear();
  EXPECT_FALSE(desktop.holding()) << "an action dropped unhandled gives the keys back";
}

TEST_F(TriggerTest, TriggerKeysDecideWhichReleaseExpands) {
  const struct {
    const char* name;
    std::vector<std::string> trigger_keys;
    std::string typed;
    std::string_view released;
    bool expands;
  } cases[] = {
      {"letter release does nothing", {"spacebar"}, "btw", "w", false},
      {"space bar expands", {"spacebar"}, "btw ", kSpace, true},
      {"names compare without case", {"Enter"}, "btw\n", kReturn, true},
      {"a key not listed", {"Enter"}, "btw ", kSpace, false},
      {"tab", {"tab"}, "btw\t", kTab, true},
      {"punctuation by its name", {"period"}, "btw.", ".", true},
      {"an empty list never expands", {}, "btw ", kSpace, false},
  };
  for (const auto& c : cases) {
    sent.clear();
    state.clear_buffer();
    source->set_triggers({make_entry({.abbr_prefix = "btw", .need_trigger_key = true,
                                      .trigger_keys = c.trigger_keys})});
    for (const char ch : c.typed) {
      if (ch == '\n') {
        state.process_key_event(tvl_trigger::detector::key_event(DetectorEvent::Kind::Enter));
      } else if (ch == '\t') {
        state.process_key_event(tvl_trigger::detector::key_event(DetectorEvent::Kind::Tab));
      } else {
        type(std::string(1, ch));
      }
    }
    evaluator.check_trigger(c.released);
    const auto done = expansions();
    ASSERT_EQ(done.size(), c.expands ? 1u : 0u) << c.name;
    if (c.expands) {
      EXPECT_EQ(done[0].input_abbr, "btw") << c.name << ": the trigger character is not part of it";
    }
  }
}

TEST_F(TriggerTest, TheSameKeyAndBufferAreEvaluatedOnce) {
  source->set_triggers({make_entry({.abbr_prefix = "zzz"})});
  type("hello");
  evaluator.check_trigger("o");
  evaluator.check_trigger("o");
  EXPECT_EQ(log.count("[Trigger] Checking candidates"), 1u);
  evaluator.check_trigger("\u21e7");
  EXPECT_EQ(log.count("[Trigger] Checking candidates"), 2u) << "another key, same buffer";
  type("x");
  evaluator.check_trigger("\u21e7");
  EXPECT_EQ(log.count("[Trigger] Checking candidates"), 3u) << "same key, another buffer";
}

// Right after an expansion, what the user typed on is judged by the usual
// rules, whenever it arrives: the abbreviation matched is out of the
// buffer, so only keys typed after it can complete another, the same one
// with the same last key included.
TEST_F(TriggerTest, WhatIsTypedOnAfterAnExpansionIsJudgedAtOnceByTheUsualRules) {
  const struct {
    const char* name;
    const char* typed_on;  // after "btw" expanded
    std::string_view key;
    bool expands_again;
  } cases[] = {
      {"another abbreviation", " ok", "k", true},
      {"the same abbreviation with the same last key", " btw", "w", true},
      {"the same abbreviation, nothing between", "btw", "w", true},
      {"the last key again, nothing typed", "", "w", false},
      {"a space after it", " ", kSpace, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerEvaluator fresh{state, ports()};
    fresh.set_db_instance(source);
    sent.clear();
    state.clear_buffer();
    source->set_triggers({make_entry({.abbr_prefix = "btw"}), make_entry({.abbr_prefix = "ok"})});
    type("btw");
    fresh.check_trigger("w");
    ASSERT_EQ(expansions().size(), 1u);
    EXPECT_EQ(state.get_buffer(), "") << "the match empties the buffer";
    type(c.typed_on);
    fresh.check_trigger(c.key);
    EXPECT_EQ(expansions().size(), c.expands_again ? 2u : 1u);
  }
}

TEST_F(TriggerTest, TheFirstMatchingEntryWinsAndItsScopeDecides) {
  source->set_triggers({
      make_entry({.abbr_prefix = "btw", .filename = "first", .expand_in = {"@", {"gedit"}}}),
      make_entry({.abbr_prefix = "btw", .filename = "second"}),
  });
  type("btw");
  evaluator.check_trigger("w");
  EXPECT_TRUE(sent.empty()) << "the first entry's scope refuses; the second is not tried";
  EXPECT_EQ(state.get_buffer(), "btw") << "a refused scope leaves the buffer";

  active_app_listed = true;
  evaluator.check_trigger("\u21e7");  // another key: the repeat guard lets it through
  ASSERT_EQ(expansions().size(), 1u);
  EXPECT_EQ(expansions()[0].entry.filename(), "first");
}

TEST_F(TriggerTest, ABoundaryRefusalMovesOnToTheNextEntry) {
  source->set_triggers({
      make_entry({.abbr_prefix = "btw", .filename = "needs space", .expand_when = "space"}),
      make_entry({.abbr_prefix = "btw", .filename = "anywhere", .expand_when = "any"}),
  });
  type("xbtw");
  evaluator.check_trigger("w");
  ASSERT_EQ(expansions().size(), 1u);
  EXPECT_EQ(expansions()[0].entry.filename(), "anywhere");
  EXPECT_EQ(log.count("[Trigger] Expand when Whitespace failed for 'btw'"), 1u);
}

TEST_F(TriggerTest, TheWholeBufferIsTriedBeforeItsShorterForm) {
  // "btw" stands first in the list but only fits the buffer without the
  // released full stop; "w." fits the whole buffer and wins.
  source->set_triggers({
      make_entry({.abbr_prefix = "btw", .filename = "short"}),
      make_entry({.abbr_prefix = "w.", .filename = "whole"}),
  });
  source->change_config([](auto& c) { c.word_boundary = false; });
  type("btw.");
  evaluator.check_trigger(".");
  ASSERT_EQ(expansions().size(), 1u);
  EXPECT_EQ(expansions()[0].entry.filename(), "whole");
  EXPECT_EQ(log.count("[Trigger] Checking candidates: [4 bytes, 3 bytes]"), 1u);
}

// Which entry wins when several could: the lookup must hand the entries
// over in list order whatever their lengths, forms or shared endings, and
// leave the trigger-key, case and boundary rules to decide.
TEST_F(TriggerTest, TheWinnerFollowsListOrderAndTheRules) {
  using Specs = std::vector<test::EntrySpec>;
  const test::EntrySpec space_bar{.abbr_prefix = "btw", .filename = "space bar", .need_trigger_key = true};
  const struct {
    const char* name;
    Specs entries;
    bool adaptive_case;
    std::u32string typed;
    std::string_view released;
    std::optional<std::string> winner;
    std::string input_abbr;
  } cases[] = {
      {"the first in the list, not the longest",
       Specs{{.abbr_prefix = "tw", .filename = "tw", .expand_when = "any"},
             {.abbr_prefix = "btw", .filename = "btw"}},
       true, U"btw", "w", "tw", "tw"},
      {"the longest when it stands first",
       Specs{{.abbr_prefix = "btw", .filename = "btw"},
             {.abbr_prefix = "tw", .filename = "tw", .expand_when = "any"}},
       true, U"btw", "w", "btw", "btw"},
      {"a shorter one inside a word is refused by the word boundary",
       Specs{{.abbr_prefix = "tw", .filename = "tw"}, {.abbr_prefix = "btw", .filename = "btw"}},
       true, U"btw", "w", "btw", "btw"},
      {"abbreviations sharing their ending: list order",
       Specs{{.abbr_prefix = "w", .filename = "w", .expand_when = "any"},
             {.abbr_prefix = ";btw", .filename = ";btw", .expand_when = "any"},
             {.abbr_prefix = "btw", .filename = "btw", .expand_when = "any"}},
       true, U"x;btw", "w", "w", "w"},
      {"a prefixed abbreviation before its plain ending",
       Specs{{.abbr_prefix = ";btw", .filename = ";btw", .expand_when = "any"},
             {.abbr_prefix = "btw", .filename = "btw", .expand_when = "any"}},
       true, U"x;btw", "w", ";btw", ";btw"},
      {"adaptive case: a case-free entry first takes the typed case",
       Specs{{.abbr_prefix = "Btw", .filename = "adaptive"},
             {.abbr_prefix = "BTW", .filename = "strict", .abbr_match = "strict"}},
       true, U"BTW", "w", "adaptive", "BTW"},
      {"adaptive case off: the entry of the exact case",
       Specs{{.abbr_prefix = "Btw", .filename = "adaptive"},
             {.abbr_prefix = "BTW", .filename = "strict", .abbr_match = "strict"}},
       false, U"BTW", "w", "strict", "BTW"},
      {"an entry that ignores case, after a strict one of another case",
       Specs{{.abbr_prefix = "btw", .filename = "strict", .abbr_match = "strict"},
             {.abbr_prefix = "btw", .filename = "ignore", .abbr_match = "ignore"}},
       false, U"xx BtW", "w", "ignore", "BtW"},
      {"case-free after letters of other scripts",
       Specs{{.abbr_prefix = "btw", .filename = "btw", .expand_when = "any"}},
       true, U"ΣÉBTW", "w", "btw", "BTW"},
      {"case-free with letters of other scripts in the abbreviation",
       Specs{{.abbr_prefix = "café", .filename = "café"}},
       true, U"un CAFÉ", "É", "café", "CAFÉ"},
      {"a trigger key passes over the entry that needs it on a letter",
       Specs{space_bar, {.abbr_prefix = "btw", .filename = "letter"}},
       true, U"btw", "w", "letter", "btw"},
      {"the space bar takes the entry that needs it",
       Specs{{.abbr_prefix = "tw ", .filename = "with its space", .need_trigger_key = true},
             space_bar, {.abbr_prefix = "btw", .filename = "letter"}},
       true, U"btw ", kSpace, "space bar", "btw"},
      {"nothing when only the word boundary stood in the way",
       Specs{{.abbr_prefix = "btw", .filename = "btw"}}, true, U"abtw", "w", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    sent.clear();
    state.clear_buffer();
    std::vector<tvl_trigger::TriggerEntry> entries;
    for (const auto& spec : c.entries) entries.push_back(make_entry(spec));
    source->set_triggers(std::move(entries));
    source->change_config([&](auto& config) { config.adaptive_case = c.adaptive_case; });
    for (const char32_t ch : c.typed) {
      state.process_key_event(ch == U' ' ? tvl_trigger::detector::key_event(DetectorEvent::Kind::Space)
                                         : tvl_trigger::detector::char_event(ch));
    }
    // A new evaluator each time: the same key and buffer as the case
    // before must not be taken for a repeat.
    TriggerEvaluator fresh(state, ports());
    fresh.set_db_instance(source);
    fresh.check_trigger(c.released);
    const auto done = expansions();
    ASSERT_EQ(done.size(), c.winner ? 1u : 0u) << c.name;
    if (c.winner) {
      EXPECT_EQ(done[0].entry.filename(), *c.winner) << c.name;
      EXPECT_EQ(done[0].input_abbr, c.input_abbr) << c.name;
    }
  }
}

TEST_F(TriggerTest, CaseAndMatchTypeSettingsApply) {
  const struct {
    const char* name;
    std::string match_type;
    bool adaptive_case;
    std::string typed;
    std::optional<std::string> input_abbr;
  } cases[] = {
      {"adaptive keeps the typed case", "right", true, "say BTW", "BTW"},
      {"case-sensitive refuses", "right", false, "say BTW", std::nullopt},
      {"left: whole buffer only", "left", true, "say btw", std::nullopt},
      {"left: the whole buffer", "left", true, "Btw", "Btw"},
  };
  for (const auto& c : cases) {
    sent.clear();
    state.clear_buffer();
    source->set_triggers({make_entry({.abbr_prefix = "btw"})});
    source->change_config([&](auto& config) {
      config.trigger_match_type = c.match_type;
      config.adaptive_case = c.adaptive_case;
    });
    type(c.typed);
    evaluator.check_trigger("w");
    const auto done = expansions();
    ASSERT_EQ(done.size(), c.input_abbr ? 1u : 0u) << c.name;
    if (c.input_abbr) {
      EXPECT_EQ(done[0].input_abbr, *c.input_abbr) << c.name;
    }
  }
}

TEST_F(TriggerTest, NothingHappensWithExpansionOffOrNothingToMatch) {
  source->set_triggers({make_entry({.abbr_prefix = "btw"})});
  source->change_config([](auto& c) { c.enable_shortcut = false; });
  type("btw");
  log.clear();
  evaluator.check_trigger("w");
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(log.messages("tavrel_lib::keyboard::trigger").empty()) << "silently";

  source->change_config([](auto& c) { c.enable_shortcut = true; });
  state.clear_buffer();
  evaluator.check_trigger("w");
  EXPECT_TRUE(sent.empty()) << "empty buffer";

  source->set_triggers({});
  type("btw");
  evaluator.check_trigger("w");
  EXPECT_TRUE(sent.empty()) << "empty trigger list";
}

TEST_F(TriggerTest, OwnWindowsTakeNoExpansionExceptTheFocusedFillInWindow) {
  source->set_triggers({make_entry({.abbr_prefix = "btw"})});
  self_focused = true;
  type("btw");
  evaluator.check_trigger("w");
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(log.count("[Trigger] Ignoring trigger in self window"), 1u);

  fillin_focused = true;
  evaluator.check_trigger("w");
  ASSERT_EQ(expansions().size(), 1u);
  EXPECT_TRUE(expansions()[0].in_fillin_window);
}

TEST_F(TriggerTest, StoreProblemsEndTheEvaluation) {
  TriggerEvaluator without_store(state, ports());
  type("btw");
  without_store.check_trigger("w");
  EXPECT_EQ(log.count("[DEBUG][tavrel_lib::keyboard::trigger] [Trigger] No database set, skipping"), 1u);

  source->fail_config("Store error: disk on fire");
  evaluator.check_trigger("w");
  EXPECT_EQ(log.count("[ERROR][tavrel_lib::keyboard::trigger] [Trigger] Failed to get config: Store error: disk on fire"), 1u);
  EXPECT_TRUE(sent.empty());
}

TEST_F(TriggerTest, ANewTriggerListIsUsedAtOnce) {
  source->set_triggers({make_entry({.abbr_prefix = "old"})});
  type("new");
  evaluator.check_trigger("w");
  EXPECT_TRUE(sent.empty());
  source->set_triggers({make_entry({.abbr_prefix = "new"})});
  evaluator.check_trigger("\u21e7");
  ASSERT_EQ(expansions().size(), 1u);
  EXPECT_EQ(expansions()[0].input_abbr, "new");
}

// The lookup over a large library takes long to build: the start and every
// rebuild build it ahead, on another thread, and the key press only takes
// it, once. One built for a list replaced since serves no key.
TEST_F(TriggerTest, ALookupBuiltAheadServesTheNextKeyAndOnlyForItsOwnList) {
  const auto built_on_a_key = [this] { return log.count("on a key press"); };
  source->set_triggers({make_entry({.abbr_prefix = "new"})});
  std::thread([this] { evaluator.prepare(source->get_triggers()); }).join();
  type("new");
  evaluator.check_trigger("w");
  ASSERT_EQ(expansions().size(), 1u);
  EXPECT_EQ(built_on_a_key(), 0u);
  // The list a key already has is not built again.
  evaluator.prepare(source->get_triggers());
  EXPECT_EQ(log.count("built ahead"), 1u);

  const auto old_list = source->get_triggers();
  source->set_triggers({make_entry({.abbr_prefix = "next"})});
  std::thread([this, old_list] { evaluator.prepare(old_list); }).join();
  type("new");
  evaluator.check_trigger("w");
  type(" next");
  evaluator.check_trigger("t");
  ASSERT_EQ(expansions().size(), 2u);
  EXPECT_EQ(expansions()[1].input_abbr, "next");
  EXPECT_EQ(built_on_a_key(), 1u);
}

// A lookup built ahead over a list replaced since serves no key: it goes,
// and with it the list where nothing else holds it, before the lookup over
// the next list is built, so that a large library's two lists and their
// lookups are never held at once.
TEST_F(TriggerTest, ALookupOverAnOlderListGoesBeforeTheNextOneIsBuilt) {
  using Entries = std::vector<tvl_trigger::TriggerEntry>;
  const auto next = std::make_shared<const Entries>(Entries{make_entry({.abbr_prefix = "next"})});
  long next_held_when_older_went = 0;
  {
    const std::shared_ptr<const Entries> older(new Entries{make_entry({.abbr_prefix = "old"})},
                                               [&](const Entries* gone) {
                                                 next_held_when_older_went = next.use_count();
                                                 delete gone;
                                               });
    evaluator.prepare(older);
  }
  EXPECT_EQ(next_held_when_older_went, 0) << "held by its lookup";
  evaluator.prepare(next);
  // By this test alone: no lookup over it was made yet.
  EXPECT_EQ(next_held_when_older_went, 1);
}

// The store says which list it has just put in place: a lookup built ahead
// over any other list serves no key from then on, and goes at once with
// that list where nothing else holds it (a large library's list kept from
// the last run and its lookup), while one over the list put in place
// stays. The next key is matched against the new list either way.
TEST_F(TriggerTest, ALookupOverAListReplacedGoesWhenTheStoreNamesTheNewOne) {
  using Entries = std::vector<tvl_trigger::TriggerEntry>;
  const auto replacing = std::make_shared<const Entries>(Entries{make_entry({.abbr_prefix = "next"})});
  const auto empty = std::make_shared<const Entries>();
  struct Case {
    const char* name;
    bool installs_its_own;
    const Entries* installed;
    bool kept;
  };
  const Case cases[] = {
      {"another list", false, replacing.get(), false},
      {"an empty list", false, empty.get(), false},
      {"the list it was built over", true, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerEvaluator fresh{state, ports()};
    std::weak_ptr<const Entries> built_over;
    {
      const auto list = std::make_shared<const Entries>(Entries{make_entry({.abbr_prefix = "old"})});
      built_over = list;
      fresh.prepare(list);
    }
    ASSERT_FALSE(built_over.expired()) << "held by its lookup";
    const std::span<const tvl_trigger::TriggerEntry> installed =
        c.installs_its_own ? std::span<const tvl_trigger::TriggerEntry>(*built_over.lock()) : *c.installed;
    fresh.let_go_of_lookups_besides(installed);
    EXPECT_EQ(!built_over.expired(), c.kept);
  }
  // What a key meets after the lookup went is the store's list of now.
  evaluator.prepare(std::make_shared<const Entries>(Entries{make_entry({.abbr_prefix = "old"})}));
  source->set_triggers({make_entry({.abbr_prefix = "next"})});
  evaluator.let_go_of_lookups_besides(*source->get_triggers());
  type("next");
  evaluator.check_trigger("t");
  ASSERT_EQ(expansions().size(), 1u);
  EXPECT_EQ(expansions()[0].input_abbr, "next");

  // The lookup that key took goes too once its list is replaced, though no
  // key comes after (the list a start matched by holds the store's read
  // while it lives); the next key meets the new list.
  std::weak_ptr<const Entries> keyed_over = source->get_triggers();
  source->set_triggers({make_entry({.abbr_prefix = "last"})});
  ASSERT_FALSE(keyed_over.expired()) << "held by the lookup the key took";
  evaluator.let_go_of_lookups_besides(*source->get_triggers());
  EXPECT_TRUE(keyed_over.expired());
  type("last");
  evaluator.check_trigger("t");
  ASSERT_EQ(expansions().size(), 2u);
  EXPECT_EQ(expansions()[1].input_abbr, "last");
}

// Lists replaced and built ahead while the user types on: every key is
// judged against the list of its moment, whichever thread built the lookup.
TEST_F(TriggerTest, KeysTypedWhileListsAreBuiltAheadMatchTheListOfTheirMoment) {
  constexpr int kRounds = 100;
  std::atomic<int> round = 0;
  std::thread builder([this, &round] {
    for (int seen = -1; seen < kRounds;) {
      if (const int now = round.load(); now != seen) {
        seen = now;
        evaluator.prepare(source->get_triggers());
      }
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    const std::string abbr = "ab" + std::to_string(i % 2 == 0 ? i : i - 1) + "x";
    if (i % 2 == 0) {
      std::vector<tvl_trigger::TriggerEntry> entries;
      for (int k = 0; k < 300; ++k) entries.push_back(make_entry({.abbr_prefix = "zz" + std::to_string(k) + "q"}));
      entries.push_back(make_entry({.abbr_prefix = abbr}));
      source->set_triggers(std::move(entries));
      round = i;
    }
    type(" " + abbr);
    evaluator.check_trigger("x");
  }
  round = kRounds;
  builder.join();
  EXPECT_EQ(expansions().size(), static_cast<std::size_t>(kRounds));
}

TEST_F(TriggerTest, TheTypedTextNeverReachesTheLog) {
  source->set_triggers({make_entry({.abbr_prefix = "btw"})});
  type("password hunter2 btw");
  evaluator.check_trigger("w");
  ASSERT_EQ(expansions().size(), 1u);
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_EQ(line.find("password"), std::string::npos) << line;
  }
}

TEST_F(TriggerTest, TabStopJumpKeysNeedAnOpenSessionAndTheSetting) {
  source->change_config([](auto& c) {
    c.tabstop_jump_enabled = true;
    c.tabstop_jump_keys = {"Tab"};
  });
  EXPECT_FALSE(evaluator.is_tabstop_jump_key(kTab)) << "no session open";
  tabstops_pending = true;
  EXPECT_TRUE(evaluator.is_tabstop_jump_key(kTab));
  EXPECT_FALSE(evaluator.is_tabstop_jump_key(kSpace));
  source->change_config([](auto& c) { c.tabstop_jump_keys.clear(); });
  EXPECT_FALSE(evaluator.is_tabstop_jump_key(kTab));
  source->change_config([](auto& c) {
    c.tabstop_jump_keys = {"tab"};
    c.tabstop_jump_enabled = false;
  });
  EXPECT_FALSE(evaluator.is_tabstop_jump_key(kTab));
  source->fail_config("broken");
  EXPECT_FALSE(evaluator.is_tabstop_jump_key(kTab));
}

// What typing `text` and releasing its last key sends, with the settings
// and the trigger list of the real store `db`.
std::vector<executor::ExecutorAction> sent_after_typing(std::shared_ptr<tvl_db::Database> db,
                                                        std::string_view text) {
  listener::ListenerState state;
  std::vector<executor::ExecutorAction> sent;
  TriggerEvaluator evaluator(state, {.send_action = [&](auto a) { sent.push_back(std::move(a)); }});
  evaluator.set_db_instance(database_source(std::move(db)));
  for (const char c : text) {
    state.process_key_event(c == ' ' ? tvl_trigger::detector::key_event(DetectorEvent::Kind::Space)
                                     : tvl_trigger::detector::char_event(static_cast<unsigned char>(c)));
  }
  evaluator.check_trigger(std::string(1, text.back()));
  return sent;
}

constexpr const char* kBtwSnippet =
    R"({"description":"d","public":false,"files":[)"
    R"({"filename":"btw.txt","content":"by the way","env":"plain","abbr":"btw"}]})";

// The real store: its settings and its trigger list, rebuilt when a snippet
// is added.
TEST(TriggerWithDatabase, ASnippetStoredInTheDatabaseExpands) {
  tvl_testing::TempDir dir;
  tvl_db::OpenOptions options;
  options.credentials.use_keyring = false;
  auto opened = tvl_db::Database::open(dir.path().string(), options);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  std::shared_ptr<tvl_db::Database> db = std::move(*opened);
  const auto root = db->create_root_group();
  ASSERT_TRUE(root.has_value());
  ASSERT_TRUE(db->create_snippet(*root, kBtwSnippet).has_value());

  const auto sent = sent_after_typing(db, "say btw");
  ASSERT_EQ(sent.size(), 1u);
  const auto& expand = std::get<Expand>(sent[0]);
  EXPECT_EQ(expand.input_abbr, "btw");
  EXPECT_EQ(db->current_content(expand.entry).value(), "by the way");
}

// At the next start, a snippet still expands beside a snippet record that
// does not read (anything may be stored under a library key by hand).
TEST(TriggerWithDatabase, ASnippetExpandsBesideADamagedRecordAtTheNextStart) {
  tvl_testing::TempDir dir;
  tvl_db::OpenOptions options;
  options.credentials.use_keyring = false;
  {
    auto opened = tvl_db::Database::open(dir.path().string(), options);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    const auto root = (*opened)->create_root_group();
    ASSERT_TRUE(root.has_value());
    ASSERT_TRUE((*opened)->create_snippet(*root, kBtwSnippet).has_value());
    const auto damaged = (*opened)->create_snippet(*root, kBtwSnippet);
    ASSERT_TRUE(damaged.has_value());
    ASSERT_TRUE((*opened)->put(damaged->key, R"({"description":"d","files":[)").has_value());
  }
  auto reopened = tvl_db::Database::open(dir.path().string(), options);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().text();
  std::shared_ptr<tvl_db::Database> db = std::move(*reopened);
  const auto rebuilt = db->reset_triggers();  // as the start-up does
  EXPECT_TRUE(rebuilt.has_value()) << rebuilt.error().text();

  const auto sent = sent_after_typing(db, "say btw");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(db->current_content(std::get<Expand>(sent[0]).entry).value(), "by the way");
}

}  // namespace
}  // namespace tavrel_lib::keyboard::trigger
