#include <gtest/gtest.h>

#include <map>

#include <optional>
#include <string>
#include <vector>

#include "fillin_core/nested.h"
#include "fillin_core/parser.h"

namespace fillin_core::nested {
namespace {

using Kind = NestedSnippetError::Kind;

SnippetTable table(std::vector<std::pair<std::string, std::string>> entries) {
  SnippetTable t;
  for (auto& [abbr, content] : entries) t.add(std::move(abbr), std::move(content));
  return t;
}

// A chain: "l1" includes "l2", ... "l<n>" holds "end".
SnippetTable chain(int n) {
  SnippetTable t;
  for (int i = 1; i < n; ++i) t.add("l" + std::to_string(i), "<%s:l" + std::to_string(i + 1) + "%>");
  t.add("l" + std::to_string(n), "end");
  return t;
}

struct ResolveCase {
  const char* label;
  std::string text;
  std::vector<std::pair<std::string, std::string>> snippets;
  std::string want;
};

TEST(ResolveNested, Replacements) {
  const std::vector<ResolveCase> cases = {
      {"no token", "Hi %filltext&name=x% there", {}, "Hi %filltext&name=x% there"},
      {"%s: that begins no token", "a %s:% b %s:abc", {}, "a %s:% b %s:abc"},
      {"plain inclusion", "[%s:sig%]", {{"sig", "Best, Ann"}}, "[Best, Ann]"},
      {"case upper, tokens in it too", "%s:sig&case=upper%", {{"sig", "ann %c%"}}, "ANN %C%"},
      {"A includes B includes C", "%s:A%", {{"A", "a(%s:B%)"}, {"B", "b(%s:C%)"}, {"C", "c"}},
       "a(b(c))"},
      {"same snippet twice is no cycle", "%s:A%", {{"A", "%s:B%+%s:B%"}, {"B", "b"}}, "b+b"},
      {"fields of the included snippet stay", "%s:A%", {{"A", "To: %filltext&name=to%"}},
       "To: %filltext&name=to%"},
      {"non-ASCII before a token", "\xC3\xA9\xF0\x9F\x98\x80%s:x%!", {{"x", "X"}},
       "\xC3\xA9\xF0\x9F\x98\x80X!"},
      {"empty key falls back to the raw text", "%s:var_x&key=%", {{"var_x", "V"}}, "V"},
      {"prefix and abbreviation both named", "%s:;sig% %s:sig%", {{"sig", "S"}, {";sig", "S"}}, "S S"},
  };
  for (const auto& c : cases) {
    const auto t = table(c.snippets);
    const auto got = resolve_nested_snippets(c.text, t);
    ASSERT_TRUE(got) << c.label << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.label;
  }
}

struct FailCase {
  const char* label;
  std::string text;
  std::vector<std::pair<std::string, std::string>> snippets;
  NestedSnippetError want;
};

TEST(ResolveNested, Failures) {
  const std::vector<FailCase> cases = {
      {"not found", "%s:sig%", {}, {Kind::NotFound, "sig"}},
      {"letter case matters", "%s:Sig%", {{"sig", "x"}}, {Kind::NotFound, "Sig"}},
      {"written key is not trimmed", "%s: sig %", {{"sig", "x"}}, {Kind::NotFound, " sig "}},
      {"last failing token is reported", "%s:x% %s:y%", {}, {Kind::NotFound, "y"}},
      {"missing C whatever the order", "%s:C% %s:B%", {{"B", "b"}}, {Kind::NotFound, "C"}},
      {"innermost missing snippet is named", "%s:A%", {{"A", "%s:B%"}, {"B", "%s:gone%"}},
       {Kind::NotFound, "gone"}},
      // Expanding A: its own content is the top text, and A is not on the
      // path, so the self inclusion is caught one level down.
      {"self inclusion", "again %s:A%", {{"A", "again %s:A%"}}, {Kind::Cycle, "A"}},
      // Expanding A whose content names B: A's content is entered a second
      // time before its token for B is refused, so B is the abbreviation
      // met twice on the path.
      {"A and B include each other", "%s:B%", {{"A", "%s:B%"}, {"B", "%s:A%"}}, {Kind::Cycle, "B"}},
      // Reached through a token naming A, A is on the path from the start.
      {"a token naming A", "%s:A%", {{"A", "%s:B%"}, {"B", "%s:A%"}}, {Kind::Cycle, "A"}},
  };
  for (const auto& c : cases) {
    const auto t = table(c.snippets);
    const auto got = resolve_nested_snippets(c.text, t);
    ASSERT_FALSE(got) << c.label;
    EXPECT_EQ(got.error(), c.want) << c.label << ": " << got.error().text();
  }
}

TEST(ResolveNested, DepthEightPassesNineFails) {
  // The top text is depth 0; its token includes l1 at depth 1, and so on.
  const auto eight = chain(8);
  EXPECT_EQ(resolve_nested_snippets("%s:l1%", eight), "<<<<<<<end>>>>>>>");
  const auto nine = chain(9);
  const auto got = resolve_nested_snippets("%s:l1%", nine);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), (NestedSnippetError{Kind::TooDeep, "l9"}));
  // Too deep is checked before the lookup.
  auto deeper = table({});
  for (int i = 1; i <= 8; ++i) deeper.add("l" + std::to_string(i), "%s:l" + std::to_string(i + 1) + "%");
  EXPECT_EQ(resolve_nested_snippets("%s:l1%", deeper).error(), (NestedSnippetError{Kind::TooDeep, "l9"}));
}

