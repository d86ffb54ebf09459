// The indented writer against what it stands in for: the tree the same
// writer events build, printed by nlohmann's dump, byte for byte.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tvl_models/config.h"
#include "tvl_models/file.h"
#include "tvl_models/snippet.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/tree.h"
#include "tvl_models/json/writer.h"

namespace tvl_models::json {
namespace {

using Events = std::function<void(Writer&)>;

std::string through_tree(const Events& events, int indent) {
  nlohmann::json tree;
  detail::write_tree(tree, [&](Writer& w) { events(w); });
  return tree.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
}

std::string indented(const Events& events, unsigned indent) {
  IndentedTextWriter w(indent);
  events(w);
  return std::move(w).take();
}

// The text written in parts of at least `part` bytes, and how many parts.
std::pair<std::string, std::size_t> in_parts(const Events& events, unsigned ordered_depth, std::size_t part) {
  std::string whole;
  std::size_t parts = 0;
  IndentedTextWriter w(
      2,
      [&](std::string_view piece) {
        whole += piece;
        ++parts;
      },
      ordered_depth, part);
  events(w);
  w.finish();
  return {whole, parts};
}

// Keys longer than a short string holds, keys with escapes and past ASCII,
// one given twice and one out of order at every level, each level deeper
// than any line written before it.
void deep_keys(Writer& w) {
  constexpr int kLevels = 20;
  for (int depth = 0; depth < kLevels; ++depth) {
    const std::string long_key = "a key longer than a short string holds, at " + std::to_string(depth);
    w.begin_object();
    w.key(long_key);
    w.string("first");
    w.key("\"quoted\" \xC3\xA9 key\t");
    w.integer(depth);
    w.key(long_key);
    w.string("last");
    w.key("a");
    w.boolean(depth % 2 == 0);
    w.key("~ after the others, where the next level opens");
  }
  w.null();
  for (int depth = 0; depth < kLevels; ++depth) w.end_object();
}

TEST(IndentedTextWriter, WritesWhatTheTreeDumps) {
  struct Case {
    const char* name;
    Events events;
  };
  const std::vector<Case> cases = {
      {"keys out of order at every depth, the record's order undone",
       [](Writer& w) {
         w.begin_object();
         w.key("superKey");
         w.string("g");
         w.key("key");
         w.begin_object();
         w.key("z");
         w.integer(1);
         w.key("a");
         w.begin_array();
         w.begin_object();
         w.key("y");
         w.null();
         w.key("x");
         w.boolean(true);
         w.end_object();
         w.end_array();
         w.end_object();
         w.key("B");
         w.boolean(false);
         w.end_object();
       }},
      {"a key written twice keeps its last value in its sorted place",
       [](Writer& w) {
         w.begin_object();
         w.key("b");
         w.begin_object();
         w.key("inner");
         w.integer(1);
         w.end_object();
         w.key("a");
         w.integer(2);
         w.key("b");
         w.string("last");
         w.key("c");
         w.integer(3);
         w.key("c");
         w.integer(4);
         w.end_object();
       }},
      {"empty containers, nested and at the root's members",
       [](Writer& w) {
         w.begin_object();
         w.key("o");
         w.begin_object();
         w.end_object();
         w.key("a");
         w.begin_array();
         w.begin_array();
         w.end_array();
         w.begin_object();
         w.end_object();
         w.end_array();
         w.end_object();
       }},
      {"numbers in nlohmann's own forms",
       [](Writer& w) {
         w.begin_array();
         w.integer(std::numeric_limits<std::int64_t>::min());
         w.integer(-1);
         w.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
         for (const double d : {0.0, -0.0, 1.0, 0.1, 1.5e3, 1e21, 1e-7, 123456789.125, 5e-324,
                                std::numeric_limits<double>::max(), std::nan(""),
                                std::numeric_limits<double>::infinity()}) {
           w.number(d);
         }
         for (const float f : {0.2f, 1.0f, 3.4e38f, std::numeric_limits<float>::quiet_NaN()}) w.number(f);
         w.end_array();
       }},
      {"strings: escapes, controls, DEL and non-ASCII left as they are",
       [](Writer& w) {
         w.begin_object();
         w.key("k\"ey\n");
         w.string("\"\\/\b\f\n\r\t\x01\x1f\x7f \xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80");
         w.key("");
         w.string("");
         w.end_object();
       }},
      {"any value, re-indented at the depth it stands",
       [](Writer& w) {
         w.begin_object();
         w.key("deep");
         w.begin_array();
         w.begin_object();
         w.key("value");
         w.any(nlohmann::json::parse(R"({"b":[1,{"c":[]},2.5],"a":{},"s":"x\ny"})"));
         w.end_object();
         w.any(nlohmann::json::array({1, "two", nullptr}));
         w.any(nlohmann::json::object());
         w.end_array();
         w.end_object();
       }},
      {"long and escaped keys, repeated and out of order, twenty levels deep", deep_keys},
      {"a scalar alone", [](Writer& w) { w.string("only"); }},
      {"an any value alone", [](Writer& w) { w.any(nlohmann::json::parse(R"({"z":1,"a":[true]})")); }},
      {"the settings record, as a back-up writes it", [](Writer& w) { write_json(w, Config{}); }},
      // Their keys are given in key order, not in the order of their tables.
      {"a file and a snippet with every field given, as a back-up writes them",
       [](Writer& w) {
         File file{.key = "file_id_1", .super_key = "snippet_id_1", .filename = "a.txt", .content = "text",
                   .env = "plain", .abbr = "ab", .hotkey = "ctrl+1", .voice_alias = {"say"}};
         file.expand_in = ExpandIn{"-", {"term"}};
         const Snippet snippet{.key = "snippet_id_1", .super_key = "group_id_1", .description = "mail",
                               .files = {"file_id_1"}};
         w.begin_array();
         write_json(w, file);
         write_json(w, snippet);
         w.end_array();
       }},
  };
  for (const auto& c : cases) {
    for (const unsigned indent : {2u, 4u, 0u}) {
      EXPECT_EQ(indented(c.events, indent), through_tree(c.events, static_cast<int>(indent)))
          << c.name << ", indent " << indent;
    }
    // Nothing promised about the order: handed over in parts only where no
    // object encloses the text, and the same text.
    EXPECT_EQ(in_parts(c.events, 0, 1).first, through_tree(c.events, 2)) << c.name << ", in parts";
  }
}

// A document as the store writes its back-ups: the outermost object's keys
// in order, arrays of records whose fields are not, records holding arrays
// of their own.
void backup_like(Writer& w, int records) {
  w.begin_object();
  for (const char* list : {"files", "snippets"}) {
    w.key(list);
    w.begin_array();
    for (int i = 0; i < records; ++i) {
      // In order up to its last key: nothing of a record may go before
      // it closes.
      w.begin_object();
      w.key("children");
      w.begin_array();
      w.string("c");
      w.begin_object();
      w.key("z");
      w.integer(i);
      w.key("a");
      w.string(std::string(static_cast<std::size_t>(i % 7), 'x'));
      w.end_object();
      w.string("d");
      w.end_array();
      w.key("superKey");
      w.string("g" + std::to_string(i));
      w.key("key");
      w.string("k" + std::to_string(i));
      w.end_object();
    }
    w.end_array();
  }
  w.key("version");
  w.string("3.0");
  w.end_object();
}

TEST(IndentedTextWriter, InPartsTheSameTextNeverHeldWhole) {
  const Events events = [](Writer& w) { backup_like(w, 200); };
  const std::string expected = through_tree(events, 2);
  for (const std::size_t part : {std::size_t{1}, std::size_t{64}, std::size_t{4096}, std::size_t{1} << 20}) {
    const auto [text, parts] = in_parts(events, 1, part);
    EXPECT_EQ(text, expected) << "parts of " << part;
    // Each part is settled text between two records, at most one record
    // past its size; a part as large as the whole text means one part.
    if (part < expected.size() / 4) {
      EXPECT_GT(parts, expected.size() / (part + 200) / 2) << "parts of " << part;
    }
  }
}

TEST(IndentedTextWriter, InPartsAnOuterKeyOutOfOrder) {
  const auto late_key = [](Writer& w) {
    backup_like(w, 0);  // an ordered object, closed
    w.begin_object();
    w.key("list");
    w.begin_array();
    for (int i = 0; i < 50; ++i) w.string("element");
    w.end_array();
    w.key("after");  // before "list" in byte order
    w.integer(1);
    w.end_object();
  };
  // Broken after its start was handed over: refused, never written wrong.
  const Events late_in_root = [&](Writer& w) {
    w.begin_array();
    late_key(w);
    w.end_array();
  };
  EXPECT_THROW(in_parts(late_in_root, 2, 1), std::logic_error);
  // Broken before any hand-over: the object is reordered as ever, and
  // nothing of it is handed over before it closes.
  const Events early = [](Writer& w) {
    w.begin_object();
    w.key("z");
    w.integer(1);
    w.key("list");
    w.begin_array();
    for (int i = 0; i < 50; ++i) w.string("element");
    w.end_array();
    w.end_object();
  };
  const auto [text, parts] = in_parts(early, 1, 1);
  EXPECT_EQ(text, through_tree(early, 2));
  EXPECT_EQ(parts, 1u);
}

// The compact twin beside a text in parts is the tree's compact text: keys
// as the text writes them, without its spaces, each repeated key by its
// last value, in the text's order.
TEST(IndentedTextWriter, TheTwinOfDeepEscapedRepeatedKeysIsTheTreesCompactText) {
  const std::vector<std::pair<const char*, Events>> cases = {
      {"deep keys", deep_keys},
      {"deep keys in a list handed over a value at a time",
       [](Writer& w) {
         w.begin_array();
         for (int i = 0; i < 3; ++i) deep_keys(w);
         w.end_array();
       }},
  };
  for (const auto& [name, events] : cases) {
    std::string text;
    std::string twin;
    IndentedTextWriter::Twin compact;
    compact.sink = [&](std::string& piece) { twin += piece; };
    IndentedTextWriter w(
        4, [&](std::string& piece) { text += piece; }, 0, 1, std::move(compact));
    events(w);
    w.finish();
    ASSERT_TRUE(w.twin_whole()) << name;
    EXPECT_EQ(text, through_tree(events, 4)) << name;
    EXPECT_EQ(twin, through_tree(events, -1)) << name;
  }
}

// Where two texts first differ, with a few bytes of each from there; empty
// where they are the same.
std::string first_difference(const std::string& a, const std::string& b) {
  const auto [at, other] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (at == a.end() && other == b.end()) return "";
  const auto from = static_cast<std::size_t>(at - a.begin());
  return "at " + std::to_string(from) + ": \"" + a.substr(from, 24) + "\" against \"" + b.substr(from, 24) + "\"";
}

// An object whose members are named by `ordered_key` is written as the same
// object named by `key`, in the text and in its twin, whole and in parts,
// wherever it lies: the outermost value (written as an ordinary object, its
// members still looked at by name for the twin), a value of the outermost
// object or array, one inside another such object, empty or holding values
// of every kind, an ordinary object out of order among them.
TEST(IndentedTextWriter, AnObjectNamedInOrderIsWrittenAsOneNamedByKey) {
  const std::string awkward = "\"q\" \\ \n\t \x01 / \xC3\xA9 \xF0\x9F\x98\x80";
  const auto begin = [](Writer& w) {
    if (auto* indented = dynamic_cast<IndentedTextWriter*>(&w)) {
      indented->begin_ordered_object();
    } else {
      w.begin_object();
    }
  };
  const auto name = [](Writer& w, std::string_view key) {
    if (auto* indented = dynamic_cast<IndentedTextWriter*>(&w)) {
      indented->ordered_key(key);
    } else {
      w.key(key);
    }
  };
  // Keys in byte order; the values of every kind.
  const auto record = [&](Writer& w, int i) {
    begin(w);
    name(w, "abbr");
    w.string(awkward);
    name(w, "content");
    w.string(std::string(static_cast<std::size_t>(i % 40), 'c'));
    name(w, "empty");
    w.begin_array();
    w.end_array();
    name(w, "expandIn");
    w.begin_object();  // ordinary, out of order
    w.key("value");
    w.begin_array();
    w.string("x");
    w.null();
    w.end_array();
    w.key("type");
    w.string("-");
    w.end_object();
    name(w, "files");
    w.begin_array();
    for (int f = 0; f < i % 3; ++f) w.string("file_" + std::to_string(f));
    w.end_array();
    name(w, "flag");
    w.integer(-i);
    name(w, "gid");
    w.null();
    name(w, "nested");
    begin(w);
    name(w, "a");
    w.boolean(i % 2 == 0);
    name(w, "b");
    w.number(2.5);
    name(w, "z");
    w.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
    w.end_object();
    name(w, "nothing");
    begin(w);
    w.end_object();
    name(w, "valid");
    w.unsigned_integer(static_cast<std::uint64_t>(i));
    w.end_object();
  };
  struct Case {
    const char* what;
    Events events;
    // A member of the outermost object the twin leaves out.
    const char* left_out;
  };
  const Case cases[] = {
      {"the outermost value", [&](Writer& w) { record(w, 4); }, nullptr},
      {"the outermost value, a member left out of the twin", [&](Writer& w) { record(w, 4); }, "content"},
      {"an empty outermost value",
       [&](Writer& w) {
         begin(w);
         w.end_object();
       },
       nullptr},
      {"values of the outermost array",
       [&](Writer& w) {
         w.begin_array();
         for (int i = 0; i < 30; ++i) record(w, i);
         w.end_array();
       },
       nullptr},
      {"a list of the outermost object, another member left out of the twin",
       [&](Writer& w) {
         w.begin_object();
         w.key("config");
         record(w, 1);
         w.key("snippets");
         w.begin_array();
         for (int i = 0; i < 30; ++i) record(w, i);
         w.end_array();
         w.end_object();
       },
       "config"},
      {"a value of the outermost object",
       [&](Writer& w) {
         w.begin_object();
         w.key("z");
         w.integer(1);
         w.key("record");  // before "z": the outermost object reordered
         record(w, 7);
         w.end_object();
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json tree;
    detail::write_tree(tree, [&](Writer& w) { c.events(w); });
    const std::string expected = tree.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    if (c.left_out != nullptr) tree.erase(c.left_out);
    const std::string expected_twin = tree.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    EXPECT_EQ(indented(c.events, 2), expected);
    for (const std::size_t part : {std::size_t{1}, std::size_t{64}, std::size_t{1} << 20}) {
      std::string text;
      std::string twin;
      IndentedTextWriter::Twin compact;
      compact.sink = [&](std::string& piece) { twin += piece; };
      compact.left_out = [&](std::string_view key) { return c.left_out != nullptr && key == c.left_out; };
      IndentedTextWriter w(
          2, [&](std::string& piece) { text += piece; }, 1, part, std::move(compact));
      c.events(w);
      w.finish();
      EXPECT_EQ(first_difference(text, expected), "") << "parts of " << part;
      EXPECT_EQ(first_difference(twin, expected_twin), "") << "twin, parts of " << part;
    }
  }
}

// The values of an array written apart, in runs on writers of their own
// (as another thread writes them), and put in their place: the text and
// its twin are those the values written in place make, whatever the runs
// hold, wherever the array lies and however the text is handed over.
TEST(IndentedTextWriter, ValuesWrittenApartReadAsTheValuesWrittenInPlace) {
  const std::string awkward = "\"q\" \\ \n\t \x01 / \xC3\xA9 \xF0\x9F\x98\x80";
  // A record whose keys come out of order, one of them twice; every fifth
  // is first written wrong and taken back (by the indented writers).
  const auto value = [&](Writer& w, int i) {
    auto* indented = dynamic_cast<IndentedTextWriter*>(&w);
    if (indented != nullptr && i % 5 == 0) {
      const auto mark = indented->mark();
      w.string("taken back");
      indented->rewind(mark);
    }
    w.begin_object();
    w.key("z");
    w.integer(i);
    w.key("text");
    w.string(awkward + std::to_string(i));
    w.key("list");
    w.begin_array();
    w.null();
    w.end_array();
    w.key("z");
    w.number(i + 0.5);
    w.end_object();
  };
  // Runs of the list in order: how many values each holds, and whether it
  // is written apart.
  using Runs = std::vector<std::pair<int, bool>>;
  Runs alternating;
  for (int i = 0; i < 20; ++i) alternating.emplace_back(1, i % 2 == 0);
  const std::vector<std::pair<const char*, Runs>> cuts = {
      {"all in place", {{40, false}}},
      {"all apart in one run", {{40, true}}},
      {"a first run apart", {{1, true}, {39, false}}},
      {"a last run apart", {{39, false}, {1, true}}},
      {"runs of one in turn", alternating},
      {"empty runs apart first, between and last", {{0, true}, {5, true}, {0, true}, {5, false}, {0, true}, {30, true}, {0, true}}},
      {"nothing but an empty run apart", {{0, true}}},
  };
  // Where the list lies: `list(w, elements)` writes it around its values.
  using List = std::function<void(Writer&, const std::function<void()>&)>;
  const List in_root = [&](Writer& w, const std::function<void()>& elements) {
    w.begin_object();
    w.key("a");
    w.string("first");
    w.key("list");
    w.begin_array();
    elements();
    w.end_array();
    w.key("z");
    w.boolean(true);
    w.end_object();
  };
  // In a record whose keys come out of order, in a list: reordered once
  // the record closes, never handed over before.
  const List in_a_record = [&](Writer& w, const std::function<void()>& elements) {
    w.begin_object();
    w.key("outer");
    w.begin_array();
    w.integer(1);
    w.begin_object();
    w.key("more");
    w.integer(2);
    w.key("list");
    w.begin_array();
    elements();
    w.end_array();
    w.end_object();
    w.end_array();
    w.end_object();
  };
  struct Place {
    const char* name;
    const List& list;
    std::size_t depth;
    bool left_out;
  };
  const Place places[] = {{"a member of the root", in_root, 2, false},
                          {"a member of the root left out of the twin", in_root, 2, true},
                          {"in a record of a list", in_a_record, 4, false}};
  struct Written {
    std::string text;
    std::string twin;
  };
  // `form` 0: one text, no twin; else in parts of 1 byte (1) or a megabyte
  // (2), with a twin.
  const auto write = [&](const Place& place, int form, const Runs& runs, bool apart_at_all) {
    Written out;
    IndentedTextWriter::Twin twin;
    twin.sink = [&](std::string& piece) {
      out.twin += piece;
      std::string().swap(piece);
    };
    twin.left_out = [&](std::string_view key) { return place.left_out && key == "list"; };
    std::optional<IndentedTextWriter> w;
    if (form == 0) {
      w.emplace(2);
    } else {
      w.emplace(2, [&](std::string& piece) { out.text += piece; }, 1, form == 1 ? 1 : std::size_t{1} << 20,
                std::move(twin));
    }
    const IndentedTextWriter::Apart at{place.depth, form != 0 && !place.left_out};
    place.list(*w, [&] {
      int next = 0;
      for (const auto& [count, apart] : runs) {
        if (apart && apart_at_all) {
          IndentedTextWriter run(2, at, 64);
          for (int i = next; i < next + count; ++i) value(run, i);
          auto elements = std::move(run).take_elements();
          EXPECT_EQ(elements.count, static_cast<std::size_t>(count));
          w->append_elements(elements);
        } else {
          for (int i = next; i < next + count; ++i) value(*w, i);
        }
        next += count;
      }
    });
    if (form == 0) {
      out.text = std::move(*w).take();
    } else {
      w->finish();
    }
    return out;
  };
  for (const auto& place : places) {
    for (const int form : {0, 1, 2}) {
      for (const auto& [name, runs] : cuts) {
        SCOPED_TRACE(std::string(place.name) + ", form " + std::to_string(form) + ", " + name);
        const Written in_place = write(place, form, runs, false);
        const Written apart = write(place, form, runs, true);
        EXPECT_EQ(first_difference(apart.text, in_place.text), "") << "text";
        EXPECT_EQ(first_difference(apart.twin, in_place.twin), "") << "twin";
        if (form == 1 && !place.left_out) {
          EXPECT_FALSE(apart.twin.empty());
        }
      }
    }
  }
  // The same list through the tree, for the in-place writing itself.
  const Events whole_list = [&](Writer& w) {
    in_root(w, [&] {
      for (int i = 0; i < 40; ++i) value(w, i);
    });
  };
  EXPECT_EQ(write(places[0], 0, cuts[0].second, false).text, through_tree(whole_list, 2));

  // Values written for another place are refused, as is a writer with a
  // container of its own left open.
  IndentedTextWriter w(2);
  w.begin_object();
  w.key("list");
  w.begin_array();
  for (const IndentedTextWriter::Apart other : {IndentedTextWriter::Apart{3, false}, IndentedTextWriter::Apart{1, false}}) {
    IndentedTextWriter run(2, other);
    run.integer(1);
    auto elements = std::move(run).take_elements();
    EXPECT_THROW(w.append_elements(elements), std::logic_error) << "depth " << other.depth;
  }
  IndentedTextWriter open(2, IndentedTextWriter::Apart{2, false});
  open.begin_array();
  EXPECT_THROW((void)std::move(open).take_elements(), std::logic_error);
  EXPECT_THROW((void)std::move(w).take_elements(), std::logic_error);
}

// Escapes are found eight or sixteen bytes at a time: each special byte
// at every place of a word, in texts longer than one.
TEST(IndentedTextWriter, EscapesAtEveryPlaceOfALongText) {
  const std::string specials[] = {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", " ", "\xC3\xA9", "\xF0\x9F\x98\x80"};
  for (const auto& special : specials) {
    for (std::size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 40u}) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'a');
        text.insert(at, special);
        const Events events = [&](Writer& w) { w.string(text); };
        EXPECT_EQ(indented(events, 2), through_tree(events, 2)) << "at " << at << " of " << length;
        EXPECT_EQ(write_text(text), nlohmann::json(text).dump()) << "at " << at << " of " << length;
      }
    }
  }
}

TEST(IndentedTextWriter, TextThatIsNotUtf8FailsAsTheTreesDumpDoes) {
  for (const std::string& bad : {std::string("ok \xFF"), std::string("\xC3"), std::string("a\xED\xA0\x80")}) {
    for (const bool as_key : {false, true}) {
      const Events events = [&](Writer& w) {
        w.begin_object();
        w.key(as_key ? bad : "k");
        w.string(as_key ? "v" : bad);
        w.end_object();
      };
      std::string expected;
      try {
        through_tree(events, 2);
      } catch (const nlohmann::json::type_error& e) {
        expected = e.what();
      }
      ASSERT_FALSE(expected.empty());
      try {
        indented(events, 2);
        ADD_FAILURE() << "no error for " << bad;
      } catch (const nlohmann::json::type_error& e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
    }
  }
}

// A text of plain ASCII skips the full check: a bad byte at any place of
// a word, in texts longer than one, is still found; so is one after a byte
// to escape, wherever each of them is.
TEST(IndentedTextWriter, ABadByteAnywhereInALongTextFails) {
  for (const std::string bad : {"\xFF", "\xC3", "\x80"}) {
    for (std::size_t length : {7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 40u}) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'a');
        text.insert(at, bad);
        const Events events = [&](Writer& w) { w.string(text); };
        EXPECT_THROW(indented(events, 2), nlohmann::json::type_error) << "at " << at << " of " << length;
        for (std::size_t escaped = 0; escaped <= at; ++escaped) {
          std::string with_escape = text;
          with_escape.insert(escaped, "\"");
          const Events also_escaped = [&](Writer& w) { w.string(with_escape); };
          EXPECT_THROW(indented(also_escaped, 2), nlohmann::json::type_error)
              << "quote at " << escaped << ", bad byte at " << at + 1 << " of " << length + 1;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tvl_models::json
