// A document's cuts found as it arrives, however its bytes are split on the
// way, against the cuts of the whole text.

#include "tvl_models/json/document_pieces.h"
#include "tvl_testing/text_edit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvl_models::json::document_pieces {
namespace {

constexpr std::string_view kLists[] = {"groups", "snippets", "files"};
constexpr std::size_t kRun = 96;
constexpr std::size_t kLargestWhole = 400;

// A piece as where it lies in the document and how long it is.
struct Placed {
  Piece::Kind kind;
  std::ptrdiff_t at;
  std::size_t size;
  bool operator==(const Placed&) const = default;
  friend void PrintTo(const Placed& p, std::ostream* os) {
    *os << static_cast<int>(p.kind) << '@' << p.at << '+' << p.size;
  }
};

std::vector<Placed> placed(std::string_view document, const std::vector<Piece>& pieces) {
  std::vector<Placed> out;
  for (const auto& p : pieces) {
    // A list's key is the caller's text, not the document's.
    const std::ptrdiff_t at = p.kind == Piece::Kind::kListBegins ? -1 : p.text.data() - document.data();
    out.push_back({p.kind, at, p.text.size()});
  }
  return out;
}

// The cuts of the whole, as `cut` gives them, in the cutter's terms.
std::optional<std::vector<Placed>> whole_cuts(std::string_view document) {
  const auto members = cut(document, kRun, kLists, kLargestWhole);
  if (!members) return std::nullopt;
  std::vector<Piece> pieces;
  for (const auto& m : *members) {
    if (m.list.empty()) {
      pieces.push_back({Piece::Kind::kMember, m.text});
      continue;
    }
    pieces.push_back({Piece::Kind::kListBegins, m.list});
    for (const auto run : m.runs) pieces.push_back({Piece::Kind::kRun, run});
    pieces.push_back({Piece::Kind::kListEnds, m.text});
  }
  return placed(document, pieces);
}

// The cuts found when the document arrives `step` bytes at a time (one
// call at each length from `step` on), then whole.
std::optional<std::vector<Placed>> arriving_cuts(std::string_view document, std::size_t step) {
  Cutter cutter(kRun, kLists, kLargestWhole);
  std::vector<Piece> pieces;
  for (std::size_t size = step; size < document.size(); size += step) {
    if (!cutter.grown(document.substr(0, size), pieces)) return std::nullopt;
  }
  if (!cutter.ended(document, pieces)) return std::nullopt;
  return placed(document, pieces);
}

// However the bytes of a document fall into the chunks it arrives in, down
// to one byte each, its cuts are those of its whole text: as written, with
// its lists in runs, and in each form that the whole text's cut refuses
// or cuts otherwise. A form whose cuts turn out wrong only once more has
// arrived may be refused, never cut otherwise.
TEST(DocumentPieces, ADocumentArrivingInAnyChunksIsCutAsItsWholeText) {
  nlohmann::ordered_json snippets = nlohmann::ordered_json::array();
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (int i = 0; i < 40; ++i) {
    snippets.push_back({{"key", "s" + std::to_string(i)}, {"text", "a \"quoted\"\n, line"}, {"tags", {"x", "y"}}});
    files.push_back({{"key", "f" + std::to_string(i)}, {"size", i}});
  }
  nlohmann::ordered_json doc;
  doc["account_type"] = "webdav";
  doc["files"] = files;
  doc["groups"] = nlohmann::ordered_json::array();
  doc["root_group"] = {{"key", "root"}, {"children", {"g1", "g2"}}};
  doc["snippets"] = snippets;
  doc["version"] = "3.0";
  const std::string written = doc.dump(2);
  const auto replaced = [&](std::string_view from, std::string_view to) {
    return tvl_testing::replaced_once(written, from, to);
  };
  struct Case {
    const char* name;
    std::string document;
    bool cut_as_it_arrives;
  };
  const std::vector<Case> cases = {
      {"as written", written, true},
      {"white space around the root", "\n \t" + written + "\n\n", true},
      {"one member alone", R"({
  "snippets": [
    1,
    2
  ]
})",
       true},
      {"compact", doc.dump(), false},
      {"a member larger than read whole", replaced("\"root\"", '"' + std::string(500, 'r') + '"'), false},
      {"a member after a list on its last line", replaced("\n  ],\n  \"groups\"", "\n  ], \"more\": [1],\n  \"groups\""),
       false},
      {"a comma after a list's last element", replaced("\n    }\n  ],\n  \"groups\"", "\n    },\n    ],\n  \"groups\""),
       true},
      {"a list that does not end as one", replaced("\n  ],\n  \"groups\"", "\n  ] 1,\n  \"groups\""), false},
      {"a root member four spaces in", replaced("\n  \"groups\"", "\n    \"groups\""), false},
      {"not an object", "[\n  \"snippets\"\n]", false},
      {"cut short", written.substr(0, written.size() / 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto whole = whole_cuts(c.document);
    for (std::size_t step = 1; step <= c.document.size(); step = step < 8 ? step + 1 : step * 3) {
      SCOPED_TRACE(step);
      const auto arriving = arriving_cuts(c.document, step);
      if (c.cut_as_it_arrives) {
        ASSERT_TRUE(arriving.has_value());
        ASSERT_TRUE(whole.has_value());
      }
      if (arriving) {
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(*arriving, *whole);
      }
    }
  }
}

// A root member's line is found wherever it falls in the text, in the
// middle of it or among its last bytes, and only a line two spaces in
// starts one: lines one, three and four spaces in are within a member.
TEST(DocumentPieces, EachRootMemberIsFoundWhereverItsLineFalls) {
  for (std::size_t pad = 0; pad < 48; ++pad) {
    SCOPED_TRACE(pad);
    const std::string a = R"("a": ")" + std::string(pad, 'x') + '"';
    const std::string b = "\"b\": {\n \"c\": 1,\n   \"e\": 2,\n    \"f\": [\n      3\n    ]\n  }";
    const std::string d = R"("d": 4)";
    const std::string document = "{\n  " + a + ",\n  " + b + ",\n  " + d + "\n}";
    for (const std::size_t step : {document.size(), std::size_t{5}, std::size_t{16}}) {
      SCOPED_TRACE(step);
      Cutter cutter(kRun, kLists, kLargestWhole);
      std::vector<Piece> pieces;
      for (std::size_t size = step; size < document.size(); size += step) {
        ASSERT_TRUE(cutter.grown(std::string_view(document).substr(0, size), pieces));
      }
      ASSERT_TRUE(cutter.ended(document, pieces));
      std::vector<std::string> members;
      for (const auto& piece : pieces) {
        EXPECT_EQ(piece.kind, Piece::Kind::kMember);
        members.emplace_back(piece.text);
      }
      EXPECT_EQ(members, (std::vector<std::string>{a, b, d}));
    }
  }
}

}  // namespace
}  // namespace tvl_models::json::document_pieces
