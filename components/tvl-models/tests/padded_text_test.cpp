// Text handed to the reader already laid out for it (`json::PaddedText`)
// reads as the same text given plainly: the same record, or the same error
// at the same line and column, the end of the text included. And lists of
// records, read through the thread's staged list, keep to their own size
// whatever the thread read before, also when one text holds several; and
// the work a read leaves for its end (`json::detail::after_read`) runs once,
// after the outermost read.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "settings_samples.h"
#include "tvl_models/config.h"
#include "tvl_models/image_host_config.h"
#include "tvl_models/json/codec.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/padded_text.h"

namespace tvl_models {
namespace {

using testing_samples::every_field_set;
using testing_samples::required_only;

// What a read gives, as one text: the record written again, or the error.
std::string outcome(const json::Result<Config>& read) {
  return read ? read->serialize() : "error: " + read.error().text();
}

// A case's text is made when its test runs, not when the cases are
// registered: every process of this binary registers them all, and the
// largest (9 MiB written out as JSON) took two seconds of each one's start.
struct TextCase {
  const char* name;
  std::string (*text)();
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

std::string stored() { return every_field_set().serialize(); }

// The stored record without its last `n` bytes.
std::string cut(std::size_t n) {
  std::string text = stored();
  text.resize(text.size() - n);
  return text;
}

class PaddedTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(PaddedTextTest, ReadsAsThePlainText) {
  const std::string text = GetParam().text();
  const json::PaddedText padded(text);
  ASSERT_EQ(padded.view(), text);
  EXPECT_EQ(outcome(Config::from_json(padded)), outcome(Config::from_json(text)));
  // Read again from the same text: nothing of the first read is left in it.
  EXPECT_EQ(outcome(Config::from_json(padded)), outcome(Config::from_json(text)));
}

// Laid out piece by piece as a download arrives, with less room than the
// text, none, or just enough: the same text, read the same.
TEST_P(PaddedTextTest, TextThatArrivesInPiecesReadsAsThePlainText) {
  const std::string text = GetParam().text();
  for (const std::size_t room : {std::size_t{0}, std::size_t{7}, text.size()}) {
    auto padded = json::PaddedText::with_room(room);
    EXPECT_EQ(outcome(Config::from_json(padded)), outcome(Config::from_json(std::string_view())));
    for (std::size_t at = 0; at < text.size(); at += 13) padded.append(std::string_view(text).substr(at, 13));
    ASSERT_EQ(padded.view(), text) << room;
    EXPECT_EQ(outcome(Config::from_json(padded)), outcome(Config::from_json(text))) << room;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PaddedTextTest,
    testing::Values(
        TextCase{"stored", stored},
        TextCase{"required_only", [] { return required_only().dump(); }},
        TextCase{"spaced_out", [] { return " \n" + required_only().dump(2) + "\n\t "; }},
        TextCase{"empty", [] { return std::string(); }},
        TextCase{"white_space_only", [] { return std::string(" \n\t"); }},
        TextCase{"no_closing_brace", [] { return cut(1); }},
        TextCase{"ends_in_a_key", [] { return cut(20); }},
        TextCase{"ends_in_a_literal", [] {
                   std::string text = required_only().dump();
                   text.replace(text.size() - 1, 1, ",\"x\":tru");
                   return text;
                 }},
        TextCase{"ends_in_a_string", [] { return std::string(R"({"name":"Gue)"); }},
        TextCase{"ends_after_a_comma", [] { return std::string(R"({"name":"Guest",)"); }},
        TextCase{"trailing_characters", [] { return stored() + " }"; }},
        TextCase{"second_value", [] { return stored() + stored(); }},
        TextCase{"bare_bracket", [] { return std::string("]"); }},
        TextCase{"empty_array", [] { return std::string("[]"); }},
        TextCase{"not_utf8", [] { return required_only().dump() + "\xff"; }},
        TextCase{"past_the_reader_s_own_size", [] {
                   // Read with a parser of its own, the padded text as well.
                   auto object = required_only();
                   object["machineId"] = std::string(9u << 20, 'm');
                   return object.dump();
                 }}));

// A settings record holding `count` image hosts, each with a few values.
Config with_hosts(std::size_t count) {
  Config config = every_field_set();
  config.image_hosts.clear();
  for (std::size_t i = 0; i < count; ++i) {
    ImageHostConfig host{"host-" + std::to_string(i), "Host " + std::to_string(i), ImageHostType::kS3, i % 2 == 0};
    host.bucket = "bucket-" + std::to_string(i);
    config.image_hosts.push_back(std::move(host));
  }
  return config;
}

TEST(StagedLists, EachListKeepsToItsOwnSize) {
  // Long, short, long again, then a list as long as the last: the thread's
  // staged list has grown to the longest by then.
  for (const std::size_t count : {40, 3, 40, 40, 0, 1, 17}) {
    const Config expected = with_hosts(count);
    auto read = Config::from_json(expected.serialize());
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->image_hosts, expected.image_hosts) << count;
    EXPECT_LE(read->image_hosts.capacity(), 2 * count + 1) << count;
  }
}

TEST(StagedLists, SeveralListsOfOneTextEachKeepToTheirSize) {
  // One text, several lists of hosts one after the other: each is read
  // through the thread's staged list, which gave its storage to the one
  // before.
  const std::vector<std::size_t> counts = {40, 3, 40, 40, 0, 1, 17};
  std::vector<std::vector<ImageHostConfig>> expected;
  for (const std::size_t count : counts) expected.push_back(with_hosts(count).image_hosts);
  for (int round = 0; round < 2; ++round) {
    auto read = json::read_text<std::vector<std::vector<ImageHostConfig>>>(json::write_text(expected));
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(*read, expected);
    for (std::size_t i = 0; i < counts.size(); ++i) {
      EXPECT_LE((*read)[i].capacity(), 2 * counts[i] + 1) << i;
    }
  }
}

// Work asked for inside reads: what ran, in order, and how far the read was.
struct AfterReadLog {
  std::string ran;
  bool reading = false;
};
AfterReadLog after_read_log;

template <char Mark>
void note() {
  after_read_log.ran += after_read_log.reading ? '!' : Mark;
}

// A string read as a record that asks for `note<'a'>` twice and, when it
// holds "nested", reads another text from inside its own read that asks for
// `note<'b'>` after it; when it holds "many", asks for nine different works.
struct Asking {
  std::string text;
};

json::Result<void> read_json(json::Reader& r, Asking& out);

json::Result<void> read_json(json::Reader& r, Asking& out) {
  after_read_log.reading = true;
  json::detail::after_read(&note<'a'>);
  json::detail::after_read(&note<'a'>);
  auto read = r.take_string_into(out.text, "a string");
  if (read && out.text == "nested") {
    auto inner = json::read_text<std::string>(std::string_view(R"("inner")"));
    json::detail::after_read(&note<'b'>);
    if (!inner) return std::unexpected(std::move(inner.error()));
  }
  if (read && out.text == "many") {
    json::detail::after_read(&note<'c'>);
    json::detail::after_read(&note<'d'>);
    json::detail::after_read(&note<'e'>);
    json::detail::after_read(&note<'f'>);
    json::detail::after_read(&note<'g'>);
    json::detail::after_read(&note<'h'>);
    json::detail::after_read(&note<'i'>);
    after_read_log.reading = false;  // the ninth cannot wait: it runs now
    json::detail::after_read(&note<'j'>);
    after_read_log.reading = true;
  }
  after_read_log.reading = false;
  return read;
}

TEST(AfterRead, RunsOnceAfterTheOutermostRead) {
  struct Case {
    const char* name;
    std::string_view text;
    bool reads;
    const char* ran;
  };
  const Case cases[] = {
      {"asked twice", R"(["one","two"])", true, "a"},
      {"a read that fails", R"(["one",2])", false, "a"},
      {"a read inside the read", R"(["nested"])", true, "ba"},
      {"more than wait at once", R"(["many"])", true, "jihgfedca"},
  };
  for (const Case& c : cases) {
    after_read_log = {};
    auto read = json::read_text<std::vector<Asking>>(c.text);
    EXPECT_EQ(read.has_value(), c.reads) << c.name;
    EXPECT_EQ(after_read_log.ran, c.ran) << c.name;
  }
  // Asked for outside any read: at once.
  after_read_log = {};
  json::detail::after_read(&note<'z'>);
  EXPECT_EQ(after_read_log.ran, "z");
}

}  // namespace
}  // namespace tvl_models