TEST(ResolveNested, EmptyLookupFindsNothing) {
  const SnippetTable empty;
  EXPECT_EQ(resolve_nested_snippets("plain", empty), "plain");
  EXPECT_EQ(resolve_nested_snippets("%s:a% %s:b%", empty).error(), (NestedSnippetError{Kind::NotFound, "b"}));
}

TEST(ResolveNested, OutputBudgetStopsMultiplyingInclusions) {
  // Ten inclusions per level, eight levels: 10^8 copies if nothing stopped it.
  SnippetTable t;
  for (int i = 1; i <= 8; ++i) {
    std::string content;
    for (int k = 0; k < 10; ++k) content += "%s:m" + std::to_string(i + 1) + "%";
    t.add("m" + std::to_string(i), content);
  }
  t.add("m9", std::string(100, 'x'));
  const auto got = resolve_nested_snippets("%s:m1%", t, Limits{.max_depth = 9});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Kind::TooLarge);
  EXPECT_EQ(got.error().text().rfind("nested snippet too large: ", 0), 0u);

  // Exactly at the budget passes; one byte more fails.
  const Limits small{.max_depth = 8, .output_budget = 10, .work_budget = kWorkBudget};
  EXPECT_EQ(resolve_nested_snippets("%s:a%", table({{"a", "0123456789"}}), small), "0123456789");
  EXPECT_EQ(resolve_nested_snippets("x%s:a%", table({{"a", "0123456789"}}), small).error().kind,
            Kind::TooLarge);
}

TEST(ResolveNested, ManyEmptyInclusionsAreBoundedToo) {
  // Each level holds many tokens of an empty-ish snippet: the text never
  // grows, but the work multiplies.
  SnippetTable t;
  for (int i = 1; i <= 8; ++i) {
    std::string content;
    for (int k = 0; k < 200; ++k) content += "%s:e" + std::to_string(i + 1) + "%";
    t.add("e" + std::to_string(i), content);
  }
  t.add("e9", "");
  const auto got = resolve_nested_snippets("%s:e1%", t, Limits{.max_depth = 9});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Kind::TooLarge);
}

TEST(SnippetAbbr, KeyNameOrRaw) {
  auto v = parser::parse_variables("%s:abc&name=Title%")[0];
  EXPECT_EQ(snippet_abbr(v), "abc");
  v.key.reset();
  EXPECT_EQ(snippet_abbr(v), "Title");
  v.name = "var_3";
  EXPECT_EQ(snippet_abbr(v), "abc");
  v.varType = FillInType::text;
  EXPECT_EQ(snippet_abbr(v), "");
}

