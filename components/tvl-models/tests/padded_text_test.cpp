// Text handed to the reader already laid out for it (`json::PaddedText`)
// reads as the same text given plainly: the same record, or the same error
// at the same line and column, the end of the text included. And lists of
// records, read through the thread's staged list, keep to their own size
// whatever the thread read before.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings_samples.h"
#include "tvl_models/config.h"
#include "tvl_models/image_host_config.h"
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

struct TextCase {
  const char* name;
  std::string text;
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
  const std::string& text = GetParam().text;
  const json::PaddedText padded(text);
  ASSERT_EQ(padded.view(), text);
  EXPECT_EQ(outcome(Config::from_json(padded)), outcome(Config::from_json(text)));
  // Read again from the same text: nothing of the first read is left in it.
  EXPECT_EQ(outcome(Config::from_json(padded)), outcome(Config::from_json(text)));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PaddedTextTest,
    testing::Values(
        TextCase{"stored", stored()},
        TextCase{"required_only", required_only().dump()},
        TextCase{"spaced_out", " \n" + required_only().dump(2) + "\n\t "},
        TextCase{"empty", ""},
        TextCase{"white_space_only", " \n\t"},
        TextCase{"no_closing_brace", cut(1)},
        TextCase{"ends_in_a_key", cut(20)},
        TextCase{"ends_in_a_literal", [] {
                   std::string text = required_only().dump();
                   text.replace(text.size() - 1, 1, ",\"x\":tru");
                   return text;
                 }()},
        TextCase{"ends_in_a_string", R"({"name":"Gue)"},
        TextCase{"ends_after_a_comma", R"({"name":"Guest",)"},
        TextCase{"trailing_characters", stored() + " }"},
        TextCase{"second_value", stored() + stored()},
        TextCase{"bare_bracket", "]"},
        TextCase{"empty_array", "[]"},
        TextCase{"not_utf8", required_only().dump() + "\xff"},
        TextCase{"past_the_reader_s_own_size", [] {
                   // Read with a parser of its own, the padded text as well.
                   auto object = required_only();
                   object["machineId"] = std::string(9u << 20, 'm');
                   return object.dump();
                 }()}));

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

}  // namespace
}  // namespace tvl_models
