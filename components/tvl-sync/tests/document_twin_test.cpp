// The compact twin the indented writer makes beside a back-up document is
// the document's canonical text, byte for byte: the upload's checksum
// hashes the twin instead of reading the written text again.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tvl_models/json/writer.h"
#include "tvl_sync/checksum.h"

namespace tvl_sync {
namespace {

using tvl_models::json::IndentedTextWriter;
using tvl_models::json::Writer;
using TwinEvents = std::function<void(IndentedTextWriter&)>;

const std::string kTwinAwkward = "\"q\" \\ \b\f\n\r\t \x01\x1f\x7f / \xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80";

// An object whose members come in no order, one of them twice.
void twin_unordered_record(Writer& w, int i) {
  w.begin_object();
  w.key("zeta");
  w.integer(i);
  w.key("alpha");
  w.string(kTwinAwkward + std::to_string(i));
  w.key("Upper");
  w.begin_array();
  w.end_array();
  w.key("zeta");  // the last value stands
  w.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
  w.key("empty");
  w.begin_object();
  w.end_object();
  w.key("nested");
  w.begin_object();
  w.key("b");
  w.boolean(i % 2 == 0);
  w.key("a");
  w.null();
  w.end_object();
  w.end_object();
}

void twin_numbers(Writer& w) {
  w.begin_array();
  for (const double d : {2.0, -0.0, 0.1, 1.5e3, 1e21, 1e-7, 123456789012345678901234.0, 18446744073709551616.0,
                         -1.7976931348623157e308, 5e-324, std::numeric_limits<double>::infinity()}) {
    w.number(d);
  }
  w.number(0.1F);
  w.number(3.0F);
  w.integer(std::numeric_limits<std::int64_t>::min());
  w.integer(0);
  w.end_array();
}

// A document's root, its keys in byte order, "config" and "timestamp"
// among them.
void twin_document(IndentedTextWriter& w, int records) {
  w.begin_object();
  w.key("account_type");
  w.string("webdav");
  w.key("config");
  twin_unordered_record(w, -1);
  w.key("files");
  w.begin_array();
  for (int i = 0; i < records; ++i) twin_unordered_record(w, i);
  w.end_array();
  w.key("groups");
  w.begin_array();
  w.end_array();
  w.key("numbers");
  twin_numbers(w);
  w.key("root_group");
  w.any(nlohmann::json::parse(R"({"z":[1,2.0,-0.0,1e300,18446744073709551615],"a":{"\u00e9":"\n"},"m":null})"));
  w.key("snippets");
  w.begin_array();
  for (int i = 0; i < records; ++i) {
    // Taken back, as a stored text the writer would not write the same.
    const auto mark = w.mark();
    w.string("taken back");
    w.rewind(mark);
    twin_unordered_record(w, i);
  }
  w.end_array();
  w.key("timestamp");
  w.string("2027-01-02T15:00:00+00:00");
  w.key("version");
  w.string("3.0");
  w.end_object();
}

struct TwinWritten {
  std::string text;
  std::string twin;
  std::size_t twin_parts = 0;
  bool whole = false;
};

TwinWritten twin_written(const TwinEvents& events, std::size_t part) {
  TwinWritten out;
  IndentedTextWriter::Twin twin{
      .sink =
          [&](std::string& piece) {
            out.twin += piece;
            ++out.twin_parts;
            // Taken as the checksum takes it: the string swapped away.
            std::string().swap(piece);
          },
      .left_out = [](std::string_view key) { return key == "config" || key == "timestamp"; }};
  IndentedTextWriter w(2, [&](std::string_view piece) { out.text += piece; }, 1, part, std::move(twin));
  events(w);
  w.finish();
  out.whole = w.twin_whole();
  return out;
}

TEST(DocumentTwin, IsTheCanonicalTextOfTheDocumentWritten) {
  struct Case {
    const char* name;
    TwinEvents events;
  };
  const std::vector<Case> cases = {
      {"a document, records out of order, numbers of every kind", [](IndentedTextWriter& w) { twin_document(w, 300); }},
      {"a document with empty lists", [](IndentedTextWriter& w) { twin_document(w, 0); }},
      {"the left-out members first and last",
       [](IndentedTextWriter& w) {
         w.begin_object();
         w.key("config");
         twin_numbers(w);
         w.key("files");
         w.begin_array();
         twin_unordered_record(w, 1);
         w.end_array();
         w.key("timestamp");
         w.begin_array();
         twin_unordered_record(w, 2);
         w.end_array();
         w.end_object();
       }},
      {"nothing but left-out members",
       [](IndentedTextWriter& w) {
         w.begin_object();
         w.key("config");
         w.string("x");
         w.key("timestamp");
         w.integer(5);
         w.end_object();
       }},
      {"a root array keeps every member",
       [](IndentedTextWriter& w) {
         w.begin_array();
         w.begin_object();
         w.key("timestamp");
         w.integer(1);
         w.key("config");
         w.integer(2);
         w.end_object();
         w.end_array();
       }},
  };
  for (const auto& c : cases) {
    for (const std::size_t part : {std::size_t{1}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", parts of " + std::to_string(part));
      const TwinWritten out = twin_written(c.events, part);
      const auto canonical = canonical_backup_text(out.text);
      ASSERT_TRUE(canonical.has_value()) << canonical.error();
      EXPECT_TRUE(out.whole);
      EXPECT_EQ(out.twin, *canonical);
      if (part == 1 && out.text.size() > 10'000) {
        EXPECT_GT(out.twin_parts, 100u);
      }
    }
  }
}

// A binary value has no JSON text of its own: the twin says it fell short
// rather than hand over a text that is not the document's.
TEST(DocumentTwin, AValueItCannotHoldLeavesItShort) {
  const TwinWritten out = twin_written(
      [](IndentedTextWriter& w) {
        w.begin_object();
        w.key("a");
        w.any(nlohmann::json::binary({1, 2, 3}));
        w.end_object();
      },
      1 << 20);
  EXPECT_FALSE(out.whole);
}

}  // namespace
}  // namespace tvl_sync