TEST(SnippetTable, FirstContentKeepsItsKey) {
  const auto t = table({{"sig", "first"}, {"sig", "second"}, {"", "ignored"}});
  EXPECT_EQ(t.find("sig"), "first");
  EXPECT_FALSE(t.find(""));
}

std::vector<tvl_models::TriggerEntry> trigger_list() {
  std::vector<tvl_models::TriggerEntryFields> texts(5);
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i].key = "file_id_" + std::to_string(i);
  texts[0].abbr = "sig";
  texts[0].abbr_prefix = ";sig";
  texts[1].abbr = "";  // no abbreviation: skipped, prefix and all
  texts[1].abbr_prefix = "x";
  texts[2].abbr = "sig";
  texts[2].abbr_prefix = "!sig";
  texts[3].abbr = ";sig";  // an abbreviation equal to an earlier prefix
  texts[4].abbr = "end";
  texts[4].abbr_prefix = "end";
  std::vector<tvl_models::TriggerEntry> triggers;
  for (const auto& t : texts) triggers.emplace_back(t);
  return triggers;
}

// The contents of the list's files, as the store holds them.
std::string stored_content(const tvl_models::TriggerEntry& entry) {
  static const std::map<std::string, std::string> kContents = {
      {"file_id_0", "first"}, {"file_id_1", "voice only"}, {"file_id_2", "second"},
      {"file_id_3", "third"}, {"file_id_4", ""},  // empty content is still found
  };
  return kContents.at(std::string(entry.file_key()));
}

// Each name finds its first entry in list order, by abbreviation or prefix
// alike, and reads that entry's content once.
TEST(TriggerLookup, FirstEntryInListOrderKeepsItsNames) {
  const auto triggers = trigger_list();
  std::vector<std::string> asked;
  const TriggerLookup lookup(triggers, [&](const tvl_models::TriggerEntry& entry) {
    asked.push_back(stored_content(entry));
    return std::optional<std::string>(stored_content(entry));
  });
  EXPECT_EQ(lookup.find("sig"), "first");
  EXPECT_EQ(lookup.find(";sig"), "first");
  EXPECT_EQ(lookup.find("!sig"), "second");
  EXPECT_EQ(lookup.find("end"), "");
  EXPECT_FALSE(lookup.find("x"));
  EXPECT_FALSE(lookup.find("Sig"));
  EXPECT_FALSE(lookup.find(""));
  EXPECT_EQ(lookup.find("sig"), "first");  // asked again
  // Only the entries named were read.
  EXPECT_EQ(asked, (std::vector<std::string>{"first", "first", "second", ""}));
}

// What the lookup reads is what goes in: an entry whose content is gone is
// no snippet, and a resolution takes the text read, not the listed one.
TEST(TriggerLookup, ResolvesWhatIsReadNow) {
  const auto triggers = trigger_list();
  const TriggerLookup lookup(triggers, [](const tvl_models::TriggerEntry& entry) -> std::optional<std::string> {
    if (stored_content(entry) == "second") return std::nullopt;
    return "now " + stored_content(entry);
  });
  EXPECT_EQ(resolve_nested_snippets("[%s:sig%]", lookup), "[now first]");
  const auto gone = resolve_nested_snippets("[%s:!sig%]", lookup);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, Kind::NotFound);
}

TEST(NestedError, Texts) {
  EXPECT_EQ((NestedSnippetError{Kind::NotFound, "sig"}.text()), "nested snippet not found: sig");
  EXPECT_EQ((NestedSnippetError{Kind::Cycle, "A"}.text()), "nested snippet cycle: A");
  EXPECT_EQ((NestedSnippetError{Kind::TooDeep, "x"}.text()), "nested snippet too deep: x");
}

}  // namespace
}  // namespace fillin_core::nested
